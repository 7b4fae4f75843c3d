// Bimanual motions of two arms as one robot, their linear sections, coordinated motions whose
// follower keeps its pose relative to the leader, and the transfer of a trajectory between arms.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "joint_checks.hpp"
#include "temporary_home.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

using test::expect_near;

using Joints = std::vector<double>;

//! Two UR5e arms 1 m apart facing the same way, their tools half a metre apart between them.
struct TwoArms {
    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the arms and the planner and outlives the scene's own hold on them.
    test::TemporaryHome home {"orvalt-bimanual-test"};
    std::shared_ptr<RobotArm> left = std::make_shared<robots::UniversalUR5e>();
    std::shared_ptr<RobotArm> right = std::make_shared<robots::UniversalUR5e>();
    std::shared_ptr<robots::DualArm> robot;
    std::shared_ptr<Planner> planner;
    const Joints left_start {0.2, -1.3, 1.6, -1.9, -1.57, 0.0};
    Joints right_start;

    TwoArms() {
        // The right arm gets its base before the dual arm is made of the two, so the pair starts
        // out already 1 m apart in y.
        right->set_base(Frame::from_translation(0.0, 1.0, 0.0), Frame::Identity());
        robot = std::make_shared<robots::DualArm>(left, right);
        planner = std::make_shared<Planner>(robot);
        // Multiplying the shift from the left moves the pose by 0.5 along the world's y, not the
        // tool's, and keeps its orientation. The right start comes from the inverse kinematics of
        // that pose, so the distance between the tools need not be kept up by hand when left_start
        // changes. The joints handed in are left_start with the sign of the first one turned.
        const Frame right_tcp = Frame::from_translation(0.0, 0.5, 0.0) * robot->left->calculate_tcp(left_start);
        right_start = *robot->right->inverse_kinematics(right_tcp, Joints {-0.2, -1.3, 1.6, -1.9, -1.57, 0.0});
    }

    MultiRobotPoint point(const Joints& l, const Joints& r) const {
        // The keys are the names carried by the dual arm's own arms. These can differ from the
        // names of left and right, as a dual arm names arms of one name apart, and a key that is
        // neither name is refused.
        MultiRobotPoint p;
        p[robot->left->name] = l;
        p[robot->right->name] = r;
        return p;
    }
};

Joints turned(Joints q, std::size_t joint, double by) {
    // q is a copy, so the caller's joints stay as they were and calls can be nested to turn two
    // joints.
    q[joint] += by;
    return q;
}

Joints joined_arms(const Joints& a, const Joints& b) {
    // Left first, then right, is the order of values in a dual-arm row: indices 0 to 5 are the
    // left UR5e's, 6 to 11 the right one's.
    Joints q = a;
    q.insert(q.end(), b.begin(), b.end());
    return q;
}

}  // namespace

TEST(Bimanual, BothArmsMoveAsOneRobotAndTheCallersArmsFollow) {
    TwoArms scene;
    // The arms turn in opposite directions, so a result with the two arms swapped would not match.
    const Joints left_goal = turned(scene.left_start, 0, 0.3);
    const Joints right_goal = turned(scene.right_start, 0, -0.3);
    const BimanualMotion motion("both", scene.robot, scene.point(scene.left_start, scene.right_start),
                                scene.point(left_goal, right_goal));
    const auto result = scene.planner->plan(motion);
    // The result holds either a trajectory or an error, and ASSERT ends the test before the
    // trajectory of a failed plan is read.
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(result->degrees_of_freedom, 12u);
    expect_near(result->positions.front(), joined_arms(scene.left_start, scene.right_start), 1e-9);
    expect_near(result->positions.back(), joined_arms(left_goal, right_goal), 1e-9);
    // Planning also moves the arms. These are the pointers the dual arm was made from, and after a
    // successful plan both must stand at their goals.
    expect_near(scene.left->position, left_goal, 1e-9);
    expect_near(scene.right->position, right_goal, 1e-9);
}

TEST(Bimanual, CountsWaypointsAndSectionsAreChecked) {
    TwoArms scene;
    // A marker that no measured duration equals. It must still be there after each refusal, so a
    // refused motion must not record a time.
    scene.planner->last_calculation_duration = -1.0;
    MultiRobotPoint three = scene.point(scene.left_start, scene.right_start);
    // The name belongs to neither arm, yet the expected message is about the number of points, so
    // the count is checked before the names.
    three["third"] = scene.left_start;
    MultiRobotPoint left_only;
    left_only[scene.robot->left->name] = scene.left_start;

    struct Case {
        BimanualMotion motion;
        std::int32_t code;
        std::string message;
    };
    const auto goal = scene.point(turned(scene.left_start, 0, 0.2), scene.right_start);
    BimanualMotion too_many_approaches("m", scene.robot, scene.point(scene.left_start, scene.right_start), goal);
    too_many_approaches.linear_approach =
        MultiRobotLinearSection {{"a", LinearSection {}}, {"b", LinearSection {}}, {"c", LinearSection {}}};
    BimanualMotion one_armed_waypoint("m", scene.robot, scene.point(scene.left_start, scene.right_start), goal);
    // A waypoint needs an entry for each arm. With the left one alone it is refused under the
    // inverse kinematics code, the same as a waypoint without a solution.
    one_armed_waypoint.waypoints = {left_only};
    // The cases also fix the order of the checks. Three starts with no goal report too many
    // points, and one start with no goal reports the number of goals rather than the incomplete
    // start. The approach entries name no arm of the robot either, but are refused for being
    // three.
    const std::vector<Case> cases {
        {BimanualMotion("m", scene.robot, three, goal), PlanningError::NotSupported.code,
         "The number of given start or goal points for the bimanual motion is more than 2."},
        {BimanualMotion("m", scene.robot, three, MultiRobotPoint {}), PlanningError::NotSupported.code,
         "The number of given start or goal points for the bimanual motion is more than 2."},
        {BimanualMotion("m", scene.robot, left_only, MultiRobotPoint {}), PlanningError::NotSupported.code,
         "The bimanual motion is undefined since the number of given goal points is 0."},
        {too_many_approaches, PlanningError::NotSupported.code,
         "The number of given linear approach points for the bimanual motion is larger than 2."},
        {one_armed_waypoint, PlanningError::InverseKinematics.code,
         "A waypoint was not specified for both arms or there is no inverse kinematics solution."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto result = scene.planner->plan(c.motion);
        ASSERT_FALSE(result);
        // Several cases share a code, so the text is needed as well to tell which check refused
        // the motion.
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().description, c.message);
        EXPECT_EQ(scene.planner->last_calculation_duration, -1.0);
    }
}

TEST(Bimanual, PointsThatCannotBePlannedAreRefusedWithTheirReason) {
    TwoArms scene;
    const auto& environment = scene.planner->environment;
    const auto& left_name = scene.robot->left->name;
    // The ordinary goal turns the first joint by 0.3, this pose by 0.6. The box sits on the origin
    // of the pose, so whichever joint solution reaches it has the tool in the box, and another
    // solution cannot get around the collision.
    const Frame boxed = scene.robot->left->calculate_tcp(turned(scene.left_start, 0, 0.6));
    const Eigen::Vector3d centre = boxed.translation();
    environment->add_obstacle("box", Box(0.2f, 0.2f, 0.2f),
                              Frame::from_translation(centre.x(), centre.y(), centre.z()));
    const auto start = scene.point(scene.left_start, scene.right_start);
    const auto goal = scene.point(turned(scene.left_start, 0, 0.3), scene.right_start);
    // One helper serves the kinds of entry used here: joint values, a Waypoint and a
    // CartesianWaypoint. The point is taken by value, so start and goal stay unchanged for the
    // other cases.
    const auto with_left = [&](MultiRobotPoint point, const MultiRobotPoint::mapped_type& entry) {
        point[left_name] = entry;
        return point;
    };
    MultiRobotPoint unknown = goal;
    // The left arm's entry is replaced rather than joined by another, so the count stays 2 and the
    // name is what gets refused.
    unknown["UR5e"] = scene.left_start;
    unknown.erase(left_name);
    BimanualMotion empty_waypoint("m", scene.robot, start, goal);
    // Both arms have an entry, but without values. The waypoint therefore passes the check for
    // both arms and is refused for its number of joints.
    empty_waypoint.waypoints = {scene.point({}, {})};
    BimanualMotion unknown_approach("m", scene.robot, start, goal);
    unknown_approach.linear_approach = MultiRobotLinearSection {{"UR5e", LinearSection {}}};
    // A dual arm names arms of one name apart, its copy in the motion too; a later rename does not.
    BimanualMotion same_names("m", scene.robot, start, goal);
    same_names.robot->right->name = left_name;
    const Joints three {0.0, -1.0, 0.0};
    // A waypoint refuses such a velocity when it is made, not when its field is assigned.
    Waypoint short_velocity(scene.left_start);
    short_velocity.velocity = three;

    struct Case {
        std::string what;
        BimanualMotion motion;
        std::int32_t code;
        std::string message_start;
    };
    // The first two goals separate the ways a pose can fail: 5 m out along each axis there is no
    // joint solution, while boxed has solutions that collide, and the codes differ. Entries of a
    // wrong size name the arm and the field, so that a caller with two arms can tell which value
    // to correct.
    const std::vector<Case> cases {
        {"unreachable goal",
         BimanualMotion("m", scene.robot, start, with_left(goal, CartesianWaypoint(Frame::from_translation(5, 5, 5)))),
         PlanningError::InverseKinematics.code, "Could not find an inverse kinematics for the goal pose."},
        {"every goal solution collides",
         BimanualMotion("m", scene.robot, start, with_left(goal, CartesianWaypoint(boxed))),
         PlanningError::Collision.code, "Goal state at ["},
        {"start in collision",
         BimanualMotion("m", scene.robot, with_left(start, turned(scene.left_start, 0, 0.6)), goal),
         PlanningError::Collision.code, "Start state at joint position ["},
        {"goal in collision",
         BimanualMotion("m", scene.robot, start, with_left(goal, turned(scene.left_start, 0, 0.6))),
         PlanningError::Collision.code, "Goal state at joint position ["},
        {"empty start", BimanualMotion("m", scene.robot, with_left(start, Joints {}), goal),
         PlanningError::DegreesOfFreedom.code,
         "The start of the arm '" + left_name + "' [] has 0 values, but the arm has 6 degrees of freedom."},
        {"short goal", BimanualMotion("m", scene.robot, start, with_left(goal, three)),
         PlanningError::DegreesOfFreedom.code, "The goal of the arm '" + left_name + "' [0, -1, 0] has 3 values"},
        {"short waypoint velocity", BimanualMotion("m", scene.robot, with_left(start, short_velocity), goal),
         PlanningError::DegreesOfFreedom.code, "The start velocity of the arm '" + left_name + "'"},
        {"empty waypoint", empty_waypoint, PlanningError::DegreesOfFreedom.code, "The waypoint 0 of the arm '"},
        {"unknown goal entry", BimanualMotion("m", scene.robot, start, unknown), PlanningError::NotSupported.code,
         "The goal of the bimanual motion names the arm 'UR5e', which is neither arm of the dual-arm robot ('" +
             left_name + "' and '" + scene.robot->right->name + "')."},
        {"unknown approach entry", unknown_approach, PlanningError::NotSupported.code,
         "The linear approach of the bimanual motion names the arm 'UR5e'"},
        {"arms of one name", same_names, PlanningError::NotSupported.code,
         "Both arms of the dual-arm robot are named '" + left_name + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = scene.planner->plan(c.motion);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        // The beginning is compared because the rest can hold joint values. The full text is
        // printed when the comparison fails.
        EXPECT_EQ(result.error().description.substr(0, c.message_start.size()), c.message_start)
            << result.error().description;
    }
    // The same ends without the box plan.
    environment->remove_obstacle("box");
    // This shows that start and goal can be planned as they are, so the refusals came from the box
    // or from what a case changed.
    EXPECT_TRUE(scene.planner->plan(BimanualMotion("m", scene.robot, start, goal)));
}

TEST(Bimanual, ASectionsFarEndInCollisionIsNamed) {
    // A ball where the left tool arrives 10 cm up from its start (or its goal): the linear section
    // reaches it, and the point-to-point part would run from or to there.
    TwoArms scene;
    const Joints left_goal = turned(scene.left_start, 0, 0.3);
    // The offset counts in the tool's own frame: -0.1 along z backs the tool off by 10 cm against
    // its axis.
    const MultiRobotLinearSection up {{scene.robot->left->name, LinearSection {Frame::from_translation(0, 0, -0.1)}}};
    struct Case {
        std::string what;
        bool retraction;
        std::string message_start;
    };
    for (const Case& c : {Case {"retraction", true, "The far end of the linear retraction at joint position ["},
                          Case {"approach", false, "The far end of the linear approach at joint position ["}}) {
        SCOPED_TRACE(c.what);
        // The far end of a retraction is measured from the start pose, that of an approach from
        // the goal pose. Multiplying the offset from the right applies it in the tool's frame,
        // which puts the ball exactly on the far end.
        const Frame far = scene.robot->left->calculate_tcp(c.retraction ? scene.left_start : left_goal) *
                          Frame::from_translation(0, 0, -0.1);
        const Eigen::Vector3d at = far.translation();
        // The radius of 2 cm is small against the offset of 10 cm. A much larger ball could touch
        // the tool at the start or goal itself, and the refusal would then name that state instead
        // of the far end.
        scene.planner->environment->add_obstacle("ball", Sphere(0.02f),
                                                 Frame::from_translation(at.x(), at.y(), at.z()));
        BimanualMotion motion("up", scene.robot, scene.point(scene.left_start, scene.right_start),
                              scene.point(left_goal, scene.right_start));
        (c.retraction ? motion.linear_retraction : motion.linear_approach) = up;
        const auto result = scene.planner->plan(motion);
        // The two cases share one scene. Left in place, the ball of the retraction would still
        // stand there when the approach is planned.
        scene.planner->environment->remove_obstacle("ball");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, PlanningError::Collision.code);
        EXPECT_EQ(result.error().description.substr(0, c.message_start.size()), c.message_start)
            << result.error().description;
        // The text must also name the obstacle that was hit, not just the joint position.
        EXPECT_NE(result.error().description.find("'ball'"), std::string::npos) << result.error().description;
    }
}

TEST(Bimanual, AnApproachOfOneArmEndsTheMotionWhileTheOtherStands) {
    TwoArms scene;
    const Joints left_goal = turned(scene.left_start, 0, 0.3);
    BimanualMotion motion("approach", scene.robot, scene.point(scene.left_start, scene.right_start),
                          scene.point(left_goal, scene.right_start));
    // The left arm alone has an entry, so the right arm has no section of its own and must hold
    // its joints during the approach.
    motion.linear_approach =
        MultiRobotLinearSection {{scene.robot->left->name, LinearSection {Frame::from_translation(0, 0, -0.05)}}};
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    expect_near(result->positions.back(), joined_arms(left_goal, scene.right_start), 1e-6);
    // The last 5 cm: the left tool comes straight down its axis, the right arm stands.
    const Frame goal_tcp = scene.robot->left->calculate_tcp(left_goal);
    // The fifth sample from the end stands for the approach. The index needs a result of at least
    // five samples, as size() is unsigned and would wrap below that.
    const Joints& before_end = result->positions[result->positions.size() - 5];
    const Frame near_end = scene.robot->left->calculate_tcp(Joints(before_end.begin(), before_end.begin() + 6));
    // The remaining step to the goal is split into a part along the tool's z axis and a sideways
    // part. With an axis of (0, 0, 1), a step of (0.003, 0, 0.01) leaves (0.003, 0, 0), which is 3
    // mm off the line and far above the 0.1 mm allowed.
    const Eigen::Vector3d step = goal_tcp.translation() - near_end.translation();
    const Eigen::Vector3d axis = goal_tcp.linear() * Eigen::Vector3d(0, 0, 1);
    EXPECT_LT((step - step.dot(axis) * axis).norm(), 1e-4);
    expect_near(Joints(before_end.begin() + 6, before_end.end()), scene.right_start, 1e-9);
}

TEST(Bimanual, TheYuMisLeftApproachEndsAtItsGoalWhileTheRightArmStands) {
    test::TemporaryHome home {"orvalt-bimanual-test"};
    // This robot has seven joints per arm, so a row holds 14 values: 0 to 6 for the left arm and 7
    // to 13 for the right.
    const auto yumi = std::make_shared<robots::ABBYuMiIRB14000>();
    Planner planner(yumi);
    const Joints left_start {-0.8, -1.2, 0.8, 0.4, 0.5, 0.6, 0.3};
    const Joints right_start {0.8, -1.2, -0.8, 0.4, -0.5, 0.6, -0.3};
    const Joints left_goal {-0.6, -1.0, 0.6, 0.6, 0.4, 0.5, 0.5};
    const Frame goal_tcp = yumi->left->calculate_tcp(left_goal);
    const Frame back = Frame::from_translation(0.0, 0.0, -0.03);
    using ArmPoint = MultiRobotPoint::mapped_type;
    const auto point = [&](const ArmPoint& left, const Joints& right) {
        MultiRobotPoint p;
        p[yumi->left->name] = left;
        p[yumi->right->name] = right;
        return p;
    };
    // The same goal is given once as joints and once as the tool pose computed from them, so both
    // runs must end at the same tool pose.
    for (const bool cartesian : {false, true}) {
        SCOPED_TRACE(cartesian ? "Cartesian goal" : "joint goal");
        const ArmPoint goal = cartesian ? ArmPoint(CartesianWaypoint(goal_tcp)) : ArmPoint(left_goal);
        BimanualMotion motion("pick", yumi, point(left_start, right_start), point(goal, right_start));
        motion.linear_approach = MultiRobotLinearSection {{yumi->left->name, LinearSection {back}}};
        const auto result = planner.plan(motion);
        ASSERT_TRUE(result) << result.error().description;
        const auto left_of = [](const Joints& q) { return Joints(q.begin(), q.begin() + 7); };
        const Joints end = left_of(result->positions.back());
        // With seven joints an arm can reach one tool pose with many joint sets, so a Cartesian
        // goal may end in another set than left_goal. The joints are compared for the joint goal
        // alone, the tool pose in both runs.
        if (!cartesian) {
            expect_near(end, left_goal, 1e-9);
        }
        EXPECT_LT(yumi->left->calculate_tcp(end).translational_distance(goal_tcp), 1e-9);
        EXPECT_LT(yumi->left->calculate_tcp(end).angular_distance(goal_tcp), 1e-9);
        // The last samples are the approach's: the left tool on the line, the right arm standing.
        const Eigen::Vector3d axis = goal_tcp.linear() * Eigen::Vector3d(0, 0, 1);
        // size() is unsigned, so for a shorter result the subtraction below would wrap around
        // instead of going negative.
        ASSERT_GT(result->positions.size(), 10u);
        for (std::size_t i = result->positions.size() - 10; i < result->positions.size(); ++i) {
            const Joints& q = result->positions[i];
            const Frame tcp = yumi->left->calculate_tcp(left_of(q));
            const Eigen::Vector3d off = tcp.translation() - goal_tcp.translation();
            // Taking away the part along the axis leaves the distance from the straight line
            // through the goal, whatever distance is still to go.
            EXPECT_LT((off - off.dot(axis) * axis).norm(), 1e-9) << "sample " << i;
            // The section's offset is a pure translation, so the tool must have the goal's
            // rotation along the whole line and not just at its end.
            EXPECT_LT(tcp.angular_distance(goal_tcp), 1e-9) << "sample " << i;
            expect_near(Joints(q.begin() + 7, q.end()), right_start, 1e-12);
        }
    }
}

TEST(Bimanual, ACoordinatedFollowerKeepsItsPoseRelativeToTheLeader) {
    TwoArms scene;
    // The leader turns its first two joints, so its tool changes both heading and tilt. A follower
    // that took over the translation but not the rotation would lose its relative pose.
    const Joints left_goal = turned(turned(scene.left_start, 0, 0.15), 1, 0.1);
    BimanualMotion motion("carry", scene.robot, scene.point(scene.left_start, scene.right_start),
                          scene.point(left_goal, scene.right_start));
    motion.is_coordinated = true;
    const auto result = scene.planner->plan(motion);
    ASSERT_TRUE(result) << result.error().description;
    const auto& left = scene.robot->left;
    const auto& right = scene.robot->right;
    const auto slice = [](const Joints& q, std::size_t from) { return Joints(q.begin() + from, q.begin() + from + 6); };
    // The inverse of the left pose times the right pose is the right tool as seen from the left
    // one. While the two tools move like one rigid body, this product stays the same although each
    // pose changes.
    const Frame held = left->calculate_tcp(scene.left_start).inverse() * right->calculate_tcp(scene.right_start);
    // Each sample is checked, since joints interpolated separately for the two arms could let the
    // relative pose drift between samples that match.
    for (const auto& q : result->positions) {
        const Frame relative = left->calculate_tcp(slice(q, 0)).inverse() * right->calculate_tcp(slice(q, 6));
        ASSERT_LT(relative.translational_distance(held), 1e-6);
        ASSERT_LT(relative.angular_distance(held), 1e-6);
        ASSERT_EQ(q.size(), 12u);
    }
    // The end is compared for the left arm alone. The right arm's goal repeats its start, but a
    // follower ends where the leader's pose puts it.
    expect_near(slice(result->positions.back(), 0), left_goal, 1e-6);
    // The follower's joints need velocities too, so these rows must have the values of both arms.
    for (const auto& v : result->velocities) {
        ASSERT_EQ(v.size(), 12u);
    }
}

TEST(Bimanual, TransferRespectsTheFollowersSpeedPerControlPeriod) {
    TwoArms scene;
    const auto& arm = scene.robot->left;
    Trajectory empty(6);
    // Nothing to carry over: refused rather than answered with a trajectory that goes nowhere.
    EXPECT_THROW(scene.planner->transfer_trajectory(empty, arm, arm, Frame::Identity()), OrvaltError);

    // The same arm with no offset gives its own positions back; a step of exactly the limit over one
    // control period passes, a larger one does not.
    const double dt = scene.planner->delta_time;
    // A joint moving at its velocity limit covers this angle in one control period, which makes it
    // the largest step allowed between two samples.
    const double limit = arm->get_max_velocity()[0] * dt;
    Trajectory steps(6);
    steps.times = {0.0, dt};
    // The step stays 0.1 percent below the limit, so that rounding in the computed poses and
    // joints does not push it over.
    steps.positions = {scene.left_start, turned(scene.left_start, 0, limit * 0.999)};
    // The velocities are zero in the accepted and in the refused call alike, so the verdict has to
    // come from the distance between the positions.
    steps.velocities = steps.accelerations = {Joints(6, 0.0), Joints(6, 0.0)};
    // The arm stands at the joints of the first sample before the call. The transfer is then
    // expected to return the very joints put in, although one tool pose can have several joint
    // solutions.
    arm->position = scene.left_start;
    const auto same = scene.planner->transfer_trajectory(steps, arm, arm, Frame::Identity());
    ASSERT_TRUE(same) << same.error().description;
    expect_near(same->positions.back(), steps.positions.back(), 1e-9);

    // One percent over the limit: with a velocity limit of 2 and a period of 0.01 this would be a
    // step of 0.0202 where 0.02 is allowed.
    steps.positions.back() = turned(scene.left_start, 0, limit * 1.01);
    const auto fast = scene.planner->transfer_trajectory(steps, arm, arm, Frame::Identity());
    // Too fast a step comes back as a planning error in the result, while unusable arguments, the
    // empty trajectory above and the null arm below, throw.
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error().code, PlanningError::JointLimitsExceeded.code);

    EXPECT_THROW(scene.planner->transfer_trajectory(steps, nullptr, arm, Frame::Identity()), OrvaltError);
}
