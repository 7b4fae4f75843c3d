/*
 * Holds the full geometry of an arm that shares just the flange turn with its siblings, then
 * instantiates and registers it. The same dimensions are written twice, once as a joint chain and
 * once as closed-form solver parameters, and the two must describe one arm.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb1600_6_12.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1600612> {
    // The solver's c3 = 0.6 is the sum of the chain's two 0.3 steps along x. Joint 4 turns about
    // x, so sliding its origin along that line changes the link frame but not the motion. The
    // forearm axis passes through the elbow, hence a2 = 0. The offset of -π/2 on joint 3 accounts
    // for the forearm lying along x, not z, at zero.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1600_6_12",
        .name = "ABB IRB1600 6/12",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 2.618, 20.9, 209.4, 0.0},
                    {-1.0996, 1.9199, 2.7925, 22.3, 223.4, 0.0},
                    {-4.1015, 0.9599, 2.9671, 23.7, 237.4, 0.0},
                    {-3.4907, 3.4907, 5.5851, 44.7, 446.8, 0.0},
                    {-2.0071, 2.0071, 6.9813, 55.9, 558.5, 0.0},
                    {-6.9813, 6.9813, 7.854, 62.8, 628.3, 0.0}}},
        .chain = {{{at(0, 0, 0), Axis::Z, 1},
                   {at(0.15, 0, 0.4865), Axis::Y, 1},
                   {at(0, 0, 0.475), Axis::Y, 1},
                   {at(0.3, 0, 0), Axis::X, 1},
                   {at(0.3, 0, 0), Axis::Y, 1},
                   {at(0.065, 0, 0), Axis::X, 1}}},
        .flange = abb::flange_along_forearm,
        .solver = {.a1 = 0.15,
                   .a2 = 0.0,
                   .b = 0.0,
                   .c1 = 0.4865,
                   .c2 = 0.475,
                   .c3 = 0.6,
                   .c4 = 0.065,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb1600_6_12::links,
    };
};

template class CatalogueArm<ABBIRB1600612, kinematics::AnalyticIK, 6>;

ABBIRB1600612::ABBIRB1600612() = default;

template const bool catalogue::registered<ABBIRB1600612>;

}  // namespace orvalt::robots
