/*
 * Gives a six-joint arm its limits, chain, closed-form solver parameters and hulls in one table,
 * from which CatalogueArm derives the forward and inverse kinematics before the model is
 * registered by id.
 */
#include <orvalt/robots/models/fanuc.hpp>

#include "catalogue_arm.hpp"
#include "hulls/fanuc_lr_10ia10.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FanucLR10iA10> {
    // The solver's signs match the chain's except on the fifth joint, +1 against -1: the fourth
    // offset is a half turn about x, which reverses a y axis. The two values belong together. The
    // third joint's range passes π, so a candidate of -1.8 can be shifted to 4.4832 for a
    // reference near 4.5, within the 4.8869 limit.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "fanuc_lr_10ia10",
        .name = "FANUC LR-10iA/10",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.2289, 3.2289, 5.236, 20.9, 104.7, 0.0},
                    {-1.7453, 2.5307, 4.0143, 16.1, 80.3, 0.0},
                    {-2.6005, 4.8869, 5.9341, 23.7, 118.7, 0.0},
                    {-3.3161, 3.3161, 8.7266, 34.9, 174.5, 0.0},
                    {-2.1817, 2.1817, 6.9813, 27.9, 139.6, 0.0},
                    {-6.2832, 6.2832, 13.9626, 55.9, 279.3, 0.0}}},
        .chain = {{{at(0, 0, 0.4), Axis::Z, 1},
                   {at(0.025, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.56), Axis::Y, -1},
                   {at(0, 0, 0.035), Axis::X, -1},
                   {at(0.515, 0, 0), Axis::Y, -1},
                   {at(0.08, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.025,
                   .a2 = -0.035,
                   .b = 0.0,
                   .c1 = 0.4,
                   .c2 = 0.56,
                   .c3 = 0.515,
                   .c4 = 0.08,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::fanuc_lr_10ia10::links,
    };
};

template class CatalogueArm<FanucLR10iA10, kinematics::AnalyticIK, 6>;

FanucLR10iA10::FanucLR10iA10() = default;

// Initialisation of an instantiated variable template is unordered, so other static initialisers
// can't count on finding this id yet.
template const bool catalogue::registered<FanucLR10iA10>;

}  // namespace orvalt::robots
