/*
 * Describes the six-joint GP12 as one compile-time table, then instantiates the arm class, the
 * constructor and the registration flag that go with it. The Data specialization stands first
 * because a specialization must be declared before anything instantiates the template for that
 * type.
 */
#include <orvalt/robots/models/yaskawa.hpp>

#include "catalogue_arm.hpp"
#include "hulls/yaskawa_gp12.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<YaskawaGP12> {
    // Lengths appear twice and must change together: the chain's 0.155, 0.45, 0.614 and 0.64
    // return as a1, c1, c2 and c3, its 0.2 rise as a2 = -0.2, and the flange's 0.1 as c4.
    // Acceleration is about 8 times velocity and jerk 80 times: 4.5379 gives 36.3 and 363.0.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "yaskawa_gp12",
        .name = "Yaskawa GP12",
        .control_rate = 40.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9671, 2.9671, 4.5379, 36.3, 363.0, 0.0},
                    {-1.5708, 2.7053, 4.0143, 32.1, 321.1, 0.0},
                    {-1.4835, 2.618, 4.5379, 36.3, 363.0, 0.0},
                    {-3.4907, 3.4907, 8.203, 65.6, 656.2, 0.0},
                    {-2.618, 2.618, 8.203, 65.6, 656.2, 0.0},
                    {-7.9412, 7.9412, 12.2173, 97.7, 977.4, 0.0}}},
        .chain = {{{at(0, 0, 0.45), Axis::Z, 1},
                   {at(0.155, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.614), Axis::Y, -1},
                   {at(0.64, 0, 0.2), Axis::X, -1},
                   {at(0, 0, 0), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1}}},
        .flange = at(0.1, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.155,
                   .a2 = -0.2,
                   .b = 0.0,
                   .c1 = 0.45,
                   .c2 = 0.614,
                   .c3 = 0.64,
                   .c4 = 0.1,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::yaskawa_gp12::links,
    };
};

template class CatalogueArm<YaskawaGP12, kinematics::AnalyticIK, 6>;

YaskawaGP12::YaskawaGP12() = default;

template const bool catalogue::registered<YaskawaGP12>;

}  // namespace orvalt::robots
