/*
 * Lists the ids of the catalogue arms and gives tests the steps they share: build an arm from its
 * id, pick joint positions that fit it, and compare the resulting joints or frames. Position
 * helpers size their vectors from the arm, so one test can loop over six- and seven-joint models.
 */
#pragma once

// The catalogue models under test and small helpers shared by the catalogue tests.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/fanuc.hpp>
#include <orvalt/robots/models/flexiv.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/kinova.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/mecademic.hpp>
#include <orvalt/robots/models/ufactory.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::test {

constexpr double pi = std::numbers::pi;

//! The Universal Robots arms' default position, and the zero position of a six-axis arm.
inline const std::vector<double> ur_default {0, -pi / 2, pi / 2, -pi / 2, -pi / 2, 0};
// The franka and kinova namespaces declare their own seven-entry vector of this name, which hides
// this one there.
inline const std::vector<double> zero(6, 0.0);

inline const std::vector<std::string>& catalogue_ids() {
    static const std::vector<std::string> ids {
        "universal_ur5e",        "universal_ur10",     "universal_ur10e",     "universal_ur20",
        "yaskawa_gp12",          "yaskawa_gp50",       "yaskawa_gp180",       "yaskawa_gp180_120",
        "yaskawa_hc10",          "yaskawa_hc20",       "fanuc_crx_30ia",      "fanuc_lr_10ia10",
        "fanuc_lrmate200id7l",   "fanuc_m_20ib25",     "fanuc_m_710ic45m",    "flexiv_rizon4",
        "flexiv_rizon4s",        "flexiv_rizon10",     "flexiv_rizon10s",     "abb_irb1200_5_90",
        "abb_irb1200_7_70",      "abb_irb1300_7_14",   "abb_irb1300_10_115",  "abb_irb1600_6_12",
        "abb_irb2600_12_185",    "abb_irb4600_60_205", "abb_irb6700_150_320", "abb_gofa_crb15000_10",
        "abb_yumi_irb14000_arm", "franka_panda",       "kinova_gen3_7dof",    "kuka_iiwa7",
        "kuka_kr6_r700_sixx",    "kuka_kr70_r2100",    "mecademic_meca500",   "ufactory_xarm7",
    };
    return ids;
}

inline std::shared_ptr<RobotArm> make_arm(const std::string& id) { return RobotArm::from_model(id); }

//! Joint positions drawn uniformly within the arm's position limits.
inline std::vector<double> random_position(const RobotArm& arm, std::mt19937& rng) {
    std::vector<double> q(arm.degrees_of_freedom);
    for (std::size_t i = 0; i < q.size(); ++i) {
        // The generator is taken by reference and advances with every joint, so a test that seeds
        // it with a fixed number repeats its own sequence.
        q[i] = std::uniform_real_distribution<double>(arm.min_position[i], arm.max_position[i])(rng);
    }
    return q;
}

//! A fixed joint vector of the arm's length, for tests that need some pose other than zero.
inline std::vector<double> some_position(const RobotArm& arm) {
    std::vector<double> q {0.1, -0.2, 0.3, 0.4, -0.5, 0.6, -0.7};
    // A six-joint arm loses the last value, -0.7; joints beyond the seventh would get 0.0. The
    // limits are not consulted.
    q.resize(arm.degrees_of_freedom, 0.0);
    return q;
}

inline bool within_limits(const RobotArm& arm, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        // Both bounds count as inside. The negated form also rejects NaN, since every comparison
        // with it is false.
        if (!(arm.min_position[i] <= q[i] && q[i] <= arm.max_position[i])) {
            return false;
        }
    }
    return true;
}

inline void expect_joints(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    // A size mismatch leaves only this helper, before the loop can read past the shorter vector;
    // the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "joint " << i;
    }
}

// Serves as a validity check that passes every candidate and leaves the collision detail
// untouched.
inline bool accept_all(const std::vector<double>&, CollisionDetail&) { return true; }

inline Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

inline double position_error(const Frame& a, const Frame& b) { return (a.translation() - b.translation()).norm(); }

inline double rotation_error(const Frame& a, const Frame& b) {
    // The transpose inverts a rotation, so the product is the turn from a to b. Its angle, in
    // radians from 0 to pi, is the same with a and b swapped.
    return Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle();
}

}  // namespace orvalt::test
