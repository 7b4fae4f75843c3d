/*
 * Supplies the limits, joint chain, flange and analytic solver lengths of the GP180 as constants,
 * and instantiates the arm class and registration flag for it.
 */
#include <orvalt/robots/models/yaskawa.hpp>

#include "catalogue_arm.hpp"
#include "hulls/yaskawa_gp180.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<YaskawaGP180> {
    // Added up with every joint at zero, the offsets put the flange 0.325 + 1.225 + 0.225 = 1.775
    // forward and 0.65 + 1.15 + 0.3 = 2.1 up. The solver's a1 + c3 + c4 and c1 + c2 - a2 give the
    // same sums, which is a quick check after an edit.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "yaskawa_gp180",
        .name = "Yaskawa GP180",
        .control_rate = 40.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 2.1817, 17.5, 174.5, 0.0},
                    {-1.0472, 1.3265, 2.0071, 16.1, 160.6, 0.0},
                    {-1.501, 1.5708, 2.1817, 17.5, 174.5, 0.0},
                    {-6.2832, 6.2832, 3.1765, 25.4, 254.1, 0.0},
                    {-2.2689, 2.2689, 3.0543, 24.4, 244.3, 0.0},
                    {-6.2832, 6.2832, 4.6251, 37.0, 370.0, 0.0}}},
        .chain = {{{at(0, 0, 0.65), Axis::Z, 1},
                   {at(0.325, 0, 0), Axis::Y, 1},
                   {at(0, 0, 1.15), Axis::Y, -1},
                   {at(1.225, 0, 0.3), Axis::X, -1},
                   {at(0, 0, 0), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1}}},
        .flange = at(0.225, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.325,
                   .a2 = -0.3,
                   .b = 0.0,
                   .c1 = 0.65,
                   .c2 = 1.15,
                   .c3 = 1.225,
                   .c4 = 0.225,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::yaskawa_gp180::links,
    };
};

template class CatalogueArm<YaskawaGP180, kinematics::AnalyticIK, 6>;

YaskawaGP180::YaskawaGP180() = default;

// No code in this file reads the flag, so the explicit instantiation is what brings it into being
// here.
template const bool catalogue::registered<YaskawaGP180>;

}  // namespace orvalt::robots
