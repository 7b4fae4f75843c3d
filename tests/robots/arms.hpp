#pragma once

// Arm geometries written out as custom robots, for checking the solvers against forward
// kinematics computed independently of them.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/kinematics/analytic.hpp>
#include <orvalt/robots/kinematics/ik.hpp>

namespace orvalt::test {

using robots::CustomRobot;
constexpr double pi = std::numbers::pi;

inline Frame rotation(const std::array<double, 3>& axis, double angle) {
    Frame frame;
    frame.linear() = Eigen::AngleAxisd(angle, Eigen::Vector3d(axis[0], axis[1], axis[2])).toRotationMatrix();
    return frame;
}

struct ChainJoint {
    Frame offset;
    std::array<double, 3> axis;
    CustomRobot::JointType type {CustomRobot::JointType::Revolute};
};

//! A serial chain of the given joints; fixed joints drive no degree of freedom.
inline std::shared_ptr<CustomRobot> make_chain(const std::vector<ChainJoint>& joints, const std::vector<double>& lower,
                                               const std::vector<double>& upper) {
    const std::size_t dofs = lower.size();
    auto robot = std::make_shared<CustomRobot>(dofs, joints.size());
    std::size_t k = 0;
    for (std::size_t j = 0; j < joints.size(); ++j) {
        robot->link_translations[j] = joints[j].offset;
        robot->joint_axes[j] = joints[j].axis;
        robot->joint_types[j] = joints[j].type;
        if (joints[j].type == CustomRobot::JointType::Fixed) {
            robot->map_joints_to_dofs[j] = -1;
        } else {
            robot->map_joints_to_dofs[j] = static_cast<std::int32_t>(k);
            robot->map_dofs_to_joints[k] = static_cast<std::int32_t>(j);
            ++k;
        }
    }
    robot->min_position = lower;
    robot->max_position = upper;
    robot->nominal_max_velocity.assign(dofs, 2.0);
    robot->nominal_max_acceleration.assign(dofs, 10.0);
    robot->nominal_max_jerk.assign(dofs, 100.0);
    robot->set_speed(1.0);
    for (std::size_t i = 0; i < robot->link_obstacles.size(); ++i) {
        robot->link_obstacles[i] = Obstacle(Sphere(0.05f));
        robot->link_obstacles[i].robot = robot.get();
    }
    return robot;
}

//! The OPW geometry as a chain: joint j moves by (q_j · sign_j − offset_j) about its axis.
inline std::shared_ptr<CustomRobot> make_opw_chain(const kinematics::AnalyticIK& p, double limit) {
    const auto s = [&](std::size_t j) { return static_cast<double>(p.sign_corrections[j]); };
    const auto joint = [&](std::size_t j, const Frame& place, std::array<double, 3> axis) {
        const Frame turned = place * rotation(axis, -p.offsets[j]);
        return ChainJoint {turned, {axis[0] * s(j), axis[1] * s(j), axis[2] * s(j)}};
    };
    const std::vector<ChainJoint> joints {
        joint(0, Frame::Identity(), {0, 0, 1}),
        joint(1, Frame::from_translation(p.a1, p.b, p.c1), {0, 1, 0}),
        joint(2, Frame::from_translation(0, 0, p.c2), {0, 1, 0}),
        joint(3, Frame::from_translation(p.a2, 0, p.c3), {0, 0, 1}),
        joint(4, Frame::Identity(), {0, 1, 0}),
        joint(5, Frame::Identity(), {0, 0, 1}),
        {Frame::from_translation(0, 0, p.c4), {0, 0, 0}, CustomRobot::JointType::Fixed},
    };
    return make_chain(joints, std::vector<double>(6, -limit), std::vector<double>(6, limit));
}

//! The Denavit–Hartenberg chain of the UR geometry, its base turned by half a turn about z.
inline std::shared_ptr<CustomRobot> make_ur_chain(const kinematics::URAnalyticIK& p, double limit) {
    const std::array<double, 3> z {0, 0, 1};
    const std::vector<ChainJoint> joints {
        {Frame::Rz(pi), z},
        {Frame::from_translation(0, 0, p.d1) * Frame::Rx(pi / 2), z},
        {Frame::from_translation(p.a2, 0, 0), z},
        {Frame::from_translation(p.a3, 0, 0), z},
        {Frame::from_translation(0, 0, p.d4) * Frame::Rx(pi / 2), z},
        {Frame::from_translation(0, 0, p.d5) * Frame::Rx(-pi / 2), z},
        {Frame::from_translation(0, 0, p.d6), {0, 0, 0}, CustomRobot::JointType::Fixed},
    };
    return make_chain(joints, std::vector<double>(6, -limit), std::vector<double>(6, limit));
}

//! A 7-joint arm with alternating z and y axes, of the size of common collaborative arms.
inline std::shared_ptr<CustomRobot> make_redundant_chain() {
    const std::array<double, 3> z {0, 0, 1}, y {0, 1, 0};
    const std::vector<ChainJoint> joints {
        {Frame::from_translation(0, 0, 0.34), z},
        {Frame::Identity(), y},
        {Frame::from_translation(0, 0, 0.2), z},
        {Frame::from_translation(0, 0, 0.2), y},
        {Frame::from_translation(0, 0, 0.2), z},
        {Frame::from_translation(0, 0, 0.2), y},
        {Frame::Identity(), z},
        {Frame::from_translation(0, 0, 0.126), {0, 0, 0}, CustomRobot::JointType::Fixed},
    };
    const double r = 170.0 * pi / 180.0, b = 120.0 * pi / 180.0;
    return make_chain(joints, {-r, -b, -r, -b, -r, -b, -r}, {r, b, r, b, r, b, r});
}

//! A chain arm that solves with a closed-form solver, following the contract of catalogue arms.
template <class Solver>
class AnalyticArm : public CustomRobot {
public:
    Solver solver;

    AnalyticArm(const CustomRobot& chain, const Solver& solver, IKType type) : CustomRobot(chain), solver(solver) {
        ik_type = static_cast<std::int32_t>(type);
    }

    std::shared_ptr<Robot> clone() const override { return std::make_shared<AnalyticArm>(*this); }

    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override {
        return kinematics::IK::find_best(candidates(target, reference), reference, distance, min_position,
                                         max_position);
    }

    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance,
                                           const kinematics::CheckFunction& check) override {
        return kinematics::IK::find_best(candidates(target, reference), reference, distance, min_position, max_position,
                                         check);
    }
    using RobotArm::_inverse_kinematics;

private:
    kinematics::Candidates candidates(const Frame& target, const std::vector<double>& reference) const {
        if constexpr (requires { solver.inverse(target, reference); }) {
            return solver.inverse(flange_target(target), reference);
        } else {
            return solver.inverse(flange_target(target));
        }
    }

    Frame flange_target(const Frame& target) const {
        return Frame(link_frames[0].inverse() * target * flange_to_tcp.inverse());
    }
};

//! Uniform in [lower, upper] from the process-wide generator (tests seed it).
inline std::vector<double> random_joints(const std::vector<double>& lower, const std::vector<double>& upper) {
    std::vector<double> q(lower.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = lower[i] + (upper[i] - lower[i]) * (static_cast<double>(std::rand()) / RAND_MAX);
    }
    return q;
}

// Real arm geometries (lengths in metres).
inline kinematics::AnalyticIK opw_large_arm() {
    // A large six-axis industrial arm: shoulder offset, forearm offset, elbow zero at a right angle.
    kinematics::AnalyticIK p;
    p.a1 = 0.15, p.a2 = -0.115, p.b = 0.0, p.c1 = 0.445, p.c2 = 0.7, p.c3 = 0.795, p.c4 = 0.085;
    p.offsets = {0, 0, -pi / 2, 0, 0, 0};
    return p;
}

inline kinematics::AnalyticIK opw_small_arm_with_signs() {
    // A small arm whose joints 1, 4 and 6 turn the other way and whose shoulder zero is horizontal.
    kinematics::AnalyticIK p;
    p.a1 = 0.025, p.a2 = -0.035, p.b = 0.0, p.c1 = 0.4, p.c2 = 0.315, p.c3 = 0.365, p.c4 = 0.08;
    p.offsets = {0, -pi / 2, 0, 0, 0, 0};
    p.sign_corrections = {-1, 1, 1, -1, 1, -1};
    return p;
}

inline kinematics::AnalyticIK opw_lateral_offset_arm() {
    // An arm plane set off sideways from the base axis.
    kinematics::AnalyticIK p;
    p.a1 = 0.1, p.a2 = -0.05, p.b = 0.06, p.c1 = 0.33, p.c2 = 0.4, p.c3 = 0.42, p.c4 = 0.09;
    return p;
}

inline kinematics::URAnalyticIK ur5e_geometry() { return {0.1625, 0.1333, 0.0997, 0.0996, -0.425, -0.3922}; }

inline kinematics::URAnalyticIK ur10_geometry() { return {0.1273, 0.163941, 0.1157, 0.0922, -0.612, -0.5723}; }

}  // namespace orvalt::test
