/*
 * Supplies the limits, geometry and hulls of a six-joint arm with an offset wrist, and
 * instantiates it with the closed-form solver that takes this shape.
 */
#include <orvalt/robots/models/universal_robots.hpp>

#include "catalogue_arm.hpp"
#include "hulls/universal_ur5e.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<UniversalUR5e> {
    // The solver's d4 is the sum 0.1373 - 0.131 + 0.127 = 0.1333, so a change to one sideways
    // offset changes it too. Jerk is eight times the acceleration, which is four times the
    // velocity: 3.1416 gives about 12.6 and 100.5.
    static constexpr ModelTable<6, kinematics::URAnalyticIK> table {
        .id = "universal_ur5e",
        .name = "Universal UR5e",
        .control_rate = 500.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-3.1416, 3.1416, 3.1416, 12.6, 100.5, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0}}},
        .chain = {{{at(0, 0, 0.1625), Axis::Z, 1},
                   {at(0, 0.1373, 0, ry(0, 1)), Axis::Y, 1},
                   {at(0, -0.131, 0.425), Axis::Y, 1},
                   {at(0, 0, 0.3922, ry(0, 1)), Axis::Y, 1},
                   {at(0, 0.127, 0), Axis::Z, 1},
                   {at(0, 0, 0.0997), Axis::Y, 1}}},
        .flange = at(0, 0.0996, 0, rx(0, -1)),
        //          d1      d4      d5      d6      a2      a3
        .solver = {0.1625, 0.1333, 0.0997, 0.0996, -0.425, -0.3922},
        .links = hulls::universal_ur5e::links,
    };
};

template class CatalogueArm<UniversalUR5e, kinematics::URAnalyticIK, 6>;

// Defaulted here and not in the class, so the constructor is compiled once, in this unit.
UniversalUR5e::UniversalUR5e() = default;

template const bool catalogue::registered<UniversalUR5e>;

}  // namespace orvalt::robots
