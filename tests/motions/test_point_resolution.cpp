/*
 * Checks how a start and a goal, each given as joints or as a Cartesian pose, become two joint
 * waypoints or a planning error. Most tests use a scripted arm with predictable inverse
 * kinematics: in these cases a pose at (x, y) is solved by the joints (x, y) or (-x, y), and one
 * at z = -1 by none. The arm records the reference of each solve and can be told which solves
 * count as restarted, while Validity stands in for the collision check. Together they show which
 * end is solved first, from which reference, and which solution is kept. The last test repeats the
 * joint start and Cartesian goal on a real six-axis model.
 */
#include <orvalt/motions/point_resolution.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_buffer.hpp"

#include <orvalt/core/log.hpp>
#include <orvalt/core/planning_error.hpp>

#include "motion_tests.hpp"
#include "scripted_arm.hpp"

using namespace orvalt;
using namespace orvalt::test;
using Vector = std::vector<double>;

namespace {

using Restarts = std::function<bool(const Frame&, const Vector&)>;

// Rejects every joint position with |q0| >= 10, naming the two obstacles.
struct Validity {
    Obstacle link {"link", Sphere(0.1f)};
    Obstacle wall {"wall", Sphere(0.1f)};
    int calls {0};
    // Keeps the robot handed to each call, so a test can check that the arm being planned for
    // reaches the validity function.
    std::vector<std::shared_ptr<Robot>> robots;

    // The returned function captures this object and hands out pointers to its two obstacles, so
    // the Validity has to outlive both the function and any detail it has filled in.
    PointImpl::ValidityFunction function() {
        return [this](const std::shared_ptr<Robot>& robot, const Vector& q, CollisionDetail& detail) {
            ++calls;
            robots.push_back(robot);
            // The absolute value rejects both solutions of a pose at x = 20, namely 20 and -20, so
            // the outcome does not depend on which one the solver picks. Poses at x = 2 or 3 pass
            // either way.
            if (std::abs(q[0]) < 10.0) {
                return true;
            }
            detail.link_obstacle = &link;
            detail.other_obstacle = &wall;
            return false;
        };
    }
};

CartesianWaypoint cartesian(double x, double y, double z, std::optional<Vector> reference = std::nullopt) {
    return CartesianWaypoint(at(x, y, z), reference);
}

// The reference from which a pose without one of its own is first solved, as the recorded
// references further down confirm.
const Vector mid_range {1.0, 1.0};

// Marks the first solve of a pose at x = 3 as restarted and leaves a later one, from the other
// end's joints, alone. The exact comparison with 3.0 works because the poses are built from that
// same literal.
bool restarts_from_mid_range_at_x3(const Frame& target, const Vector& reference) {
    return target.translation().x() == 3.0 && reference == mid_range;
}

// The reverse of the function above: the pose at x = 2 solves cleanly from the middle, and
// restarts when it is solved again from the joints found for the start.
bool restarts_off_mid_range_at_x2(const Frame& target, const Vector& reference) {
    return target.translation().x() == 2.0 && reference != mid_range;
}

// An empty start_out or goal_out means that this end is left unresolved. When one end fails, the
// end that was resolved is still expected in its output.
struct ResolutionCase {
    std::string name;
    Point start;
    Point goal;
    Restarts restarts;
    PlanningError expected;
    Vector start_out;
    Vector goal_out;
};

// Ends the message for a rejected start as well as for a rejected goal. The trailing space belongs
// to the expected text.
const char* const goal_collision = "is in collision e.g. due to obstacles 'link' and 'wall'. ";

// With one joint end, the other is solved near it, and smaller_first_joint then picks the negative
// solution: (3, 2, 0) becomes [-3, 2]. A start whose own reference works without a restart is
// taken as it is, giving [3, 2]. With two poses, each is first solved on its own, to [3, 2] and
// [2, 3]. If both are accepted, the goal is solved again near the start, to [-2, 3], unless that
// solve restarts, in which case [2, 3] stays. If the start's own solve restarted, the start is the
// one solved again, near the goal.
std::vector<ResolutionCase> resolution_cases() {
    const auto none = [](const Frame&, const Vector&) { return false; };
    const auto ok = PlanningError::Success;
    const auto ik = [](const std::string& message) {
        return PlanningError(PlanningError::InverseKinematics.code, message);
    };
    const auto hit = [](const std::string& head) {
        return PlanningError(PlanningError::Collision.code, head + std::string(goal_collision));
    };
    // Laid out by hand, a record to a few lines.
    // clang-format off
    return {
        {"joint ends", Vector {0.5, 0.5}, Waypoint({1.5, 2.5}), none, ok, {0.5, 0.5}, {1.5, 2.5}},
        {"goal solved from joint start", Vector {0.5, 0.5}, cartesian(3, 2, 0), none, ok, {0.5, 0.5}, {-3, 2}},
        {"goal without solution", Vector {0.5, 0.5}, cartesian(3, 2, -1), none,
         ik("Could not find an inverse kinematics for the goal pose."), {0.5, 0.5}, {}},
        {"goal rejected near start", Vector {0.5, 0.5}, cartesian(20, 2, 0), none, hit("Goal state at [-20, 2] "),
         {0.5, 0.5}, {}},
        {"start well defined by its reference", cartesian(3, 2, 0, Vector {2, 2}), Vector {1, 1}, none, ok, {3, 2},
         {1, 1}},
        {"start solved from joint goal", cartesian(3, 2, 0), Vector {1, 1}, none, ok, {-3, 2}, {1, 1}},
        {"start rejected near goal", cartesian(20, 2, 0), Vector {1, 1}, none, hit("Start state at [-20, 2] "), {},
         {1, 1}},
        {"start without solution", cartesian(3, 2, -1), Vector {1, 1}, none,
         ik("Could not find an inverse kinematics for the start pose."), {}, {1, 1}},
        {"start reference restarts", cartesian(3, 2, 0, mid_range), Vector {0.5, 0.5}, restarts_from_mid_range_at_x3,
         ok, {-3, 2}, {0.5, 0.5}},
        {"start reference rejected", cartesian(20, 2, 0, Vector {1, 1}), Vector {0.5, 0.5}, none,
         hit("Start state at [-20, 2] "), {}, {0.5, 0.5}},
        {"both valid, goal solved again", cartesian(3, 2, 0), cartesian(2, 3, 0), none, ok, {3, 2}, {-2, 3}},
        {"both valid, restarted start solved again", cartesian(3, 2, 0), cartesian(2, 3, 0),
         restarts_from_mid_range_at_x3, ok, {-3, 2}, {2, 3}},
        {"both valid, restarting solution not taken", cartesian(3, 2, 0), cartesian(2, 3, 0),
         restarts_off_mid_range_at_x2, ok, {3, 2}, {2, 3}},
        {"start valid, goal rejected", cartesian(3, 2, 0), cartesian(20, 2, 0), none,
         hit("Goal state at joint position [-20, 2] "), {3, 2}, {}},
        {"goal valid, start rejected", cartesian(20, 2, 0), cartesian(2, 3, 0), none, hit("Start state at [-20, 2] "),
         {}, {2, 3}},
        {"neither valid", cartesian(20, 2, 0), cartesian(2, 3, -1), none,
         ik("Could not find an inverse kinematics for both the start and goal pose."), {}, {}},
    };
    // clang-format on
}

TEST(PointResolution, DecisionTable) {
    for (const auto& c : resolution_cases()) {
        SCOPED_TRACE(c.name);
        // Arm, validity objects and outputs are new for each case: the arm collects references,
        // and the outputs must begin empty to show which end was left unset.
        auto arm = make_scripted_arm();
        arm->restarts = c.restarts;
        Validity start_valid;
        Validity goal_valid;
        Waypoint start_out;
        Waypoint goal_out;
        const PlanningError result =
            PointImpl::get_start_goal_waypoints(c.start, c.goal, start_out, goal_out, arm, smaller_first_joint,
                                                start_valid.function(), goal_valid.function());
        EXPECT_EQ(result.code, c.expected.code);
        EXPECT_EQ(result.description, c.expected.description);
        EXPECT_EQ(start_out.position, c.start_out);
        EXPECT_EQ(goal_out.position, c.goal_out);
    }
}

using test::LineBuffer;

TEST(PointResolution, ReferenceThatNeedsARestartIsReported) {
    auto arm = make_scripted_arm();
    // Matches the unrounded reference exactly. The warning prints it rounded, as [1.235, -2].
    arm->restarts = [](const Frame&, const Vector& reference) { return reference == Vector {1.23456, -2}; };
    LineBuffer buffer;
    std::ostream stream {&buffer};
    // The printer's stream and the log level are global, so both are saved here and put back
    // below. The stream is a local object, and the printer must not keep pointing at it once the
    // test returns.
    std::ostream* const saved_out = log::log_printer.out;
    const log::Level saved_level = log::level;
    log::log_printer.out = &stream;
    log::level = log::Level::Warn;
    Waypoint out;
    bool restarted = false;
    bool valid = false;
    const bool defined = get_point_if_well_defined(cartesian(3, 2, 0, Vector {1.23456, -2}), arm, out, restarted, valid,
                                                   [](const Vector&, CollisionDetail&) { return true; });
    // Lines queued by earlier tests may come first.
    const std::string expected = "\x1b[1;33m[orvalt.planner] Inverse kinematics was given a reference configuration "
                                 "[1.235, -2] which however leads to an invalid solution.\x1b[0m\n";
    // Log lines are queued, so the warning may be written after the call has returned. Restoring
    // the output before it arrives would send it to the old stream.
    const std::string text = buffer.wait_for(expected);
    log::level = saved_level;
    log::log_printer.out = saved_out;
    // The solution passes the validity function, yet the point does not count as well defined,
    // because reaching it took a restart.
    EXPECT_FALSE(defined);
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(valid);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(PointResolution, JointEndsNeedNoSolverNorValidity) {
    auto arm = make_scripted_arm();
    Validity valid;
    Waypoint start_out;
    Waypoint goal_out;
    const Waypoint moving({0.5, 0.5}, {0.1, 0.2}, {0.3, 0.4});
    EXPECT_EQ(PointImpl::get_start_goal_waypoints(moving, Vector {1, 1}, start_out, goal_out, arm, smaller_first_joint,
                                                  valid.function(), valid.function()),
              PlanningError::Success);
    // Joint ends are passed on without a collision check here. A waypoint keeps its velocity and
    // acceleration, while a plain joint vector gets zero velocity.
    EXPECT_EQ(valid.calls, 0);
    EXPECT_TRUE(arm->references->empty());
    EXPECT_EQ(start_out.velocity, moving.velocity);
    EXPECT_EQ(start_out.acceleration, moving.acceleration);
    EXPECT_EQ(goal_out.velocity, Vector({0, 0}));
}

TEST(PointResolution, BothEndsAreSolvedOnTheirOwnFirstThenTheGoalNearTheStart) {
    auto arm = make_scripted_arm();
    Validity valid;
    Waypoint start_out;
    Waypoint goal_out;
    // The Cartesian velocity frame takes no part: the output is at rest.
    CartesianWaypoint goal(at(2, 3, 0), at(1, 0, 0));
    PointImpl::get_start_goal_waypoints(cartesian(3, 2, 0), goal, start_out, goal_out, arm, smaller_first_joint,
                                        valid.function(), valid.function());
    // First each pose is solved from the middle, start and goal alike; then the goal is solved
    // once more from the start's solution [3, 2].
    EXPECT_EQ(*arm->references, (std::vector<Vector> {mid_range, mid_range, {3, 2}}));
    EXPECT_EQ(goal_out.velocity, Vector({0, 0}));
}

// A Cartesian end needs a single arm, so both a dual arm and a null robot are refused with the
// same message. A multi-robot point on one side alone is refused whichever side it is on. Each
// refusal comes back as a NotSupported error, not as an exception.
TEST(PointResolution, RefusesPointsTheRobotCannotTake) {
    auto left = make_scripted_arm("left");
    auto right = make_scripted_arm("right");
    auto dual = std::make_shared<robots::DualArm>(left, right);
    const MultiRobotPoint multi {{"left", Vector {1, 1}}};
    const std::string single_arm = "Cartesian waypoints are currently only supported for single arm robots.";
    const std::string both = "Multi-robot points are currently only supported when used for both start and goal.";
    struct Case {
        Point start;
        Point goal;
        std::shared_ptr<Robot> robot;
        std::string message;
    };
    // Laid out by hand, a record to a few lines.
    // clang-format off
    const std::vector<Case> cases {
        {cartesian(3, 2, 0), Vector {1, 1, 1, 1}, dual, single_arm},
        {Vector {1, 1}, cartesian(3, 2, 0), nullptr, single_arm},
        {multi, Vector {1, 1}, dual, both},
        {Vector {1, 1}, multi, dual, both},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Validity valid;
        Waypoint start_out;
        Waypoint goal_out;
        const auto result = PointImpl::get_start_goal_waypoints(
            c.start, c.goal, start_out, goal_out, c.robot, smaller_first_joint, valid.function(), valid.function());
        EXPECT_EQ(result.code, PlanningError::NotSupported.code);
        EXPECT_EQ(result.description, c.message);
    }
}

TEST(PointResolution, RejectionWithoutNamedObstaclesStillReports) {
    auto arm = make_scripted_arm();
    // Rejects without filling in the detail, so the message has to fall back to 'unknown' for both
    // obstacles.
    const PointImpl::ValidityFunction reject = [](const std::shared_ptr<Robot>&, const Vector&, CollisionDetail&) {
        return false;
    };
    Waypoint start_out;
    Waypoint goal_out;
    const auto result = PointImpl::get_start_goal_waypoints(Vector {1, 1}, cartesian(3, 2, 0), start_out, goal_out, arm,
                                                            smaller_first_joint, reject, reject);
    EXPECT_EQ(result.description,
              "Goal state at [-3, 2] is in collision e.g. due to obstacles 'unknown' and 'unknown'. ");
}

TEST(PointResolution, EmptyFunctionsFailWhenFirstNeeded) {
    auto arm = make_scripted_arm();
    Waypoint start_out;
    Waypoint goal_out;
    // The empty functions do no harm between two joint ends, as none of them is called. A
    // Cartesian goal needs them, and calling an empty std::function throws std::bad_function_call.
    EXPECT_EQ(PointImpl::get_start_goal_waypoints(Vector {1, 1}, Vector {2, 2}, start_out, goal_out, arm, {}, {}, {}),
              PlanningError::Success);
    EXPECT_THROW(
        PointImpl::get_start_goal_waypoints(Vector {1, 1}, cartesian(3, 2, 0), start_out, goal_out, arm, {}, {}, {}),
        std::bad_function_call);
}

TEST(PointResolution, UniversalArmGoalIsSolvedNearTheStart) {
    auto arm = RobotArm::from_model("universal_ur10e");
    const Vector start {0.3, -1.2, 1.4, -0.5, 1.1, 0.2};
    const Vector target {0.4, -1.1, 1.3, -0.6, 1.2, 0.3};
    // Computing the pose from known joints guarantees that a solution exists. The start is 0.1
    // away from the target in each joint, so among the arm's several solutions for this pose the
    // nearest one should be the target itself.
    const CartesianWaypoint goal(arm->calculate_tcp(target));
    const auto euclidean = [](const std::shared_ptr<RobotArm>&, const Vector& a, const Vector& b) {
        return kinematics::default_distance(a, b);
    };
    Validity valid;
    Waypoint start_out;
    Waypoint goal_out;
    ASSERT_EQ(PointImpl::get_start_goal_waypoints(start, goal, start_out, goal_out, arm, euclidean, valid.function(),
                                                  valid.function()),
              PlanningError::Success);
    // Has to stop the test on a mismatch, since the loop indexes the goal by the target's size.
    ASSERT_EQ(goal_out.position.size(), target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        EXPECT_NEAR(goal_out.position[i], target[i], 1e-6);
    }
    EXPECT_GT(valid.calls, 0);
    EXPECT_EQ(valid.robots.front(), arm);
}

}  // namespace
