/*
 * Binds a six-joint arm with a sideways-offset wrist to its own kind of closed-form solver. The
 * solver's six lengths are derived from the chain and flange and have to follow a change there.
 */
#include <orvalt/robots/models/universal_robots.hpp>

#include "catalogue_arm.hpp"
#include "hulls/universal_ur10.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<UniversalUR10> {
    // The chain spreads the sideways offset over three rows, while the solver takes the sum: d4 =
    // 0.220941 - 0.1719 + 0.1149 = 0.163941. The link lengths 0.612 and 0.5723 enter negated as a2
    // and a3, and d6 is the flange length. These values go by position, so two swapped ones would
    // still compile.
    static constexpr ModelTable<6, kinematics::URAnalyticIK> table {
        .id = "universal_ur10",
        .name = "Universal UR10",
        .control_rate = 125.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-6.2832, 6.2832, 2.0944, 8.4, 67.0, 0.0},
                    {-6.2832, 6.2832, 2.0944, 8.4, 67.0, -1.5707963267948966},
                    {-3.1416, 3.1416, 3.1416, 12.6, 100.5, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0}}},
        .chain = {{{at(0, 0, 0.1273), Axis::Z, 1},
                   {at(0, 0.220941, 0, ry(0, 1)), Axis::Y, 1},
                   {at(0, -0.1719, 0.612), Axis::Y, 1},
                   {at(0, 0, 0.5723, ry(0, 1)), Axis::Y, 1},
                   {at(0, 0.1149, 0), Axis::Z, 1},
                   {at(0, 0, 0.1157), Axis::Y, 1}}},
        .flange = at(0, 0.0922, 0, rx(0, -1)),
        //          d1      d4      d5      d6      a2      a3
        .solver = {0.1273, 0.163941, 0.1157, 0.0922, -0.612, -0.5723},
        .links = hulls::universal_ur10::links,
    };
};

template class CatalogueArm<UniversalUR10, kinematics::URAnalyticIK, 6>;

UniversalUR10::UniversalUR10() = default;

template const bool catalogue::registered<UniversalUR10>;

}  // namespace orvalt::robots
