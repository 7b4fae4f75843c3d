/*
 * Plans linear retractions and approaches of a UR5e, by the Cartesian and the joint-space method,
 * and checks the sampled trajectories, the errors returned and the check on braking. A section
 * joins a near end, given as joint positions, to a far end, the near tool pose times an offset. A
 * retraction starts at the near end and an approach stops there, so the near end is at rest and a
 * smooth section carries its speed at the far one. The fixture builds a new arm and environment
 * for each test, so an obstacle added in one test does not reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/sections/speed_limit.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "section_checks.hpp"

namespace orvalt {
namespace {

using motion::plan_linear_section;
using Joints = std::vector<double>;
using Approximation = LinearSection::Approximation;

using test::dt;

struct Case {
    Approximation approximation;
    bool retraction;
    bool smooth;
};

// Text for SCOPED_TRACE, so that a failure inside the nested loops names its combination. Any
// approximation other than Always is printed as Cartesian.
std::string describe(const Case& c) {
    return std::string(c.approximation == Approximation::Always ? "joint-space" : "Cartesian") +
           (c.retraction ? " retraction" : " approach") + (c.smooth ? ", smooth" : ", at rest");
}

// The direction is a template argument of the planner, so a flag known only at run time has to
// choose between two instantiations. `near` is the start of a retraction but the goal of an
// approach.
std::expected<Trajectory, PlanningError> plan(bool retraction, const std::shared_ptr<RobotArm>& arm,
                                              const std::shared_ptr<Environment>& environment,
                                              const LinearSection& section, const Joints& near) {
    return retraction ? plan_linear_section<true>(arm, environment, section, near, dt)
                      : plan_linear_section<false>(arm, environment, section, near, dt);
}

class LinearSectionTest : public ::testing::Test {
protected:
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR5e>();
    // Must stay declared after `arm`: members are initialised in declaration order, and the
    // environment is built from the arm.
    std::shared_ptr<Environment> environment = std::make_shared<Environment>(arm);
    const Joints near = test::ur_near;

    // Leaves the speed at its default; tests that need another one set it on the returned copy.
    LinearSection section(Approximation approximation, bool smooth, const Frame& offset = test::back_off) const {
        LinearSection s;
        s.offset = offset;
        s.approximation = approximation;
        s.smooth_transition = smooth;
        return s;
    }
};

TEST_F(LinearSectionTest, ToolRunsStraightBetweenTheEndsWithinJointLimits) {
    const Frame near_tcp = arm->calculate_tcp(near);
    // Multiplying on the right applies the offset along the tool's own axes at the near end, not
    // along those of the base.
    const Frame far_tcp = near_tcp * test::back_off;
    for (const Approximation approximation : {Approximation::Never, Approximation::Always}) {
        for (const bool retraction : {true, false}) {
            for (const bool smooth : {false, true}) {
                const Case c {approximation, retraction, smooth};
                SCOPED_TRACE(describe(c));
                const auto result = plan(retraction, arm, environment, section(approximation, smooth), near);
                // An ASSERT leaves the whole test, remaining combinations included, which is
                // needed here because the next line dereferences the result.
                ASSERT_TRUE(result.has_value()) << result.error().description;
                const Trajectory& t = *result;
                // With more than two samples there is at least one between the ends, so the
                // distance from the line is also measured along the way.
                ASSERT_GT(t.times.size(), 2u);
                EXPECT_TRUE(t.id.empty());
                EXPECT_TRUE(t.motion.empty());
                EXPECT_EQ(t.degrees_of_freedom, 6u);
                EXPECT_DOUBLE_EQ(t.times.front(), 0.0);
                EXPECT_DOUBLE_EQ(t.times.back(), t.duration);

                const Frame first = arm->calculate_tcp(t.positions.front());
                const Frame last = arm->calculate_tcp(t.positions.back());
                // The same two poses serve both directions: a retraction runs from near to far, an
                // approach from far to near.
                const Frame& start = retraction ? near_tcp : far_tcp;
                const Frame& end = retraction ? far_tcp : near_tcp;
                EXPECT_LT(first.translational_distance(start), 1e-6);
                EXPECT_LT(last.translational_distance(end), 1e-6);
                EXPECT_LT(last.angular_distance(end), 1e-6);

                // The Cartesian method follows the line to the solver's precision. The joint-space one
                // is straight in joint space only: millimetres off over these ten centimetres, and
                // more when its joining speed along the last joint direction bends the profile.
                const double tolerance = approximation == Approximation::Never ? 1e-6 : (smooth ? 2e-2 : 4e-3);
                EXPECT_LT(test::largest_distance_from_line(arm, t, near_tcp, far_tcp), tolerance);
                EXPECT_LE(test::velocity_ratio(arm, t), 1.0 + 1e-9);

                // The joining sample is the one at the far end: the last of a retraction, the
                // first of an approach. The resting one is at the near end and has to stand still
                // even in a smooth section.
                const Joints& joining = retraction ? t.velocities.back() : t.velocities.front();
                const Joints& resting = retraction ? t.velocities.front() : t.velocities.back();
                EXPECT_LT(test::largest_abs(resting), 1e-9);
                if (smooth) {
                    // The wide gap between 1e-3 here and 1e-9 below keeps a speed really handed on
                    // apart from mere rounding.
                    EXPECT_GT(test::largest_abs(joining), 1e-3);
                } else {
                    EXPECT_LT(test::largest_abs(joining), 1e-9);
                }
            }
        }
    }
}

// With an identity offset both ends coincide and there is no line to follow. The planner must
// still succeed, with a single sample at the given joints and zero duration, even when a smooth
// transition is asked for.
TEST_F(LinearSectionTest, IdentityOffsetGivesOneSampleAtTimeZero) {
    for (const Approximation approximation : {Approximation::Never, Approximation::Always}) {
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(describe({approximation, true, smooth}));
            const auto result = plan(true, arm, environment, section(approximation, smooth, Frame::Identity()), near);
            ASSERT_TRUE(result.has_value()) << result.error().description;
            ASSERT_EQ(result->times.size(), 1u);
            EXPECT_EQ(result->times[0], 0.0);
            EXPECT_EQ(result->duration, 0.0);
            for (std::size_t j = 0; j < 6; ++j) {
                EXPECT_NEAR(result->positions[0][j], near[j], 1e-9);
            }
        }
    }
}

TEST_F(LinearSectionTest, SmoothJointSpaceEndSpeedFollowsTheSectionBelowItsLimit) {
    for (const bool retraction : {true, false}) {
        SCOPED_TRACE(retraction ? "retraction" : "approach");
        LinearSection s = section(Approximation::Always, true);
        s.speed = 0.5;
        const auto result = plan(retraction, arm, environment, s, near);
        ASSERT_TRUE(result.has_value()) << result.error().description;
        const Trajectory& t = *result;
        const std::size_t n = t.times.size();
        // The joining velocity points along the section's joint direction at its far end ...
        const Joints& v = retraction ? t.velocities[n - 1] : t.velocities[0];
        // Both differences take the later sample first, so the step points the way the section
        // moves. A cosine above 0.999 allows about 2.6 degrees between step and velocity, and a
        // speed pointing backwards would fail.
        const Joints step = retraction ? test::difference(t.positions[n - 1], t.positions[n - 2])
                                       : test::difference(t.positions[1], t.positions[0]);
        EXPECT_GT(test::cosine(v, step), 0.999);
        // ... and stays within 95 % of the scaled limit in its fastest joint.
        const Joints limit = arm->get_max_velocity();
        // The largest share that any joint uses of its scaled limit. With a limit of 3 rad/s and a
        // speed of 0.5, a joint at 1.2 rad/s uses 1.2 / 1.5 = 0.8. A share of zero would mean that
        // the section came to rest.
        double usage = 0.0;
        for (std::size_t j = 0; j < 6; ++j) {
            usage = std::max(usage, std::abs(v[j]) / (s.speed * limit[j]));
        }
        EXPECT_GT(usage, 0.0);
        EXPECT_LE(usage, 0.95 + 1e-9);
    }
}

// The section starts and ends at rest, so part of its time goes into speeding up and slowing down,
// and half the speed need not double the duration. The test asks for a fifth more: 0.5 s at full
// speed must become over 0.6 s.
TEST_F(LinearSectionTest, HalfSpeedLengthensTheJointSpaceSection) {
    LinearSection s = section(Approximation::Always, false);
    const auto full = plan(true, arm, environment, s, near);
    s.speed = 0.5;
    const auto half = plan(true, arm, environment, s, near);
    ASSERT_TRUE(full && half);
    EXPECT_GT(half->duration, 1.2 * full->duration);
}

TEST_F(LinearSectionTest, FailuresAreReturnedWithTheirMessages) {
    // The same text is expected from both methods, although it speaks of a Cartesian
    // sub-trajectory.
    const std::string internal = "Could not find any linear Cartesian sub-trajectory.";
    for (const Approximation approximation : {Approximation::Never, Approximation::Always}) {
        // A speed of zero or below comes back as an error value, not as an exception, unlike the
        // bad arguments in the next test.
        for (const double speed : {0.0, -1.0}) {
            SCOPED_TRACE(describe({approximation, true, true}) + " at speed " + std::to_string(speed));
            LinearSection s = section(approximation, true);
            s.speed = speed;
            const auto result = plan(true, arm, environment, s, near);
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), PlanningError::Internal);
            EXPECT_EQ(result.error().description, internal);
        }
    }

    // Five metres is far beyond the reach of a UR5e, so the far end has no joint solution. The
    // message depends on the direction: a retraction names the start point, an approach the goal
    // point.
    const Frame too_far = Frame::from_translation(0, 0, -5.0);
    const auto retraction = plan(true, arm, environment, section(Approximation::Never, true, too_far), near);
    ASSERT_FALSE(retraction.has_value());
    EXPECT_EQ(retraction.error(), PlanningError::InverseKinematics);
    EXPECT_EQ(retraction.error().description,
              "Could not find an inverse kinematics for the linear retraction from the start point.");
    const auto approach = plan(false, arm, environment, section(Approximation::Always, true, too_far), near);
    ASSERT_FALSE(approach.has_value());
    EXPECT_EQ(approach.error(), PlanningError::InverseKinematics);
    EXPECT_EQ(approach.error().description,
              "Could not find an inverse kinematics for the linear approach to the goal point.");
}

TEST_F(LinearSectionTest, BadArgumentsAreRefusedByName) {
    const LinearSection s = section(Approximation::Never, true);
    EXPECT_THROW(plan_linear_section<true>(nullptr, environment, s, near, dt), OrvaltError);
    EXPECT_THROW(plan_linear_section<true>(arm, nullptr, s, near, dt), OrvaltError);
    // Five joint values for a six-axis arm.
    EXPECT_THROW(plan_linear_section<true>(arm, environment, s, Joints(5, 0.0), dt), OrvaltError);
    Joints not_finite = near;
    not_finite[2] = std::nan("");
    EXPECT_THROW(plan_linear_section<true>(arm, environment, s, not_finite, dt), OrvaltError);
    // NaN needs its own case because every ordered comparison with it is false: a test such as
    // `period <= 0` alone would let it through.
    for (const double period : {0.0, -0.01, std::nan("")}) {
        // Caught by hand instead of with EXPECT_THROW so that the message can be searched for the
        // argument's name.
        try {
            (void)plan_linear_section<false>(arm, environment, s, near, period);
            ADD_FAILURE() << "period " << period << " accepted";
        } catch (const OrvaltError& error) {
            EXPECT_NE(std::string(error.what()).find("control period"), std::string::npos) << error.what();
        }
    }
}

TEST_F(LinearSectionTest, BrakingCheckSeesObstaclesAlongTheStop) {
    // With zero velocity and acceleration there is nothing to brake, so this waypoint stands for
    // the arm's position alone.
    Waypoint resting(near, Joints(6, 0.0), Joints(6, 0.0));
    EXPECT_TRUE(motion::is_stop_trajectory_collision_free(arm, environment, resting, dt));

    // Joint 0 swinging fast towards a wall that the arm at rest stays clear of.
    Waypoint swinging = resting;
    swinging.velocity[0] = arm->get_max_velocity()[0];
    // Shows that the stop is free before the wall exists, so the collision found further down can
    // only come from the wall.
    EXPECT_TRUE(motion::is_stop_trajectory_collision_free(arm, environment, swinging, dt));
    const Frame tcp = arm->calculate_tcp(near);
    const Eigen::Vector3d radial(tcp.translation().x(), tcp.translation().y(), 0.0);
    // Turns the tool's horizontal direction 0.35 rad about the base axis, the way joint 0 swings
    // at positive speed. For a tool 0.4 m from the axis, the wall then stands about 0.14 m ahead
    // along the arc.
    const Eigen::Vector3d ahead = Eigen::AngleAxisd(0.35, Eigen::Vector3d::UnitZ()) * radial;
    environment->add_obstacle(Box(0.05f, 0.05f, 2.0f), Frame::from_translation(ahead.x(), ahead.y(), 0.0));
    // The same position passes at rest and fails when swinging, so the difference is due to the
    // braking path and not to the pose.
    EXPECT_TRUE(motion::is_stop_trajectory_collision_free(arm, environment, resting, dt));
    EXPECT_FALSE(motion::is_stop_trajectory_collision_free(arm, environment, swinging, dt));

    // A waypoint with the wrong number of joints throws; returning false would look like a
    // collision.
    EXPECT_THROW(motion::is_stop_trajectory_collision_free(arm, environment, Waypoint(5), dt), OrvaltError);
}

TEST_F(LinearSectionTest, ObstacleBeyondTheFarEndSlowsTheSmoothRetraction) {
    const LinearSection s = section(Approximation::Always, true);
    const auto free = plan(true, arm, environment, s, near);
    ASSERT_TRUE(free.has_value());
    // Has to be taken before the plate is added below, as both plans use the same environment.
    const double free_speed = test::largest_abs(free->velocities.back());

    // A plate just past the far end along the retraction: braking from full speed would hit it.
    const Frame far_tcp = arm->calculate_tcp(near) * test::back_off;
    // Placed 3 cm beyond the far end, along the tool's z axis, so that the section itself can
    // still be planned and only the speed at its end has to give way.
    environment->add_obstacle(Box(0.3f, 0.3f, 0.01f), far_tcp * Frame::from_translation(0, 0, -0.03));
    const auto blocked = plan(true, arm, environment, s, near);
    ASSERT_TRUE(blocked.has_value());
    // The comparison is strict, and a section that comes to rest at the far end meets it too.
    EXPECT_LT(test::largest_abs(blocked->velocities.back()), free_speed);
}

}  // namespace
}  // namespace orvalt
