/*
 * Describes a six-joint arm with an offset wrist and binds it to the matching closed-form solver,
 * whose lengths follow from the chain and the flange.
 */
#include <orvalt/robots/models/universal_robots.hpp>

#include "catalogue_arm.hpp"
#include "hulls/universal_ur20.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<UniversalUR20> {
    // The quarter turn ahead of joint 2 lays both links along x at zero angles, a reach of 0.862 +
    // 0.7287 = 1.5907. The second one, ahead of joint 4, points the axis of joint 5 down, so the
    // 0.1593 of the next length leads downwards: the flange is 0.2363 - 0.1593 = 0.077 high.
    static constexpr ModelTable<6, kinematics::URAnalyticIK> table {
        .id = "universal_ur20",
        .name = "Universal UR20",
        .control_rate = 500.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-6.2832, 6.2832, 2.0944, 8.4, 67.0, 0.0},
                    {-6.2832, 6.2832, 2.0944, 8.4, 67.0, -1.5707963267948966},
                    {-6.2832, 6.2832, 2.618, 10.5, 83.8, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.6652, 14.7, 117.3, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.6652, 14.7, 117.3, -1.5707963267948966},
                    {-6.2832, 6.2832, 3.6652, 14.7, 117.3, 0.0}}},
        .chain = {{{at(0, 0, 0.2363), Axis::Z, 1},
                   {at(0, 0.26, 0, ry(0, 1)), Axis::Y, 1},
                   {at(0, -0.2168, 0.862), Axis::Y, 1},
                   {at(0, 0, 0.7287, ry(0, 1)), Axis::Y, 1},
                   {at(0, 0.1578, 0), Axis::Z, 1},
                   {at(0, 0, 0.1593), Axis::Y, 1}}},
        .flange = at(0, 0.1543, 0, rx(0, -1)),
        // d4 = 0.2010 is the maker's shoulder-to-wrist offset: the sum 0.26 − 0.2168 + 0.1578 of
        // the lateral offsets of joints 1, 2 and 4 above.
        //          d1      d4      d5      d6      a2      a3
        .solver = {0.2363, 0.2010, 0.1593, 0.1543, -0.862, -0.7287},
        .links = hulls::universal_ur20::links,
    };
};

template class CatalogueArm<UniversalUR20, kinematics::URAnalyticIK, 6>;

UniversalUR20::UniversalUR20() = default;

// Initialization order across translation units is not fixed, so code that runs during static
// initialization cannot count on this constant being set.
template const bool catalogue::registered<UniversalUR20>;

}  // namespace orvalt::robots
