// Trajectory checks: where the samples fall, what is remembered of a hit, and other robots that
// move along their own trajectories meanwhile.
//
// A slider whose link is a tiny sphere moves along x at constant speed, so that the first hit
// tells the time of the first sample inside an obstacle exactly.

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>

#include "scenes.hpp"

namespace orvalt::test {
namespace {

class TrajectoryCheck : public ::testing::Test {
protected:
    std::shared_ptr<CustomRobot> robot = make_slider(Obstacle(Sphere(1e-5f)));
    Collision collision;

    //! A thin wall across x from x0 to x1.
    std::shared_ptr<Obstacle> wall(double x0, double x1) {
        auto obstacle =
            std::make_shared<Obstacle>(Box(float(x1 - x0), 1.0f, 1.0f), Frame::from_translation((x0 + x1) / 2, 0, 0));
        collision.add_obstacle(obstacle);
        return obstacle;
    }

    //! The fraction of the duration at which the hit was recorded, or NaN when free.
    double first_hit(const mirvek::Trajectory& trajectory) {
        const auto count = collision.recent_collision_count;
        if (!collision.check_trajectory(robot, trajectory, {})) {
            return std::nan("");
        }
        EXPECT_EQ(collision.recent_collision_count, count + 1);
        return collision.recent_collision_fractions[count % 3];
    }

    void SetUp() override { collision.update_robot(robot); }
};

TEST_F(TrajectoryCheck, SamplesRunEvenlyFromStartToEnd) {
    struct Case {
        double duration;
        double wall_from, wall_to;
        double fraction;  // of the first sample inside the wall; NaN when every sample misses it
    };
    const Case cases[] = {
        {0.01, 0.004, 0.006, std::nan("")},                               // samples 0 and 0.01 only
        {0.01, 0.009, 0.011, 1.0},           {0.015, 0.007, 0.008, 0.5},  // 0, 0.0075, 0.015
        {1.0, 0.505, 0.5149, 0.51},                                       // 101 samples 0.01 apart
        {1.0, 0.5051, 0.5099, std::nan("")}, {0.0, -0.001, 0.001, 0.0},   // the single sample 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "duration " << c.duration << ", wall " << c.wall_from);
        auto obstacle = wall(c.wall_from, c.wall_to);
        const auto trajectory = line_trajectory(0.0, c.duration, c.duration);  // 1 m/s
        const double fraction = first_hit(trajectory);
        if (std::isnan(c.fraction)) {
            EXPECT_TRUE(std::isnan(fraction));
        } else {
            EXPECT_NEAR(fraction, c.fraction, 1e-12) << "never NaN, also for a duration of 0";
        }
        collision.remove_obstacle(obstacle);
        collision.update_robot(robot);
    }
}

TEST_F(TrajectoryCheck, RemembersTheLastThreeHits) {
    // The samples of this trajectory step over the wall; only a remembered time finds it.
    auto obstacle = wall(0.1003, 0.1007);
    const auto trajectory = line_trajectory(0.0, 1.005, 1.005);
    EXPECT_FALSE(collision.check_trajectory(robot, trajectory, {}));

    collision.recent_collision_fractions[0] = 0.1;
    collision.recent_collision_fractions[1] = 0.5;
    collision.recent_collision_fractions[2] = 0.9;
    collision.recent_collision_count = 3;
    EXPECT_TRUE(collision.check_trajectory(robot, trajectory, {})) << "0.1 T is tested first";
    EXPECT_EQ(collision.recent_collision_count, 3u) << "a re-tested hit is not recorded again";

    collision.recent_collision_count = 2;
    EXPECT_FALSE(collision.check_trajectory(robot, trajectory, {})) << "fewer than three hits are not re-tested";

    collision.recent_collision_count = 3;
    collision.update_robot(robot);
    EXPECT_EQ(collision.recent_collision_count, 0u);
    EXPECT_FALSE(collision.check_trajectory(robot, trajectory, {}));

    // The fourth hit goes to slot 0.
    collision.remove_obstacle(obstacle);
    wall(0.3, 0.31);
    collision.recent_collision_count = 3;
    collision.recent_collision_fractions[0] = 0.0;
    collision.recent_collision_fractions[1] = 0.0;
    collision.recent_collision_fractions[2] = 0.0;
    EXPECT_TRUE(collision.check_trajectory(robot, line_trajectory(0.0, 1.0, 1.0), {}));
    EXPECT_NEAR(collision.recent_collision_fractions[0], 0.3, 1e-12);
    EXPECT_EQ(collision.recent_collision_count, 4u);
}

TEST_F(TrajectoryCheck, MinimumDistanceOverTheWholeTrajectory) {
    auto obstacle = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(0.5, 0.2, 0));
    obstacle->safety_margin = 0.15f;
    collision.add_obstacle(obstacle);
    collision.enable_distance(true);
    float distance = 1.0f;
    EXPECT_TRUE(collision.check<true>(robot, line_trajectory(0.0, 1.0, 1.0), distance, {}));
    EXPECT_NEAR(distance, 0.1, 1e-4) << "closest at x = 0.5, 0.2 from the centre";
    EXPECT_EQ(collision.recent_collision_count, 0u) << "the minimum-distance form remembers nothing";

    distance = 1.0f;
    EXPECT_FALSE(collision.check<true>(robot, line_trajectory(2.0, 3.0, 1.0), distance, {}));
    EXPECT_EQ(distance, 1.0f);
}

// A caller that only asks whether the minimum stays above a distance gets the check's answer for
// it: the check ends at the first sample at or below it, and otherwise finds the whole minimum. It
// looks first where the latest distance checks were decided, which changes only where it ends.
TEST_F(TrajectoryCheck, DistanceAboveEndsAtTheFirstSampleAtOrBelowIt) {
    for (const auto& [x, y] : {std::pair {0.3, 0.22}, std::pair {0.7, 0.15}}) {  // 0.12, then 0.05 away
        auto obstacle = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(x, y, 0));
        obstacle->safety_margin = 0.15f;
        collision.add_obstacle(obstacle);
    }
    collision.enable_distance(true);
    const auto passing = line_trajectory(0.0, 1.0, 1.0);
    float distance = 1.0f;
    EXPECT_TRUE(collision.check_distance_above(robot, passing, distance, {}, 0.2f));
    EXPECT_LE(distance, 0.2f);
    EXPECT_GT(distance, 0.1f) << "ended near the first sphere, before the closer second one";

    float whole = 1.0f;
    ASSERT_TRUE(collision.check<true>(robot, passing, whole, {}));
    EXPECT_NEAR(whole, 0.05, 1e-4);

    distance = 1.0f;
    EXPECT_TRUE(collision.check_distance_above(robot, passing, distance, {}, 0.2f));
    EXPECT_EQ(distance, whole) << "ended at once where the whole check found its minimum";

    for (const float below : {0.01f, -std::numeric_limits<float>::infinity()}) {
        distance = 1.0f;
        EXPECT_TRUE(collision.check_distance_above(robot, passing, distance, {}, below));
        EXPECT_EQ(distance, whole) << below;
    }
    distance = 1.0f;
    EXPECT_FALSE(collision.check_distance_above(robot, line_trajectory(2.0, 3.0, 1.0), distance, {}, 0.2f));
    EXPECT_EQ(distance, 1.0f);
}

// A second slider on a parallel track crosses the first one's path; its trajectory is offset
// in time, and before its start and after its end it waits at its first and last position.
TEST_F(TrajectoryCheck, OtherRobotsMoveAlongTheirTrajectories) {
    auto other = make_slider(Obstacle(Sphere(0.1f)), {0, 1, 0}, Frame::from_translation(0.5, 0, 0));
    other->id = robot->id + 1;
    collision.update_robot(other);

    Trajectory crossing(1);
    crossing.duration = 1.0;
    crossing.times = {0.0, 1.0};
    crossing.positions = {{-1.0}, {1.0}};
    crossing.velocities = {{2.0}, {2.0}};
    crossing.accelerations = {{0.0}, {0.0}};
    const auto passing = line_trajectory(0.0, 1.0, 1.0);

    // The other robot passes y = 0 at its time 0.5, the checked one passes x = 0.5 at 0.5.
    EXPECT_TRUE(collision.check_trajectory(robot, passing, {{crossing, other, 0.0}}));
    EXPECT_FALSE(collision.check_trajectory(robot, passing, {{crossing, other, 0.3}}));
    EXPECT_FALSE(collision.check_trajectory(robot, passing, {{crossing, other, 10.0}})) << "waits at its end";
    crossing.positions = {{-1.0}, {0.0}};
    EXPECT_TRUE(collision.check_trajectory(robot, passing, {{crossing, other, 10.0}})) << "its end blocks the way";
}

TEST_F(TrajectoryCheck, MismatchedTrajectoriesAreRefused) {
    mirvek::Trajectory two_joints(2, 0);
    EXPECT_THROW(collision.check_trajectory(robot, two_joints, {}), OrvaltError);
    auto negative = line_trajectory(0.0, 1.0, 1.0);
    negative.duration = -1.0;
    EXPECT_THROW(collision.check_trajectory(robot, negative, {}), OrvaltError);
    Trajectory empty(1);
    EXPECT_THROW(collision.check_trajectory(robot, line_trajectory(0, 1, 1), {{empty, robot, 0.0}}), OrvaltError);
    collision.time_step = 0.0;
    EXPECT_THROW(collision.check_trajectory(robot, line_trajectory(0, 1, 1), {}), OrvaltError);
}

// A sample count beyond the stated maximum is refused before any sample: converting it would be
// undefined, and in practice skipped every sample and called a path through a wall free.
TEST_F(TrajectoryCheck, SampleCountsBeyondTheMaximumAreRefused) {
    wall(0.4, 0.6);
    float distance = FLT_MAX;
    struct Case {
        double time_step;
        double duration;
    };
    for (const Case c : {Case {1e-300, 1.0}, Case {0.01, 1e300}, Case {1e-9, 1e3}}) {
        SCOPED_TRACE(c.time_step);
        collision.time_step = c.time_step;
        const auto through = line_trajectory(0.0, 1.0, c.duration);
        try {
            collision.check_trajectory(robot, through, {});
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& e) {
            EXPECT_NE(e.message.find("takes more than 10000000 samples."), std::string::npos) << e.message;
        }
        EXPECT_THROW(collision.check<true>(robot, through, distance, {}), OrvaltError);
    }
    collision.time_step = 1e-5;  // a hundred thousand samples are still checked
    EXPECT_TRUE(collision.check_trajectory(robot, line_trajectory(0.0, 1.0, 1.0), {}));
}

// Another robot is posed from as many values as it has joints: rows shorter than that would be
// read past their end, whatever the trajectory claims as its degrees of freedom.
TEST_F(TrajectoryCheck, OtherRobotsRowsShorterThanTheirJointsAreRefused) {
    auto other = make_stack({Obstacle(Sphere(0.1f)), Obstacle(Sphere(0.1f))});
    other->name = "other";
    other->id = robot->id + 1;
    collision.update_robot(other);

    Trajectory short_rows(2);
    short_rows.duration = 1.0;
    short_rows.times = {0.0, 1.0};
    short_rows.positions = {{0.0, 0.0}, {0.5}};
    short_rows.velocities = short_rows.accelerations = {{0.0, 0.0}, {0.0, 0.0}};
    try {
        collision.check_trajectory(robot, line_trajectory(0, 1, 1), {{short_rows, other, 5.0}});
        ADD_FAILURE() << "no error";
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, "Row 1 of the positions of the dynamic robot 'other' has 1 values, but the robot has 2 "
                             "joints.");
    }
    short_rows.positions = {{0.0, 0.0}};
    EXPECT_THROW(collision.check_trajectory(robot, line_trajectory(0, 1, 1), {{short_rows, other, 0.0}}), OrvaltError)
        << "one row for two time stamps";
    short_rows.positions = {{0.0, 0.0}, {0.5, 0.5}};
    EXPECT_FALSE(collision.check_trajectory(robot, line_trajectory(2, 3, 1), {{short_rows, other, 0.0}}));
}

}  // namespace
}  // namespace orvalt::test
