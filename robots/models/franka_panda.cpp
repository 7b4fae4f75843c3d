/*
 * Defines a seven-joint arm as constants for the numeric solver, which takes no lengths of its own
 * here, so the geometry is stated once, in the chain and the flange.
 */
#include <orvalt/robots/models/franka.hpp>

#include "catalogue_arm.hpp"
#include "hulls/franka_panda.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FrankaPanda> {
    // Joint 4 cannot rest at zero, because its range ends at -0.0698; hence the default of -pi/2.
    // Jerk is 500 times the acceleration, as in 15 and 7500. The quarter turns about x add up to a
    // half turn, so at zero angles the flange points down, at a height of 0.333 + 0.316 + 0.384 -
    // 0.107 = 0.926.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "franka_panda",
        .name = "Franka Panda",
        .control_rate = 1000.0,
        //          min      max     velocity accel  jerk     default
        .limits = {{{-2.8973, 2.8973, 2.175, 15.0, 7500.0, 0.0},
                    {-1.7628, 1.7628, 2.175, 7.5, 3750.0, 0.0},
                    {-2.8973, 2.8973, 2.175, 10.0, 5000.0, 0.0},
                    {-3.0718, -0.0698, 2.175, 12.5, 6250.0, -1.5707963267948966},
                    {-2.8973, 2.8973, 2.61, 15.0, 7500.0, 0.0},
                    {-0.0175, 3.7525, 2.61, 20.0, 10000.0, 1.5707963267948966},
                    {-2.8973, 2.8973, 2.61, 20.0, 10000.0, 0.0}}},
        .chain = {{{at(0, 0, 0.333), Axis::Z, 1},
                   {at(0, 0, 0, rx(0, -1)), Axis::Z, 1},
                   {at(0, -0.316, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0.0825, 0, 0, rx(0, 1)), Axis::Z, 1},
                   {at(-0.0825, 0.384, 0, rx(0, -1)), Axis::Z, 1},
                   {at(0, 0, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0.088, 0, 0, rx(0, 1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0.107),
        .solver = {},
        .links = hulls::franka_panda::links,
    };
};

template class CatalogueArm<FrankaPanda, kinematics::NumericIK, 7>;

FrankaPanda::FrankaPanda() = default;

template const bool catalogue::registered<FrankaPanda>;

}  // namespace orvalt::robots
