/*
 * Describes a six-joint arm as one constexpr table and lets CatalogueArm build the whole model
 * from it. Forward kinematics follow the table's chain, inverse kinematics use the closed-form
 * solver's parameters, and the last statement registers the model when the library loads.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb4600_60_205.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB460060205> {
    // The chain and the solver state the same lengths, so a change to one alone makes forward and
    // inverse kinematics disagree: a2 = -0.175 is the fourth row's z negated, and c3 = 0.96 is the
    // fifth row's x.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb4600_60_205",
        .name = "ABB IRB4600 60/205",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 3.0543, 6.1, 195.5, 0.0},
                    {-1.5708, 2.618, 3.0543, 6.1, 195.5, 0.0},
                    {-3.1416, 1.309, 3.0543, 6.1, 195.5, 0.0},
                    {-6.9813, 6.9813, 4.3633, 8.7, 279.3, 0.0},
                    {-2.1817, 2.0944, 4.3633, 8.7, 279.3, 0.0},
                    {-6.9813, 6.9813, 6.2832, 12.6, 402.1, 0.0}}},
        .chain = {{{at(0, 0, 0.495), Axis::Z, 1},
                   {at(0.175, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.9), Axis::Y, 1},
                   {at(0, 0, 0.175), Axis::X, 1},
                   {at(0.96, 0, 0), Axis::Y, 1},
                   {at(0.135, 0, 0), Axis::X, 1}}},
        .flange = abb::flange_along_forearm,
        .solver = {.a1 = 0.175,
                   .a2 = -0.175,
                   .b = 0.0,
                   .c1 = 0.495,
                   .c2 = 0.9,
                   .c3 = 0.96,
                   .c4 = 0.135,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb4600_60_205::links,
    };
};

template class CatalogueArm<ABBIRB460060205, kinematics::AnalyticIK, 6>;

// The base constructor fills the arm and runs forward_position at the all-zero default, where the
// chain puts the sixth joint at x = 0.175 + 0.96 + 0.135 = 1.27.
ABBIRB460060205::ABBIRB460060205() = default;

template const bool catalogue::registered<ABBIRB460060205>;

}  // namespace orvalt::robots
