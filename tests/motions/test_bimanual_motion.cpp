/*
 * Tests which robots a two-arm motion holds and who shares them. A motion keeps the caller's dual
 * arm in one pointer and plans with a clone in another, so later changes to the caller's arms do
 * not reach the planning. Copying a motion, by contrast, shares both pointers.
 */
#include <orvalt/motions/bimanual_motion.hpp>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/robot.hpp>

using namespace orvalt;
using Vector = std::vector<double>;

namespace {

// The arms are declared before the points because members are initialised in that order and the
// points use the arms' names. The start covers one arm and the goal both, which gives the sizes 1
// and 2 checked below.
struct Arms {
    std::shared_ptr<RobotArm> left = RobotArm::from_model("universal_ur10e");
    std::shared_ptr<RobotArm> right = RobotArm::from_model("universal_ur5e");
    MultiRobotPoint start {{left->name, Vector(6, 0.0)}};
    MultiRobotPoint goal {{left->name, Vector(6, 0.5)}, {right->name, Waypoint(Vector(6, 0.25))}};
};

TEST(BimanualMotion, NewMotionFromADualArmPlansWithAClone) {
    Arms a;
    auto dual = std::make_shared<robots::DualArm>(a.left, a.right);
    const BimanualMotion motion("both", dual, a.start, a.goal);
    EXPECT_EQ(motion.name, "both");
    EXPECT_FALSE(motion.is_coordinated);
    EXPECT_EQ(motion.leader_arm, nullptr);
    EXPECT_TRUE(motion.waypoints.empty());
    EXPECT_FALSE(motion.linear_retraction);
    EXPECT_FALSE(motion.linear_approach);
    EXPECT_EQ(motion.start.size(), 1u);
    EXPECT_EQ(motion.goal.size(), 2u);

    EXPECT_EQ(motion.caller_robot, dual);
    ASSERT_NE(motion.robot, nullptr);
    EXPECT_NE(motion.robot, dual);
    // The clone has to be deep: a new dual arm around the same left arm would still follow the
    // caller's changes.
    EXPECT_NE(motion.robot->left, a.left);
    // A copy of the position, taken before the caller's arm moves, so the comparison shows whether
    // the clone moved along.
    const Vector before = motion.robot->get_position();
    a.left->position = Vector(6, 0.9);
    EXPECT_EQ(motion.robot->get_position(), before);

    const BimanualMotion unnamed(dual, a.start, a.goal);
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.caller_robot, dual);

    const BimanualMotion without(nullptr, a.start, a.goal);
    EXPECT_EQ(without.robot, nullptr);
    EXPECT_EQ(without.caller_robot, nullptr);
}

TEST(BimanualMotion, TwoArmsBecomeANewDualArm) {
    Arms a;
    const BimanualMotion motion("pair", a.left, a.right, a.start, a.goal);
    ASSERT_NE(motion.caller_robot, nullptr);
    // The dual arm is new but refers to the very arms passed in; only the planning robot is
    // separate.
    EXPECT_EQ(motion.caller_robot->left, a.left);
    EXPECT_EQ(motion.caller_robot->right, a.right);
    EXPECT_NE(motion.robot, motion.caller_robot);
    EXPECT_EQ(BimanualMotion(a.left, a.right, a.start, a.goal).name, "");
}

TEST(BimanualMotion, CopiesShareTheRobotsAndSectionsMayCoverOneArm) {
    Arms a;
    BimanualMotion motion("pair", a.left, a.right, a.start, a.goal);
    motion.is_coordinated = true;
    // The leader is taken from the motion's own clone, not from the arm the caller passed in.
    motion.leader_arm = motion.robot->right;
    motion.waypoints = {MultiRobotPoint {{a.left->name, Vector(6, 0.1)}}};
    // Only the right arm has an approach section, so the left arm's name must be absent from the
    // copy.
    motion.linear_approach =
        MultiRobotLinearSection {{a.right->name, LinearSection {Frame::from_translation(0, 0, 0.1)}}};
    const BimanualMotion copy = motion;
    EXPECT_EQ(copy.robot, motion.robot);
    EXPECT_EQ(copy.caller_robot, motion.caller_robot);
    EXPECT_EQ(copy.leader_arm, motion.leader_arm);
    EXPECT_TRUE(copy.is_coordinated);
    EXPECT_EQ(copy.waypoints.size(), 1u);
    ASSERT_TRUE(copy.linear_approach);
    EXPECT_EQ(copy.linear_approach->size(), 1u);
    EXPECT_FALSE(copy.linear_approach->contains(a.left->name));
}

}  // namespace
