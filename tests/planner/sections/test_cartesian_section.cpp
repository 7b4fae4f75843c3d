/*
 * Checks how a straight tool motion becomes joint samples on a UR5e and on an arm with a GP12's
 * geometry. Two tool frames are turned into six coordinates each, a phase-synchronised profile is
 * timed between them under Cartesian limits, and the conversion solves the inverse kinematics
 * sample by sample. The tests compare those samples with the profile, with the Jacobian and with
 * the joint limits. The last test sets this plain timing against what the whole section planner
 * returns for the same motion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/sections/cartesian_section.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>

#include "../../robots/arms.hpp"
#include "sample_limits.hpp"
#include "section_checks.hpp"

namespace orvalt {
namespace {

using motion::trajectory_from_cartesian_mirvek;
using Joints = std::vector<double>;

using test::dt;

// Gives the pose as the six coordinates the profile runs over, in the order `Frame::from_euler`
// takes them back: translation first, then the three angles.
std::vector<double> euler(const Frame& frame) {
    const auto pose = frame.to_euler();
    return {pose.begin(), pose.end()};
}

//! The straight Cartesian profile between two tool frames, at limits derived from both ends.
mirvek::Trajectory profile_between(const std::shared_ptr<RobotArm>& arm, const Joints& a, const Joints& b,
                                   mirvek::DurationDiscretization discretization) {
    mirvek::Mirvek generator(6, dt, 0);
    mirvek::InputParameter input(6);
    // Phase synchronisation keeps the six coordinates in fixed proportion along the way, which
    // makes the path straight; without it each coordinate could follow its own timing and the tool
    // would leave the line.
    input.synchronization = mirvek::Synchronization::Phase;
    input.duration_discretization = discretization;
    input.current_position = euler(arm->calculate_tcp(a));
    input.target_position = euler(arm->calculate_tcp(b));
    // Tightening only ever lowers a limit, so starting from the largest double lets the values
    // derived from the arm take effect in every coordinate.
    const double unlimited = std::numeric_limits<double>::max();
    input.max_velocity.assign(6, unlimited);
    input.max_acceleration.assign(6, unlimited);
    input.max_jerk.assign(6, unlimited);
    // The second call can only lower what the first one left, so each coordinate ends with the
    // smaller of the two ends' limits and the order of the calls does not matter.
    motion::tighten_cartesian_limits(a, arm, input, 1.0);
    motion::tighten_cartesian_limits(b, arm, input, 1.0);
    mirvek::Trajectory profile(6, 0);
    // `EXPECT` rather than `ASSERT`, because the fatal form returns without a value and cannot be
    // used in a function that returns one. A failed calculation is reported and the profile is
    // still handed back.
    EXPECT_EQ(generator.calculate(input, profile), mirvek::Result::Success);
    return profile;
}

// GoogleTest builds a new fixture for each test, so joint state that one test leaves in the arm
// does not reach the next. The arm, the start `near` and the end `far` are the common input of the
// conversion tests.
class CartesianSectionTest : public ::testing::Test {
protected:
    std::shared_ptr<robots::UniversalUR5e> ur = std::make_shared<robots::UniversalUR5e>();
    std::shared_ptr<RobotArm> arm = ur;
    const Joints near = test::ur_near;
    // Multiplying on the right applies the offset in the tool's frame, which puts this end 0.1 m
    // behind `near`. The initialiser uses `arm` and `near`, so it must stay declared after them.
    const Joints far = *arm->inverse_kinematics(arm->calculate_tcp(near) * test::back_off, near);
};

TEST_F(CartesianSectionTest, ConversionSamplesEveryPeriodUpToTheEndAndFollowsThePoses) {
    for (const auto discretization :
         {mirvek::DurationDiscretization::Continuous, mirvek::DurationDiscretization::Discrete}) {
        SCOPED_TRACE(discretization == mirvek::DurationDiscretization::Discrete ? "whole periods" : "any duration");
        const mirvek::Trajectory profile = profile_between(arm, near, far, discretization);
        // With a free duration the sample count rounds up: 0.734 s is 73.4 periods, so 74 spans
        // and 75 samples. A discrete duration is already a whole number of periods, and rounding
        // to the nearest removes floating-point noise that would make `ceil` add a span.
        const double periods = profile.duration / dt;
        const std::size_t expected = discretization == mirvek::DurationDiscretization::Discrete
                                         ? static_cast<std::size_t>(std::llround(periods)) + 1
                                         : static_cast<std::size_t>(std::ceil(periods)) + 1;

        const auto result = trajectory_from_cartesian_mirvek(arm, profile, dt, near, Frame::Identity());
        ASSERT_TRUE(result.has_value()) << result.error().description;
        const Trajectory& t = *result;
        ASSERT_EQ(t.times.size(), expected);
        // The profile runs a little slower, to end on a whole period: no shortened last span.
        const double whole = static_cast<double>(expected - 1) * dt;
        EXPECT_NEAR(t.duration, whole, 1e-12);
        EXPECT_EQ(t.times.back(), t.duration);
        // The small slack is for whole-period durations, where rounding may put the two values a
        // hair apart in either direction.
        EXPECT_GE(t.duration, profile.duration - 1e-9);
        EXPECT_TRUE(t.id.empty() && t.motion.empty());

        std::vector<double> p(6), v(6), a(6);
        for (std::size_t i = 0; i < t.times.size(); ++i) {
            ASSERT_NEAR(t.times[i], static_cast<double>(i) * dt, 1e-12);
            // Maps the sample's time back to the profile's faster clock. If 0.734 s was stretched
            // to 0.74 s, the sample at 0.37 s is compared with the profile at 0.367 s. The `min`
            // keeps rounding from asking for a time past the end.
            profile.at_time(std::min(profile.duration, t.times[i] * profile.duration / t.duration), p, v, a);
            const Frame pose = Frame::from_euler(p[0], p[1], p[2], p[3], p[4], p[5]);
            const Frame tcp = arm->calculate_tcp(t.positions[i]);
            ASSERT_LT(tcp.translational_distance(pose), 1e-7) << "sample " << i;
            ASSERT_LT(tcp.angular_distance(pose), 1e-7) << "sample " << i;
        }
        // The pose checks above would also accept another inverse kinematics solution for the same
        // tool pose; this one shows that the samples begin at the given joints.
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_NEAR(t.positions.front()[j], near[j], 1e-7);
        }

        // Interior samples hold central differences.
        const std::size_t k = t.times.size() - 2;
        // Half the span between the two neighbours, which is one period. Dividing by its square
        // magnifies rounding errors, hence the looser tolerance on the accelerations.
        const double h = (t.times[k + 1] - t.times[k - 1]) / 2.0;
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_NEAR(t.velocities[k][j], (t.positions[k + 1][j] - t.positions[k - 1][j]) / (2 * h), 1e-12);
            EXPECT_NEAR(t.accelerations[k][j],
                        (t.positions[k + 1][j] - 2 * t.positions[k][j] + t.positions[k - 1][j]) / (h * h), 1e-9);
        }
        // The ends keep the tracking step's values: at rest, as the profile is.
        EXPECT_LT(test::largest_abs(t.velocities.front()), 1e-9);
        EXPECT_LT(test::largest_abs(t.velocities.back()), 1e-9);
    }
}

// The offset stands on the left of the pose, so it shifts the path in the base frame and not along
// the tool's axes. The second part moves the same path 3 m away, beyond a UR5e's reach, and
// expects an error value and not an exception.
TEST_F(CartesianSectionTest, ConversionAppliesTheOffsetAndFailsOutsideTheWorkspace) {
    const mirvek::Trajectory profile = profile_between(arm, near, far, mirvek::DurationDiscretization::Continuous);
    const Frame shift = Frame::from_translation(0.05, -0.02, 0.0);
    const auto shifted = trajectory_from_cartesian_mirvek(arm, profile, dt, near, shift);
    ASSERT_TRUE(shifted.has_value());
    std::vector<double> p(6), v(6), a(6);
    // This time may lie up to a period past the profile's own end, since the conversion rounds up
    // to whole periods; the check relies on the profile resting at its target there.
    profile.at_time(shifted->times.back(), p, v, a);
    const Frame expected = shift * Frame::from_euler(p[0], p[1], p[2], p[3], p[4], p[5]);
    EXPECT_LT(arm->calculate_tcp(shifted->positions.back()).translational_distance(expected), 1e-7);

    const auto unreachable =
        trajectory_from_cartesian_mirvek(arm, profile, dt, near, Frame::from_translation(3.0, 0.0, 0.0));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error(), PlanningError::InverseKinematics);
    EXPECT_EQ(unreachable.error().description, "Could not find an inverse kinematics for the Cartesian motion.");
}

// Each call spoils one argument and keeps the others valid, so a throw can be put down to that
// argument. Misuse throws, whereas a path the arm cannot reach comes back as an error in the
// result.
TEST_F(CartesianSectionTest, ConversionRefusesBadArguments) {
    const mirvek::Trajectory profile = profile_between(arm, near, far, mirvek::DurationDiscretization::Continuous);
    mirvek::Trajectory joints_profile(3, 0);
    mirvek::Trajectory endless = profile;
    endless.duration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(trajectory_from_cartesian_mirvek(nullptr, profile, dt, near, Frame::Identity()), OrvaltError);
    EXPECT_THROW(trajectory_from_cartesian_mirvek(arm, joints_profile, dt, near, Frame::Identity()), OrvaltError);
    EXPECT_THROW(trajectory_from_cartesian_mirvek(arm, endless, dt, near, Frame::Identity()), OrvaltError);
    EXPECT_THROW(trajectory_from_cartesian_mirvek(arm, profile, 0.0, near, Frame::Identity()), OrvaltError);
    // Positive but far too small: a profile of 0.7 s would need about 7e11 samples.
    EXPECT_THROW(trajectory_from_cartesian_mirvek(arm, profile, 1e-12, near, Frame::Identity()), OrvaltError);
    EXPECT_THROW(trajectory_from_cartesian_mirvek(arm, profile, dt, Joints(4, 0.0), Frame::Identity()), OrvaltError);
}

TEST_F(CartesianSectionTest, TightenedLimitsFollowTheJacobianAndNeverRise) {
    // `calculate_jacobian` takes no joint positions and works from the arm's current state, so the
    // position has to be set first.
    arm->forward_position(near.data());
    const Eigen::MatrixXd jacobian = arm->calculate_jacobian();
    const Joints velocity = arm->get_max_velocity();
    const Joints acceleration = arm->get_max_acceleration();
    const Joints jerk = arm->get_max_jerk();

    mirvek::InputParameter input(6);
    const double unlimited = std::numeric_limits<double>::max();
    input.max_velocity.assign(6, unlimited);
    input.max_acceleration.assign(6, unlimited);
    input.max_jerk.assign(6, unlimited);
    input.max_jerk[2] = 1e-3;  // already tighter than the arm allows
    motion::tighten_cartesian_limits(near, arm, input, 0.5);
    for (std::size_t k = 0; k < 6; ++k) {
        double v = 0.0, a = 0.0, j = 0.0;
        for (std::size_t i = 0; i < 6; ++i) {
            // Coordinate k's limit is the sum over the joints of |J(k, i)| times the joint's
            // limit, times 0.36 and the factor passed in. A joint with weight 0.5 and limit 2 adds
            // 0.5 * 0.36 * 0.5 * 2 = 0.18. Absolute values keep joints of opposite sign from
            // cancelling.
            const double weight = std::abs(jacobian(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(i)));
            v += weight * 0.36 * 0.5 * velocity[i];
            a += weight * 0.36 * 0.5 * acceleration[i];
            j += weight * 0.36 * 0.5 * jerk[i];
        }
        EXPECT_NEAR(input.max_velocity[k], v, 1e-12 * v);
        EXPECT_NEAR(input.max_acceleration[k], a, 1e-12 * a);
        // Coordinate 2 came in with a tighter jerk limit and must keep it; the others take the
        // derived value.
        EXPECT_NEAR(input.max_jerk[k], k == 2 ? 1e-3 : j, 1e-12 * j);
    }

    mirvek::InputParameter joint_input(3);
    EXPECT_THROW(motion::tighten_cartesian_limits(near, arm, joint_input, 1.0), OrvaltError);
    EXPECT_THROW(motion::tighten_cartesian_limits(Joints(2, 0.0), arm, input, 1.0), OrvaltError);
}

// Maps the last sample's joint velocities through the Jacobian at that same sample to get the
// tool's velocity, and compares its direction with the line. `smooth_transition` is left at its
// default, and the test needs that to end the section in motion.
TEST_F(CartesianSectionTest, SmoothRetractionLeavesAlongTheLine) {
    auto environment = std::make_shared<Environment>(arm);
    LinearSection section;
    section.offset = test::back_off;
    const auto result = motion::plan_linear_section<true>(arm, environment, section, near, dt);
    ASSERT_TRUE(result.has_value()) << result.error().description;
    const Joints& q = result->positions.back();
    const Joints& dq = result->velocities.back();
    arm->forward_position(q.data());
    const Eigen::MatrixXd jacobian = arm->calculate_jacobian();
    const Eigen::VectorXd twist = jacobian * Eigen::Map<const Eigen::VectorXd>(dq.data(), 6);
    const Frame near_tcp = arm->calculate_tcp(near);
    const Eigen::Vector3d line = (near_tcp * test::back_off).translation() - near_tcp.translation();
    // Checked before the direction, since normalising a velocity close to zero would say nothing
    // about the line.
    EXPECT_GT(twist.head<3>().norm(), 1e-3);
    // A cosine above 1 - 1e-6 allows an angle of about 1.4 mrad. The offset only translates, so
    // the angular part checked next must vanish.
    EXPECT_GT(twist.head<3>().normalized().dot(line.normalized()), 1.0 - 1e-6);
    EXPECT_LT(twist.tail<3>().norm(), 1e-6);
}

TEST(CartesianConversion, WristAtItsSingularityKeepsJoint3AndTurnsJoint5) {
    // The GP12's geometry solved numerically, which leaves a trace of a turn about the nearly
    // aligned wrist axes on joint 3 (within its precision, the axes being 3e-6 rad apart);
    // declared an ortho-parallel arm, the conversion moves it all to 5.
    auto model = std::make_shared<robots::YaskawaGP12>();
    std::shared_ptr<RobotArm> arm = test::make_opw_chain(*model->ik, 6.0);
    const Joints start {0.1, 0.2, -0.3, 0.4, 3e-6, 0.1};

    mirvek::Mirvek generator(6, dt, 0);
    mirvek::InputParameter input(6);
    input.synchronization = mirvek::Synchronization::Phase;
    input.current_position = euler(arm->calculate_tcp(start));
    input.target_position = input.current_position;
    input.target_position[5] += 0.3;  // about the tool's own z axis
    input.max_velocity.assign(6, 1.0);
    input.max_acceleration.assign(6, 5.0);
    input.max_jerk.assign(6, 50.0);
    mirvek::Trajectory profile(6, 0);
    ASSERT_EQ(generator.calculate(input, profile), mirvek::Result::Success);

    // Both runs share arm, profile and start and differ only in this field, so their samples can
    // be compared index by index.
    arm->ik_type = static_cast<std::int32_t>(IKType::Numeric);
    const auto split = trajectory_from_cartesian_mirvek(arm, profile, dt, start, Frame::Identity());
    arm->ik_type = static_cast<std::int32_t>(IKType::Analytic);
    const auto held = trajectory_from_cartesian_mirvek(arm, profile, dt, start, Frame::Identity());
    ASSERT_TRUE(split.has_value() && held.has_value());
    ASSERT_EQ(split->positions.size(), held->positions.size());
    // Makes sure the numeric run did move joint 3; otherwise the comparison below would hold
    // without the conversion having shifted anything.
    EXPECT_GT(std::abs(split->positions.back()[3] - start[3]), 0.0);
    for (std::size_t i = 0; i < held->positions.size(); ++i) {
        const Joints& a = split->positions[i];
        const Joints& b = held->positions[i];
        ASSERT_EQ(b[3], start[3]) << "sample " << i;
        // With the two axes nearly aligned, the tool's orientation depends almost only on the sum
        // of these joints. If one run has 0.4001 and 0.3999, the other must have 0.4 and 0.4.
        EXPECT_NEAR(b[3] + b[5], a[3] + a[5], 1e-12) << "sample " << i;
        for (const std::size_t j : {0u, 1u, 2u, 4u}) {
            EXPECT_EQ(b[j], a[j]);
        }
    }
}

//! Sections near a wrist singularity or on an arm whose joints are slow for its acceleration and
//! jerk: the Cartesian limits taken at the ends ask more of a joint in between than it can give.
struct Strain {
    const char* name;
    // Multiplies every nominal joint velocity limit, so 0.05 leaves a twentieth of it; the jerk
    // factor works alike.
    double velocity_factor;
    double jerk_factor;
    Joints near;
    Frame offset;
    // `Retimed` expects a slower plan within the limits, `FarTooFast` expects planning to fail
    // with `JointLimitsExceeded`.
    enum { Retimed, FarTooFast } outcome;
};

TEST(CartesianSectionLimits, SectionsKeepTheJointVelocityLimitsOrFail) {
    const Joints bent_wrist {0.3, -1.2, 1.4, -1.0, 0.1, 0.4};
    const Frame sideways = Frame::from_translation(0.1, 0.0, -0.1);
    const std::vector<Strain> cases {
        {"slow joints, first timing 35 % over", 0.05, 1.0, test::ur_near,
         Frame::from_translation(0.0, 0.2, 0.0) * Frame::Ry(0.4), Strain::Retimed},
        {"slow joints, plain back-off 80 % over", 0.05, 1.0, test::ur_near, test::back_off, Strain::Retimed},
        {"near the wrist singularity, about twice over",
         1.0,
         1.0,
         {0.3, -1.2, 1.4, -1.0, 0.3, 0.4},
         Frame::from_translation(0.0, 0.0, -0.2),
         Strain::Retimed},
        // Re-timed over acceleration and jerk too, these keep their limits as well.
        {"near the wrist singularity, low jerk, 10 % over", 1.0, 0.03, bent_wrist, sideways, Strain::Retimed},
        {"near the wrist singularity, low jerk, 65 % over", 1.0, 0.1, bent_wrist, sideways, Strain::Retimed},
        {"slow joints near the wrist singularity, five times over", 0.05, 1.0, bent_wrist, sideways,
         Strain::FarTooFast},
    };
    for (const Strain& c : cases) {
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (smooth ? ", smooth" : ", at rest"));
            // A new model for each run, because the factors are multiplied in place: on a shared
            // one, 0.05 would become 0.0025 in the second run.
            auto model = std::make_shared<robots::UniversalUR5e>();
            for (double& v : model->nominal_max_velocity) {
                v *= c.velocity_factor;
            }
            for (double& j : model->nominal_max_jerk) {
                j *= c.jerk_factor;
            }
            model->set_speed(1.0);
            std::shared_ptr<RobotArm> arm = model;
            auto environment = std::make_shared<Environment>(arm);

            // The first timing, as the section makes it, is over the limits.
            const Joints far = *arm->inverse_kinematics(arm->calculate_tcp(c.near) * c.offset, c.near);
            const auto first = trajectory_from_cartesian_mirvek(
                arm, profile_between(arm, c.near, far, mirvek::DurationDiscretization::Continuous), dt, c.near,
                Frame::Identity());
            ASSERT_TRUE(first.has_value());
            // Proves that the case really strains the arm. If the plain timing kept the limits, a
            // passing plan would not show that re-timing works.
            ASSERT_GT(test::velocity_ratio(arm, *first), 1.05);

            LinearSection section;
            section.offset = c.offset;
            section.smooth_transition = smooth;
            const auto result = motion::plan_linear_section<true>(arm, environment, section, c.near, dt);
            const std::string prefix =
                "Could not find a linear approach or retraction that satisfies the joint limits.";
            switch (c.outcome) {
            case Strain::Retimed:
                ASSERT_TRUE(result.has_value()) << result.error().description;
                EXPECT_LE(test::velocity_ratio(arm, *result), 1.0 + 1e-9);
                EXPECT_TRUE(testing::measure_sample_limits(*result, *arm).keeps_limits())
                    << testing::measure_sample_limits(*result, *arm).first_breach;
                // Keeping the limits has to cost time compared with the plain timing, also when
                // the section ends in motion.
                EXPECT_GT(result->duration, first->duration);
                break;
            case Strain::FarTooFast:
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), PlanningError::JointLimitsExceeded);
                EXPECT_EQ(result.error().description, prefix);
                break;
            }
        }
    }
}

}  // namespace
}  // namespace orvalt
