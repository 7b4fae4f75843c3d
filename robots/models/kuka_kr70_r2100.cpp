/*
 * Describes a six-joint arm whose chain splits lengths over several rows and hides turning senses
 * in its frames, while the closed-form solver wants them summed and signed. Whoever edits a row
 * has to work the solver values out again.
 */
#include <orvalt/robots/models/kuka.hpp>

#include "catalogue_arm.hpp"
#include "hulls/kuka_kr70_r2100.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<KukaKR70R2100> {
    // Three solver lengths are sums: c1 = 0.236 + 0.339 = 0.575, c3 = 0.30805 + 0.72695 = 1.035,
    // and c4 = 0.149 + 0.036 = 0.185, the last part coming from the flange. The chain signs are
    // all 1, yet joints 1, 4 and 6 need -1 in sign_corrections: the fixed rotations point the z
    // axis of joint 1 down and those of joints 4 and 6 back along the arm.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "kuka_kr70_r2100",
        .name = "KUKA KR70 R2100",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.2289, 3.2289, 3.1416, 25.1, 251.3, 0.0},
                    {-3.0543, 1.0472, 2.7576, 22.1, 220.6, -1.5707963267948966},
                    {-2.0944, 2.8798, 2.7925, 22.3, 223.4, 1.5707963267948966},
                    {-3.1416, 3.1416, 4.0143, 32.1, 321.1, 0.0},
                    {-2.1817, 2.1817, 4.0143, 32.1, 321.1, 0.0},
                    {-6.1087, 6.1087, 5.5851, 44.7, 446.8, 0.0}}},
        // Every joint turns about its own z axis; the fixed rotations set those axes, and the
        // sideways lengths of joints 2, 4, 5 and 6 cancel.
        .chain = {{{at(0, 0, 0.236, rx(-1, 0)), Axis::Z, 1},
                   {at(0.175, 0.054, -0.339, rx(0, 1)), Axis::Z, 1},
                   {at(0.89, 0, -0.0975), Axis::Z, 1},
                   {at(0.30805, -0.05, 0.1515, rz(0, -1), rx(0, 1)), Axis::Z, 1},
                   {at(0, 0.04795, -0.72695, rz(0, 1), ry(0, 1)), Axis::Z, 1},
                   {at(0.149, 0, -0.04795, rz(0, -1), rx(0, 1)), Axis::Z, 1}}},
        .flange = at(0, 0, -0.036, ry(-1, 0)),
        .solver = {.a1 = 0.175,
                   .a2 = -0.05,
                   .b = 0.0,
                   .c1 = 0.575,
                   .c2 = 0.89,
                   .c3 = 1.035,
                   .c4 = 0.185,
                   .offsets = {0.0, -1.5707963267948966, 0.0, 0.0, 0.0, 0.0},
                   .sign_corrections = {-1, 1, 1, -1, 1, -1}},
        .links = hulls::kuka_kr70_r2100::links,
    };
};

template class CatalogueArm<KukaKR70R2100, kinematics::AnalyticIK, 6>;

KukaKR70R2100::KukaKR70R2100() = default;

template const bool catalogue::registered<KukaKR70R2100>;

}  // namespace orvalt::robots
