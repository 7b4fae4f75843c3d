/*
 * Provides the HC20 as constant data for an arm with an analytic inverse solver, and instantiates
 * the class and registration flag from it.
 */
#include <orvalt/robots/models/yaskawa.hpp>

#include "catalogue_arm.hpp"
#include "hulls/yaskawa_hc20.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<YaskawaHC20> {
    // Here a1 and a2 are zero because the second joint sits on the first axis and the fourth has
    // no rise over the third. The flange at zero is therefore 0.88 + 0.2 = 1.08 forward and 0.38 +
    // 0.82 = 1.2 up. Acceleration is about 4 times velocity and jerk 64 times, so 1.3963 gives 5.6
    // and 89.4.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "yaskawa_hc20",
        .name = "Yaskawa HC20",
        .control_rate = 40.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.6652, 3.6652, 1.3963, 5.6, 89.4, 0.0},
                    {-3.1416, 3.1416, 1.3963, 5.6, 89.4, 0.0},
                    {-1.1694, 4.311, 2.0944, 8.4, 134.0, 0.0},
                    {-3.6652, 3.6652, 2.2689, 9.1, 145.2, 0.0},
                    {-3.1416, 3.1416, 3.1416, 12.6, 201.1, 0.0},
                    {-3.6652, 3.6652, 3.1416, 12.6, 201.1, 0.0}}},
        .chain = {{{at(0, 0, 0.38), Axis::Z, 1},
                   {at(0, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.82), Axis::Y, -1},
                   {at(0.88, 0, 0), Axis::X, -1},
                   {at(0, 0, 0), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1}}},
        .flange = at(0.2, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.0,
                   .a2 = 0.0,
                   .b = 0.0,
                   .c1 = 0.38,
                   .c2 = 0.82,
                   .c3 = 0.88,
                   .c4 = 0.2,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::yaskawa_hc20::links,
    };
};

template class CatalogueArm<YaskawaHC20, kinematics::AnalyticIK, 6>;

YaskawaHC20::YaskawaHC20() = default;

// The instantiation alone creates the flag in this file, as no other line uses it.
template const bool catalogue::registered<YaskawaHC20>;

}  // namespace orvalt::robots
