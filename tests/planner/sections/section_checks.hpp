#pragma once

// Measures of sampled sections shared by the linear and Cartesian section tests.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/frame.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::test {

//! The sample period of the section tests.
inline constexpr double dt = 0.01;

//! A UR5e pose clear of itself, with its tool pointing sideways and down.
inline const std::vector<double> ur_near {0.3, -1.2, 1.4, -1.0, 1.2, 0.4};
//! Ten centimetres back along the tool's own z axis.
inline const Frame back_off = Frame::from_translation(0, 0, -0.1);

//! The largest distance of a sample's TCP from the straight line through the two frames, and of
//! its orientation from theirs (which are the same), metres and radians taken alike.
inline double largest_distance_from_line(const std::shared_ptr<RobotArm>& arm, const Trajectory& trajectory,
                                         const Frame& a, const Frame& b) {
    const Eigen::Vector3d origin = a.translation();
    const Eigen::Vector3d direction = (b.translation() - origin).normalized();
    double largest = 0.0;
    for (const auto& q : trajectory.positions) {
        const Frame tcp = arm->calculate_tcp(q);
        const Eigen::Vector3d offset = tcp.translation() - origin;
        largest = std::max(largest, (offset - offset.dot(direction) * direction).norm());
        largest = std::max(largest, tcp.angular_distance(a));
    }
    return largest;
}

//! Joint positions within the middle 70 % of the limits (or of ±3 rad), seeded, drawn until
//! `count` of them are free of collisions (or, with `colliding`, in collision) or `draws` ran out.
inline std::vector<std::vector<double>> drawn_positions(const std::shared_ptr<RobotArm>& arm,
                                                        const std::shared_ptr<Environment>& environment,
                                                        std::size_t count, bool colliding, int draws = 20) {
    std::mt19937 random(11);
    const std::vector<double> lower = arm->get_min_position();
    const std::vector<double> upper = arm->get_max_position();
    std::vector<std::vector<double>> positions;
    for (int draw = 0; draw < draws && positions.size() < count; ++draw) {
        std::vector<double> q(lower.size());
        for (std::size_t j = 0; j < q.size(); ++j) {
            const double low = std::max(lower[j], -3.0);
            const double high = std::min(upper[j], 3.0);
            q[j] = std::uniform_real_distribution<double>(low, high)(random) * 0.7 + 0.15 * (low + high);
        }
        if (environment->check_collision(arm, q) == colliding) {
            positions.push_back(q);
        }
    }
    return positions;
}

inline double velocity_ratio(const std::shared_ptr<RobotArm>& arm, const Trajectory& trajectory) {
    double ratio = 0.0;
    motion::calculate_numerical_max_velocity_usage(trajectory, ratio, arm);
    return ratio;
}

inline double largest_abs(const std::vector<double>& values) {
    double largest = 0.0;
    for (const double value : values) {
        largest = std::max(largest, std::abs(value));
    }
    return largest;
}

inline std::vector<double> difference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> result(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        result[i] = a[i] - b[i];
    }
    return result;
}

inline double cosine(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace orvalt::test
