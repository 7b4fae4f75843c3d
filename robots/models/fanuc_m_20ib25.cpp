/*
 * Gives a six-joint arm its limits, geometry and hulls as constants and binds them to the analytic
 * solver. The chain and the solver lengths are two views of one arm, so a length changed in one
 * has to change in the other.
 */
#include <orvalt/robots/models/fanuc.hpp>

#include "catalogue_arm.hpp"
#include "hulls/fanuc_m_20ib25.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FanucM20iB25> {
    // At zero angles the upper arm stands along z and the forearm lies along x; the offset of
    // -pi/2 on joint 3 accounts for that right angle. The wrist end is then at x = 0.075 + 0.865 +
    // 0.1 = 1.04 and z = 0.65 + 0.905 + 0.12 = 1.675, a quick check after an edit.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "fanuc_m_20ib25",
        .name = "FANUC M-20iB/25",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 3.5779, 14.3, 71.6, 0.0},
                    {-1.7453, 2.5307, 3.5779, 14.3, 71.6, 0.0},
                    {-1.7977, 3.4907, 4.5379, 18.2, 90.8, 0.0},
                    {-3.4907, 3.4907, 7.2431, 29.0, 144.9, 0.0},
                    {-2.5307, 2.5307, 7.2431, 29.0, 144.9, 0.0},
                    {-4.7124, 4.7124, 15.3589, 61.4, 307.2, 0.0}}},
        .chain = {{{at(0, 0, 0.65), Axis::Z, 1},
                   {at(0.075, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.905), Axis::Y, -1},
                   {at(0, 0, 0.12), Axis::X, -1},
                   {at(0.865, 0, 0), Axis::Y, -1},
                   {at(0.1, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.075,
                   .a2 = -0.12,
                   .b = 0.0,
                   .c1 = 0.65,
                   .c2 = 0.905,
                   .c3 = 0.865,
                   .c4 = 0.1,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::fanuc_m_20ib25::links,
    };
};

template class CatalogueArm<FanucM20iB25, kinematics::AnalyticIK, 6>;

FanucM20iB25::FanucM20iB25() = default;

template const bool catalogue::registered<FanucM20iB25>;

}  // namespace orvalt::robots
