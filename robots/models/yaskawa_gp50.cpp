/*
 * Provides the GP50 as constant data for an arm with an analytic inverse solver, and instantiates
 * the class and flag that depend on that data.
 */
#include <orvalt/robots/models/yaskawa.hpp>

#include "catalogue_arm.hpp"
#include "hulls/yaskawa_gp50.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<YaskawaGP50> {
    // The solver counts its angles from another zero pose than the chain: its offsets shift the
    // third joint by a quarter turn and the fourth by half a turn. Its signs are no copy of the
    // chain's directions either, as the fifth joint has -1 in the chain and 1 in the solver.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "yaskawa_gp50",
        .name = "Yaskawa GP50",
        .control_rate = 40.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 3.1416, 25.1, 251.3, 0.0},
                    {-1.5708, 2.3562, 3.1067, 24.9, 248.5, 0.0},
                    {-1.3963, 3.5954, 3.1067, 24.9, 248.5, 0.0},
                    {-6.2832, 6.2832, 4.3633, 34.9, 349.1, 0.0},
                    {-2.1817, 2.1817, 4.3633, 34.9, 349.1, 0.0},
                    {-6.2832, 6.2832, 6.2832, 50.3, 502.7, 0.0}}},
        .chain = {{{at(0, 0, 0.54), Axis::Z, 1},
                   {at(0.145, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.87), Axis::Y, -1},
                   {at(1.025, 0, 0.21), Axis::X, -1},
                   {at(0, 0, 0), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1}}},
        .flange = at(0.175, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.145,
                   .a2 = -0.21,
                   .b = 0.0,
                   .c1 = 0.54,
                   .c2 = 0.87,
                   .c3 = 1.025,
                   .c4 = 0.175,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::yaskawa_gp50::links,
    };
};

// Comes after the table, since the members compiled here may need the complete Data type.
template class CatalogueArm<YaskawaGP50, kinematics::AnalyticIK, 6>;

YaskawaGP50::YaskawaGP50() = default;

template const bool catalogue::registered<YaskawaGP50>;

}  // namespace orvalt::robots
