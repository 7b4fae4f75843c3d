#pragma once

// The catalogue models under test and small helpers shared by the catalogue tests.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::test {

constexpr double pi = std::numbers::pi;

inline const std::vector<std::string>& catalogue_ids() {
    static const std::vector<std::string> ids {
        "universal_ur5e", "universal_ur10", "universal_ur10e",   "universal_ur20", "yaskawa_gp12",
        "yaskawa_gp50",   "yaskawa_gp180",  "yaskawa_gp180_120", "yaskawa_hc10",   "yaskawa_hc20",
        // ABB
        "abb_irb1200_5_90", "abb_irb1200_7_70", "abb_irb1300_7_14", "abb_irb1300_10_115", "abb_irb1600_6_12",
        "abb_irb2600_12_185", "abb_irb4600_60_205", "abb_irb6700_150_320", "abb_gofa_crb15000_10",
        "abb_yumi_irb14000_arm",
    };
    return ids;
}

inline std::shared_ptr<RobotArm> make_arm(const std::string& id) { return RobotArm::from_model(id); }

//! Joint positions drawn uniformly within the arm's position limits.
inline std::vector<double> random_position(const RobotArm& arm, std::mt19937& rng) {
    std::vector<double> q(arm.degrees_of_freedom);
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = std::uniform_real_distribution<double>(arm.min_position[i], arm.max_position[i])(rng);
    }
    return q;
}

inline bool within_limits(const RobotArm& arm, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (!(arm.min_position[i] <= q[i] && q[i] <= arm.max_position[i])) {
            return false;
        }
    }
    return true;
}

inline void expect_joints(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "joint " << i;
    }
}

inline bool accept_all(const std::vector<double>&, CollisionDetail&) { return true; }

//! The class's model id, and the class the factories make for that id.
template <class Model>
void expect_class_has_id(const std::string& id) {
    Model arm;
    EXPECT_EQ(arm.model, id);
    EXPECT_EQ(typeid(*make_arm(id)), typeid(Model)) << id;
    EXPECT_EQ(typeid(*Robot::from_model(id)), typeid(Model)) << id;
}

//! A fixed, unremarkable joint position for an arm of any size.
inline std::vector<double> plain_position(const RobotArm& arm) {
    static const double values[] {0.1, -0.2, 0.3, 0.4, -0.5, 0.6, 0.7};
    return std::vector<double>(values, values + arm.degrees_of_freedom);
}

inline Eigen::Vector3d vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

inline double position_error(const Frame& a, const Frame& b) { return (a.translation() - b.translation()).norm(); }

inline double rotation_error(const Frame& a, const Frame& b) {
    return Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle();
}

// Rows of the makers' tables, shared by the catalogue tests and the per-maker table headers.

using Vec = std::array<double, 3>;

//! Identity and limits of one model.
struct Identity {
    std::string id;
    std::string name;
    std::optional<double> control_rate;
    IKType ik_type;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> max_velocity;
    std::vector<double> max_acceleration;
    std::vector<double> max_jerk;
    std::vector<double> default_position;
};

//! The flange at q (identity base and tool), with the axes the maker states.
struct FlangeCase {
    std::string model;
    std::vector<double> q;
    Vec position;
    std::optional<Vec> x_axis, y_axis, z_axis;
};

//! One hull of a link: its vertex count and bounds (to the millimetre).
struct ExpectedPart {
    std::size_t vertices;
    std::array<double, 3> min;
    std::array<double, 3> max;
};

struct ExpectedLink {
    std::string name;
    std::vector<ExpectedPart> parts;
};

template <class T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace orvalt::test
