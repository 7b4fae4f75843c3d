/*
 * Checks a Motion apart from its JSON form: its default values, the robot it holds, what its
 * inequality compares and when is_within looks at the goal. Two tests rely on the arm being an
 * object with a state: one moves the caller's arm to show that the motion's clone stays put, the
 * other reads the arm's TCP to tell whether the goal was evaluated.
 */
#include <orvalt/motions/motion.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/robots/robot.hpp>

using namespace orvalt;
using Vector = std::vector<double>;

namespace {

TEST(Motion, Defaults) {
    const Motion motion(Vector {1, 2}, Region({0, 0}, {1, 1}));
    EXPECT_EQ(motion.name, "");
    EXPECT_EQ(motion.robot, nullptr);
    EXPECT_EQ(motion.caller_robot, nullptr);
    EXPECT_FALSE(motion.ignore_collisions);
    EXPECT_TRUE(motion.waypoints.empty());
    EXPECT_FALSE(motion.linear_retraction);
    EXPECT_FALSE(motion.linear_approach);
    EXPECT_EQ(motion.path_length_loss_weight, 0.1);
    EXPECT_EQ(motion.orientation_loss_weight, 0.0);
    EXPECT_EQ(motion.orientation_target, (std::array<double, 3> {0, 0, 1}));
    EXPECT_FALSE(motion.cartesian_tcp_speed_cutoff);
    EXPECT_FALSE(motion.initial_waypoints);
    EXPECT_TRUE(std::holds_alternative<Region>(motion.goal));

    // The JSON reader falls back to these same defaults for keys a section lacks, so the two have
    // to change together.
    const LinearSection section;
    EXPECT_EQ(section.speed, 1.0);
    EXPECT_EQ(section.approximation, LinearSection::Approximation::Never);
    EXPECT_TRUE(section.smooth_transition);
    EXPECT_TRUE(section.offset.isApprox(Frame::Identity()));
}

TEST(Motion, PlansWithACloneAndKeepsTheCallersRobot) {
    auto arm = RobotArm::from_model("universal_ur10e");
    const Motion motion("pick", arm, Vector(6, 0.0), Vector(6, 0.5));
    EXPECT_EQ(motion.name, "pick");
    ASSERT_NE(motion.robot, nullptr);
    EXPECT_NE(motion.robot, arm);
    EXPECT_EQ(motion.caller_robot, arm);
    // Taken before the move. If the motion shared the caller's arm, its robot would report 0.7 for
    // the joints below.
    const Vector before = arm->position;
    arm->position = Vector(6, 0.7);
    EXPECT_EQ(motion.robot->get_position(), before);

    const Motion copy = motion;
    EXPECT_EQ(copy.robot, motion.robot);
    EXPECT_EQ(copy.caller_robot, motion.caller_robot);

    const Motion without("place", nullptr, Vector {1}, Vector {2});
    EXPECT_EQ(without.robot, nullptr);
    EXPECT_EQ(without.caller_robot, nullptr);
}

TEST(Motion, InequalityLooksAtNamePointsSectionPresenceAndWeights) {
    const Motion base("m", nullptr, Vector {1, 2}, Region({0, 0}, {1, 1}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::function<void(Motion&)> change;
        bool different;
    };
    const std::vector<Case> cases {
        {"nothing", [](Motion&) {}, false},
        {"name", [](Motion& m) { m.name = "M"; }, true},
        {"start within tolerance",
         [](Motion& m) {
             // A joint value off by 1e-8 still counts as equal, while the next row's 3 instead of
             // 2 does not.
             m.start = Vector {1, 2 + 1e-8};
         },
         false},
        {"start",
         [](Motion& m) {
             m.start = Vector {1, 3};
         },
         true},
        {"start kind",
         [](Motion& m) {
             // Same numbers held as another kind of point, which is enough to differ.
             m.start = Waypoint({1, 2});
         },
         true},
        {"goal bounds",
         [](Motion& m) {
             m.goal = Region({0, 0}, {1, 2});
         },
         true},
        {"retraction present", [](Motion& m) { m.linear_retraction = LinearSection {}; }, true},
        {"approach present", [](Motion& m) { m.linear_approach = LinearSection {}; }, true},
        {"path length weight", [](Motion& m) { m.path_length_loss_weight = 0.2; }, true},
        {"orientation weight", [](Motion& m) { m.orientation_loss_weight = 1.0; }, true},
        {"ignored fields",
         [](Motion& m) {
             // Six fields change at once, and the motions must still be equal. Whoever needs to
             // notice a change in one of them cannot rely on !=.
             m.ignore_collisions = true;
             m.waypoints = {Vector {1}};
             m.orientation_target = {1, 0, 0};
             m.cartesian_tcp_speed_cutoff = 0.1;
             m.initial_waypoints = std::vector<Point> {};
             m.robot = RobotArm::from_model("universal_ur10e");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Motion other = base;
        c.change(other);
        EXPECT_EQ(base != other, c.different);
        // The rows that add a section need both directions: once the section is only on the left,
        // once only on the right.
        EXPECT_EQ(other != base, c.different);
    }

    Motion a = base;
    Motion b = base;
    a.linear_retraction = LinearSection {Frame::from_translation(0, 0, 0.1)};
    b.linear_retraction = LinearSection {Frame::from_translation(0, 0, 0.5)};
    EXPECT_FALSE(a != b);  // section contents take no part
    a.path_length_loss_weight = nan;
    b.path_length_loss_weight = nan;
    // The weights are compared without a case for NaN, so two motions that both hold it differ.
    EXPECT_TRUE(a != b);
}

TEST(Motion, IsWithinChecksTheGoalOnlyWhenTheStartMatches) {
    auto arm = RobotArm::from_model("universal_ur10e");
    const Vector q0(6, 0.1);
    const Vector q1(6, 0.4);
    // The goal pose is computed from q1, so q1 reaches it by construction.
    const Frame tcp1 = arm->calculate_tcp(q1);
    const Motion motion("m", nullptr, Region(Vector(6, 0.0), Vector(6, 0.2)), CartesianWaypoint(tcp1));

    EXPECT_TRUE(motion.is_within(arm, Waypoint(q0), Waypoint(q1)));
    // The start is fine, as 0.1 lies within 0 to 0.2, but q0 does not bring the TCP to the goal
    // pose.
    EXPECT_FALSE(motion.is_within(arm, Waypoint(q0), Waypoint(q0)));

    // A start outside leaves the arm where it was: the goal is not evaluated.
    const Frame tcp0 = arm->calculate_tcp(q0);
    // 0.5 lies outside 0 to 0.2. Had the goal been evaluated all the same, the arm would now stand
    // at q1 and the next check would fail.
    EXPECT_FALSE(motion.is_within(arm, Waypoint(Vector(6, 0.5)), Waypoint(q1)));
    EXPECT_TRUE(arm->tcp_position().isApprox(tcp0));
}

}  // namespace
