/*
 * Gives the constants of a six-joint arm with an offset wrist, instantiates the arm class for its
 * closed-form solver and registers it. Chain, flange and solver lengths have to stay in step.
 */
#include <orvalt/robots/models/universal_robots.hpp>

#include "catalogue_arm.hpp"
#include "hulls/universal_ur10e.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<UniversalUR10e> {
    // Here d4 = 0.17615 - 0.137 + 0.135 = 0.17415. The defaults raise the upper arm, level the
    // forearm and point the flange down, with the flange at x = 0.57155 + 0.11985 = 0.6914 and z =
    // 0.1807 + 0.6127 - 0.11655 = 0.67685. Joint 3 has half the range of the others.
    static constexpr ModelTable<6, kinematics::URAnalyticIK> table {
        .id = "universal_ur10e",
        .name = "Universal UR10e",
        .control_rate = 500.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-6.2832, 6.2832, 2.0944, 8.4, 67.0, 0.0},
                    {-6.2832, 6.2832, 2.0944, 8.4, 67.0, -1.5707963267948966},
                    {-3.1416, 3.1416, 3.1416, 12.6, 100.5, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0}}},
        .chain = {{{at(0, 0, 0.1807), Axis::Z, 1},
                   {at(0, 0.17615, 0, ry(0, 1)), Axis::Y, 1},
                   {at(0, -0.137, 0.6127), Axis::Y, 1},
                   {at(0, 0, 0.57155, ry(0, 1)), Axis::Y, 1},
                   {at(0, 0.135, 0), Axis::Z, 1},
                   {at(0, 0, 0.11985), Axis::Y, 1}}},
        .flange = at(0, 0.11655, 0, rx(0, -1)),
        //          d1      d4      d5      d6      a2      a3
        .solver = {0.1807, 0.17415, 0.11985, 0.11655, -0.6127, -0.57155},
        .links = hulls::universal_ur10e::links,
    };
};

template class CatalogueArm<UniversalUR10e, kinematics::URAnalyticIK, 6>;

UniversalUR10e::UniversalUR10e() = default;

template const bool catalogue::registered<UniversalUR10e>;

}  // namespace orvalt::robots
