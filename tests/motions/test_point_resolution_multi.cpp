/*
 * Checks how points are turned into joint waypoints for one arm and for a pair, using scripted
 * arms that log the reference given to their solver. A pose at(x, y) can resolve to a first joint
 * of x or -x, so the sign in a result shows which solution was picked. DualFixture supplies the
 * pair, a log for each arm and a validity check that notes the robot it was asked about. The tests
 * then compare outputs, logs and error texts.
 */
#include <orvalt/motions/point_resolution.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion_tests.hpp"
#include "scripted_arm.hpp"

using namespace orvalt;
using namespace orvalt::test;
using Vector = std::vector<double>;

namespace {

// The two arms stand at different positions, so a value in a combined waypoint can be traced to
// its arm. Left is passed to DualArm first, which puts its two joints before the right arm's two.
struct DualFixture {
    std::shared_ptr<ScriptedArm> left = make_scripted_arm("left");
    std::shared_ptr<ScriptedArm> right = make_scripted_arm("right");
    std::shared_ptr<robots::DualArm> dual;
    std::vector<std::shared_ptr<Robot>> checked;

    DualFixture() {
        left->references = std::make_shared<std::vector<Vector>>();
        right->references = std::make_shared<std::vector<Vector>>();
        left->position = {0.25, 0.75};
        right->position = {-0.5, 0.5};
        dual = std::make_shared<robots::DualArm>(left, right);
    }

    // The returned function captures this, so the fixture must outlive it. It rejects a first
    // joint of magnitude 10 or more: -3 passes and -20 fails.
    PointImpl::ValidityFunction validity() {
        return [this](const std::shared_ptr<Robot>& robot, const Vector& q, CollisionDetail&) {
            checked.push_back(robot);
            return std::abs(q[0]) < 10.0;
        };
    }
};

// Only the right arm is named, so the left keeps {0.25, 0.75} in both outputs. The goal pose could
// give 3 or -3, and smaller_first_joint selects -3.
TEST(MultiRobotResolution, MissingArmsStayAtTheirPositionAndArmsJoinLeftFirst) {
    DualFixture f;
    const MultiRobotPoint start {{"right", Vector {1, 2}}};
    const MultiRobotPoint goal {{"right", CartesianWaypoint(at(3, 2, 0))}};
    Waypoint start_out;
    Waypoint goal_out;
    ASSERT_EQ(PointImpl::get_start_goal_waypoints(start, goal, start_out, goal_out, f.dual, smaller_first_joint,
                                                  f.validity(), f.validity()),
              PlanningError::Success);
    EXPECT_EQ(start_out.position, Vector({0.25, 0.75, 1, 2}));
    EXPECT_EQ(goal_out.position, Vector({0.25, 0.75, -3, 2}));
    // The right arm's goal is solved near its own start and checked on that arm.
    EXPECT_EQ(f.right->references->back(), Vector({1, 2}));
    ASSERT_FALSE(f.checked.empty());
    EXPECT_EQ(f.checked.back(), f.right);
}

// The left goal resolves to first joint -20, which the validity check rejects. The right goal has
// no solution either, so the collision result shows that the left arm's failure is the one
// reported.
TEST(MultiRobotResolution, FirstFailingArmEndsTheResolution) {
    DualFixture f;
    const MultiRobotPoint start {{"left", Vector {1, 2}}, {"right", Vector {1, 2}}};
    const MultiRobotPoint goal {{"left", CartesianWaypoint(at(20, 2, 0))}, {"right", CartesianWaypoint(at(3, 2, -1))}};
    Waypoint start_out;
    Waypoint goal_out;
    const auto result = PointImpl::get_start_goal_waypoints(start, goal, start_out, goal_out, f.dual,
                                                            smaller_first_joint, f.validity(), f.validity());
    EXPECT_EQ(result.code, PlanningError::Collision.code);
    EXPECT_EQ(result.description,
              "Goal state at [-20, 2] is in collision e.g. due to obstacles 'unknown' and 'unknown'. ");
    EXPECT_TRUE(start_out.position.empty());
    // Joint starts need no solver, so an empty log means the right goal was never attempted.
    EXPECT_TRUE(f.right->references->empty());
}

TEST(MultiRobotResolution, MisuseIsRefusedClearly) {
    DualFixture f;
    const MultiRobotPoint point {{"left", Vector {1, 2}}};
    Waypoint filled({1.0});
    Waypoint empty;
    EXPECT_EQ(orvalt_message([&] {
                  PointImpl::get_start_goal_waypoints(point, point, filled, empty, f.dual, smaller_first_joint,
                                                      f.validity(), f.validity());
              }),
              "point: The start waypoint of a multi-robot point must start empty, but holds 1 joints.");
    EXPECT_EQ(orvalt_message([&] {
                  PointImpl::get_start_goal_waypoints(point, point, empty, empty, nullptr, smaller_first_joint,
                                                      f.validity(), f.validity());
              }),
              "point: A multi-robot point needs a robot to be resolved.");
}

// One output is reused throughout, so each check sees the last successful write: {3, 2} is still
// there after the two failures at the end.
TEST(WaypointInJointSpace, SingleArmKinds) {
    auto arm = make_scripted_arm();
    Waypoint out;
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(Vector {1, 2}, arm, {}, out));
    EXPECT_EQ(out.position, Vector({1, 2}));
    EXPECT_EQ(out.velocity, Vector({0, 0}));

    const Waypoint moving({1, 2}, {3, 4}, {5, 6});
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(moving, arm, {}, out));
    EXPECT_EQ(out.acceleration, moving.acceleration);

    // Its own reference wins over the given one.
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(CartesianWaypoint(at(3, 2), Vector {-2, 0}), arm, {2, 0}, out));
    EXPECT_EQ(out.position, Vector({-3, 2}));
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(CartesianWaypoint(at(3, 2)), arm, {2, 0}, out));
    EXPECT_EQ(out.position, Vector({3, 2}));

    // Unresolved points leave the output as it was.
    EXPECT_FALSE(PointImpl::get_waypoint_in_joint_space(CartesianWaypoint(at(3, 2, -1)), arm, {2, 0}, out));
    // One pose does not say which of two arms it is for, so it stays unresolved on a dual arm,
    // even with a full four-value reference.
    auto dual = std::make_shared<robots::DualArm>(make_scripted_arm("l"), make_scripted_arm("r"));
    EXPECT_FALSE(PointImpl::get_waypoint_in_joint_space(CartesianWaypoint(at(3, 2)), dual, {2, 0, 0, 0}, out));
    EXPECT_EQ(out.position, Vector({3, 2}));
}

// The four-value reference is cut in arm order: {-2, 0} goes to the left and {2, 0} to the right.
// The same pose therefore gives -3 on one arm and 3 on the other.
TEST(WaypointInJointSpace, EachArmSolvesNearItsOwnPartOfTheReference) {
    DualFixture f;
    const MultiRobotPoint point {{"left", CartesianWaypoint(at(3, 2))}, {"right", CartesianWaypoint(at(3, 2))}};
    Waypoint out;
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(point, f.dual, {-2, 0, 2, 0}, out));
    EXPECT_EQ(out.position, Vector({-3, 2, 3, 2}));
    EXPECT_EQ(*f.left->references, std::vector<Vector>({{-2, 0}}));
    EXPECT_EQ(*f.right->references, std::vector<Vector>({{2, 0}}));
}

TEST(WaypointInJointSpace, MultiRobotFailuresAndMisuse) {
    DualFixture f;
    // Every arm is visited; a failed arm adds nothing.
    const MultiRobotPoint failing {{"left", CartesianWaypoint(at(3, 2, -1))}, {"right", Vector {7, 8}}};
    Waypoint out;
    EXPECT_FALSE(PointImpl::get_waypoint_in_joint_space(failing, f.dual, {0, 0, 0, 0}, out));
    // After a failure the output may hold fewer joints than the robot has, here two of four, so
    // callers must check the return value before using it.
    EXPECT_EQ(out.position, Vector({7, 8}));

    // Joint entries need no reference.
    Waypoint joints;
    EXPECT_TRUE(PointImpl::get_waypoint_in_joint_space(
        MultiRobotPoint {{"left", Vector {1, 2}}, {"right", Vector {3, 4}}}, f.dual, {}, joints));
    EXPECT_EQ(joints.position, Vector({1, 2, 3, 4}));

    Waypoint fresh;
    // Unlike the start and goal resolution above, a missing arm is not filled from its current
    // position but throws.
    EXPECT_THROW(PointImpl::get_waypoint_in_joint_space(MultiRobotPoint {{"left", Vector {1, 2}}}, f.dual, {}, fresh),
                 std::out_of_range);
    Waypoint other;
    // The Cartesian entry makes the reference necessary, and its length must match the whole
    // robot, not just the arm being solved.
    EXPECT_EQ(orvalt_message([&] {
                  PointImpl::get_waypoint_in_joint_space(
                      MultiRobotPoint {{"left", CartesianWaypoint(at(3, 2))}, {"right", Vector {3, 4}}}, f.dual, {1, 2},
                      other);
              }),
              "point: The reference joint position [1, 2] has 2 values, but the robot has 4 degrees of freedom.");
}

TEST(WellDefinedPoint, FlagsAndOutput) {
    auto arm = make_scripted_arm();
    const kinematics::CheckFunction accept = [](const Vector&, CollisionDetail&) { return true; };
    Waypoint out;
    bool restarted = true;
    bool valid = true;
    EXPECT_TRUE(get_point_if_well_defined(Vector {1, 2}, arm, out, restarted, valid, accept));
    EXPECT_TRUE(restarted && valid);  // untouched by joint points

    // Without its own reference a Cartesian point is never well defined, even when solved.
    EXPECT_FALSE(get_point_if_well_defined(CartesianWaypoint(at(3, 2)), arm, out, restarted, valid, accept));
    EXPECT_FALSE(restarted);
    EXPECT_TRUE(valid);
    EXPECT_EQ(out.position, Vector({3, 2}));
    // No reference was passed in, yet the solver received {1, 1}, so one is chosen internally.
    EXPECT_EQ(arm->references->back(), Vector({1, 1}));

    EXPECT_TRUE(
        get_point_if_well_defined(CartesianWaypoint(at(3, 2), Vector {-2, 0}), arm, out, restarted, valid, accept));
    EXPECT_EQ(out.position, Vector({-3, 2}));

    EXPECT_EQ(
        orvalt_message([&] { get_point_if_well_defined(MultiRobotPoint {}, arm, out, restarted, valid, accept); }),
        "point: A multi-robot point must be resolved arm by arm.");
    // A missing robot returns false before the kind of point matters, so the same map does not
    // throw here.
    EXPECT_FALSE(get_point_if_well_defined(MultiRobotPoint {}, nullptr, out, restarted, valid, accept));
}

}  // namespace
