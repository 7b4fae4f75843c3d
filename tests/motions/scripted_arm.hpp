#pragma once

// A two-joint arm whose inverse kinematics is a script, so that every outcome of a point
// resolution (no solution, rejected, accepted, random restart) can be set up exactly.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "../robots/arms.hpp"
#include "path_tests.hpp"

namespace orvalt::test {

//! The target (x, y, z) has the two candidates (x, y) and (−x, y), tried nearest to the reference
//! first; none when z < 0.
class ScriptedArm : public robots::CustomRobot {
public:
    //! Whether the solver "restarts" for this target and reference.
    std::function<bool(const Frame&, const std::vector<double>&)> restarts = [](const Frame&, const auto&) {
        return false;
    };
    //! The reference of every solve, in order.
    std::shared_ptr<std::vector<std::vector<double>>> references = std::make_shared<std::vector<std::vector<double>>>();

    explicit ScriptedArm(const std::string& arm_name) : CustomRobot(*make_chain(planar_joints(), {-2, -2}, {4, 4})) {
        name = arm_name;
        position = {0.0, 0.0};
    }

    std::shared_ptr<Robot> clone() const override { return std::make_shared<ScriptedArm>(*this); }

    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override {
        return solve(target, reference, distance, [](const std::vector<double>&, CollisionDetail&) { return true; });
    }

    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance,
                                           const kinematics::CheckFunction& check) override {
        return solve(target, reference, distance, check);
    }
    using RobotArm::_inverse_kinematics;

private:
    static std::vector<ChainJoint> planar_joints() {
        return {{Frame::Identity(), {0, 0, 1}}, {Frame::from_translation(1, 0, 0), {0, 0, 1}}};
    }

    kinematics::Result solve(const Frame& target, const std::vector<double>& reference,
                             const kinematics::DistanceFunction& distance, const kinematics::CheckFunction& check) {
        check_joint_vector(reference, "reference joint position");
        references->push_back(reference);
        kinematics::Result result;
        const auto t = target.translation();
        if (t.z() < 0.0) {
            return result;
        }
        result.random_restart = restarts(target, reference);
        std::vector<std::vector<double>> candidates {{t.x(), t.y()}, {-t.x(), t.y()}};
        std::stable_sort(candidates.begin(), candidates.end(),
                         [&](const auto& a, const auto& b) { return distance(a, reference) < distance(b, reference); });
        for (const auto& q : candidates) {
            kinematics::Solution solution {q, true, {}};
            solution.is_valid = check(q, solution.collision_detail);
            result.solutions.push_back(solution);
            if (solution.is_valid) {
                result.best = solution;
                return result;
            }
            if (!result.best) {
                result.best = solution;
            }
        }
        return result;
    }
};

//! Prefers a smaller first joint, unlike the solver's default distance to the reference.
inline double smaller_first_joint(const std::shared_ptr<RobotArm>&, const std::vector<double>& a,
                                  const std::vector<double>&) {
    return a[0];
}

inline std::shared_ptr<ScriptedArm> make_scripted_arm(const std::string& name = "arm") {
    return std::make_shared<ScriptedArm>(name);
}

}  // namespace orvalt::test
