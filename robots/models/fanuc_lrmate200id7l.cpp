/*
 * Describes a six-joint arm as compile-time data and pairs it with closed-form inverse kinematics.
 * The geometry stands twice, as a joint chain and as solver lengths, and the two have to agree, or
 * solved angles would miss the pose that the chain gives. The table comes first, then the arm
 * class instantiation, the constructor and the registration constant.
 */
#include <orvalt/robots/models/fanuc.hpp>

#include "catalogue_arm.hpp"
#include "hulls/fanuc_lrmate200id7l.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FanucLRMate200iD7L> {
    // In the solver, a2 = -0.035 is the negated rise ahead of joint 4. Joint 4's offset of minus
    // pi turns the axis of joint 5 around, which is why joint 5 has -1 in the chain but +1 in
    // sign_corrections.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "fanuc_lrmate200id7l",
        .name = "FANUC LRMate 200iD/7L",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9671, 2.9671, 6.4577, 25.8, 413.3, 0.0},
                    {-1.7453, 2.5307, 5.4105, 21.6, 346.3, 0.0},
                    {-1.2217, 3.5779, 7.1558, 28.6, 458.0, 0.0},
                    {-3.3161, 3.3161, 9.5993, 38.4, 614.4, 0.0},
                    {-2.1817, 2.1817, 9.512, 38.0, 608.8, 0.0},
                    {-6.2832, 6.2832, 17.4533, 69.8, 1117.0, 0.0}}},
        .chain = {{{at(0, 0, 0.33), Axis::Z, 1},
                   {at(0.05, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.44), Axis::Y, -1},
                   {at(0, 0, 0.035), Axis::X, -1},
                   {at(0.42, 0, 0), Axis::Y, -1},
                   {at(0.08, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, -1), rx(-1, 0)),
        .solver = {.a1 = 0.05,
                   .a2 = -0.035,
                   .b = 0.0,
                   .c1 = 0.33,
                   .c2 = 0.44,
                   .c3 = 0.42,
                   .c4 = 0.08,
                   .offsets = {0.0, 0.0, -1.5707963267948966, -3.141592653589793, 0.0, 0.0},
                   .sign_corrections = {1, 1, -1, -1, 1, -1}},
        .links = hulls::fanuc_lrmate200id7l::links,
    };
};

template class CatalogueArm<FanucLRMate200iD7L, kinematics::AnalyticIK, 6>;

FanucLRMate200iD7L::FanucLRMate200iD7L() = default;

template const bool catalogue::registered<FanucLRMate200iD7L>;

}  // namespace orvalt::robots
