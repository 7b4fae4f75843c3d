/*
 * Supplies the constants of a six-joint arm with a closed-form solver, then instantiates and
 * registers the arm built on them. Six chain lengths reappear as a1, a2 and c1 to c4, so the two
 * groups have to be edited together.
 */
#include <orvalt/robots/models/fanuc.hpp>

#include "catalogue_arm.hpp"
#include "hulls/fanuc_m_710ic45m.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FanucM710iC45M> {
    // The flange has no length of its own, as c4 = 0.175 already lies in the last chain row. Its
    // two rotations equal a half turn about x followed by a quarter turn about y: the half turn
    // makes up for the offset of minus pi on joint 4, the quarter turn lays the flange's z axis
    // along the axis of joint 6.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "fanuc_m_710ic45m",
        .name = "FANUC M-710iC/45M",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 3.1416, 25.1, 251.3, 0.0},
                    {-1.5708, 2.3562, 3.1416, 25.1, 251.3, 0.0},
                    {-2.7925, 4.8869, 3.1416, 25.1, 251.3, 0.0},
                    {-6.9813, 6.9813, 4.3633, 34.9, 349.1, 0.0},
                    {-2.1817, 2.1817, 4.3633, 34.9, 349.1, 0.0},
                    {-6.9813, 6.9813, 6.2832, 50.3, 502.7, 0.0}}},
        .chain = {{{at(0, 0, 0.565), Axis::Z, 1},
                   {at(0.15, 0, 0), Axis::Y, 1},
                   {at(0, 0, 1.15), Axis::Y, -1},
                   {at(0, 0, 0.17), Axis::X, -1},
                   {at(1.295, 0, 0), Axis::Y, -1},
                   {at(0.175, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.15,
                   .a2 = -0.17,
                   .b = 0.0,
                   .c1 = 0.565,
                   .c2 = 1.15,
                   .c3 = 1.295,
                   .c4 = 0.175,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::fanuc_m_710ic45m::links,
    };
};

template class CatalogueArm<FanucM710iC45M, kinematics::AnalyticIK, 6>;

FanucM710iC45M::FanucM710iC45M() = default;

template const bool catalogue::registered<FanucM710iC45M>;

}  // namespace orvalt::robots
