/*
 * Spells out chain and solver parameters for an arm whose forearm axis runs above the elbow, and
 * registers the model. An edit to a length has to be made in both places.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb2600_12_185.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB260012185> {
    // The chain's elbow rise of 0.115 enters the solver negated, as a2. The base height sits on
    // joint 1 here, which turns about z, so placing it there or on joint 2 gives the same motion
    // and c1 = 0.445 either way. Joint 5's range is lopsided: a wrist solution at -2.15 is
    // allowed, while its mirror at 2.15 exceeds 2.0944.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb2600_12_185",
        .name = "ABB IRB2600 12/185",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 3.0543, 24.4, 244.3, 0.0},
                    {-1.5708, 2.618, 3.0543, 24.4, 244.3, 0.0},
                    {-3.1416, 1.309, 3.0543, 24.4, 244.3, 0.0},
                    {-6.9813, 6.9813, 4.3633, 34.9, 349.1, 0.0},
                    {-2.1817, 2.0944, 4.3633, 34.9, 349.1, 0.0},
                    {-6.9813, 6.9813, 6.2832, 50.3, 502.7, 0.0}}},
        .chain = {{{at(0, 0, 0.445), Axis::Z, 1},
                   {at(0.15, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.9), Axis::Y, 1},
                   {at(0, 0, 0.115), Axis::X, 1},
                   {at(0.795, 0, 0), Axis::Y, 1},
                   {at(0.085, 0, 0), Axis::X, 1}}},
        .flange = abb::flange_along_forearm,
        .solver = {.a1 = 0.15,
                   .a2 = -0.115,
                   .b = 0.0,
                   .c1 = 0.445,
                   .c2 = 0.9,
                   .c3 = 0.795,
                   .c4 = 0.085,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb2600_12_185::links,
    };
};

template class CatalogueArm<ABBIRB260012185, kinematics::AnalyticIK, 6>;

ABBIRB260012185::ABBIRB260012185() = default;

// Explicit instantiation forces the variable to exist though nothing here reads it. Its dynamic
// initialisation has no fixed order against other files, which the registry's function-local
// tables allow for.
template const bool catalogue::registered<ABBIRB260012185>;

}  // namespace orvalt::robots
