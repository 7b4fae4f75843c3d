// Orientations in Cartesian profiles: Euler angles taken the short way round the ±π seam, and
// Euler-angle rates turned into the angular velocity that the Jacobian maps.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;
using motion::euler_rates_to_twist;
using motion::nearest_euler_angles;

namespace {

Frame rotation(const std::array<double, 3>& angles) {
    return Frame::from_euler(0, 0, 0, angles[0], angles[1], angles[2]);
}

}  // namespace

TEST(OrientationSeam, NearestAnglesNameTheSameRotationCloseToTheReference) {
    struct Case {
        std::array<double, 3> reference, angles;
    };
    const std::vector<Case> cases {
        {{0.2, 0.1, 3.1}, {0.2, 0.1, -3.1}},                         // across the seam of c
        {{-3.1, 0.3, 0.0}, {3.1, 0.3, 0.0}},                         // across the seam of a
        {{0.05, 0.2, 0.3}, {0.05 + M_PI, M_PI - 0.25, 0.3 + M_PI}},  // the other triple of a nearby rotation
        {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto nearest = nearest_euler_angles(c.reference, c.angles);
        EXPECT_LT(rotation(nearest).angular_distance(rotation(c.angles)), 1e-12);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_LT(std::abs(nearest[k] - c.reference[k]), 0.1) << k;
        }
    }
}

TEST(OrientationSeam, EulerRatesBecomeTheAngularVelocityOfTheRotation) {
    // θ(t) = θ0 + θ̇ t + θ̈ t²/2 around t = 0, under an offset that turns the frame.
    const std::array<double, 6> pose {0.1, 0.2, 0.3, 0.4, -0.7, 1.1};
    const std::vector<double> rates {0.3, -0.2, 0.1, 0.5, -0.8, 1.2};
    const std::vector<double> rate_derivatives {0.1, 0.4, -0.3, -0.6, 0.9, 0.2};
    const Frame offset = Frame::from_euler(1.0, 0.0, 0.5, 0.3, 0.2, -0.4);
    std::vector<double> velocity, acceleration;
    euler_rates_to_twist(pose, rates, rate_derivatives, offset, velocity, acceleration);

    const auto frame_at = [&](double t) {
        std::array<double, 6> p {};
        for (std::size_t k = 0; k < 6; ++k) {
            p[k] = pose[k] + rates[k] * t + rate_derivatives[k] * t * t / 2.0;
        }
        return Frame(offset * Frame::from_euler(p[0], p[1], p[2], p[3], p[4], p[5]));
    };
    // Angular velocity from R(t) by central differences: ω× = Ṙ Rᵀ.
    const auto angular_at = [&](double t) {
        const double h = 1e-6;
        const Eigen::Matrix3d r_dot = (frame_at(t + h).linear() - frame_at(t - h).linear()) / (2 * h);
        const Eigen::Matrix3d w = r_dot * frame_at(t).linear().transpose();
        return Eigen::Vector3d(w(2, 1), w(0, 2), w(1, 0));
    };
    const Eigen::Vector3d omega = angular_at(0.0);
    const Eigen::Vector3d omega_dot = (angular_at(1e-4) - angular_at(-1e-4)) / 2e-4;
    const Eigen::Vector3d linear = (frame_at(1e-6).translation() - frame_at(-1e-6).translation()) / 2e-6;
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(velocity[k], linear[k], 1e-8);
        EXPECT_NEAR(velocity[3 + k], omega[k], 1e-7);
        EXPECT_NEAR(acceleration[3 + k], omega_dot[k], 1e-5);
    }
}

TEST(OrientationSeam, ACartesianSectionAcrossTheSeamTurnsTheShortWay) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    auto environment = std::make_shared<Environment>(arm);
    // The tool's last Euler angle sits just below π; the retraction turns it 0.2 rad further.
    const Frame near_pose = Frame::from_euler(0.6, 0.2, 0.5, 2.6, 0.3, 3.05);
    const auto near = arm->inverse_kinematics(near_pose, std::vector<double> {0.0, -1.5, 1.5, -1.5, -1.5, 0.0});
    ASSERT_TRUE(near);
    const LinearSection section {Frame::from_euler(0, 0, -0.05, 0, 0, 0.2)};
    const auto result = motion::plan_linear_section<true>(arm, environment, section, *near, 0.002);
    ASSERT_TRUE(result) << result.error().description;

    const Frame start = arm->calculate_tcp(result->positions.front());
    double largest = 0.0;
    for (const auto& q : result->positions) {
        largest = std::max(largest, arm->calculate_tcp(q).angular_distance(start));
    }
    EXPECT_LT(largest, 0.2 + 1e-6);
    EXPECT_NEAR(arm->calculate_tcp(result->positions.back()).angular_distance(near_pose * section.offset), 0.0, 1e-6);
}
