/*
 * Defines a six-joint arm without a shoulder offset for the closed-form solver, then instantiates
 * and registers it. The chain and the solver state the same geometry and have to be edited
 * together.
 */
#include <orvalt/robots/models/mecademic.hpp>

#include "catalogue_arm.hpp"
#include "hulls/mecademic_meca500.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<MecademicMeca500> {
    // The upper arm is vertical and the forearm horizontal at zero angles, hence the -pi/2 on
    // joint 3. The wrist end is then at x = 0.12 + 0.07 = 0.19 and z = 0.135 + 0.135 + 0.038 =
    // 0.308. All signs are 1 in both the chain and the solver. The equal values of c1 and c2 are
    // separate lengths, so one may change without the other.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "mecademic_meca500",
        .name = "Mecademic Meca500",
        .control_rate = std::nullopt,
        //          min      max     velocity accel jerk  default
        .limits = {{{-3.0543, 3.0543, 3.927, 7.9, 39.3, 0.0},
                    {-1.2217, 1.5708, 3.927, 7.9, 39.3, 0.0},
                    {-2.3562, 1.2217, 3.927, 7.9, 39.3, 0.0},
                    {-2.9671, 2.9671, 6.1087, 12.2, 61.1, 0.0},
                    {-2.0071, 2.0071, 6.1087, 12.2, 61.1, 0.0},
                    {-6.2832, 6.2832, 8.7266, 17.5, 87.3, 0.0}}},
        .chain = {{{at(0, 0, 0.091), Axis::Z, 1},
                   {at(0, 0, 0.044), Axis::Y, 1},
                   {at(0, 0, 0.135), Axis::Y, 1},
                   {at(0, 0, 0.038), Axis::X, 1},
                   {at(0.12, 0, 0), Axis::Y, 1},
                   {at(0.07, 0, 0), Axis::X, 1}}},
        .flange = at(0, 0, 0, ry(0, 1)),
        // c1 is the height of joint 2, the two first chain lengths together.
        .solver = {.a1 = 0.0,
                   .a2 = -0.038,
                   .b = 0.0,
                   .c1 = 0.135,
                   .c2 = 0.135,
                   .c3 = 0.12,
                   .c4 = 0.07,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::mecademic_meca500::links,
    };
};

template class CatalogueArm<MecademicMeca500, kinematics::AnalyticIK, 6>;

MecademicMeca500::MecademicMeca500() = default;

template const bool catalogue::registered<MecademicMeca500>;

}  // namespace orvalt::robots
