// The two arms of a YuMi share its torso whichever object stands for the robot or for one arm: a
// copy that plans in its place, and the robot itself after the copy rebuilt its links, are judged
// alike.

#include <memory>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "models.hpp"

namespace orvalt::test {
namespace {

std::vector<double> dual_arm_body_both(const std::vector<double>& arm) { return robots::concat(arm, arm); }

TEST(DualArmBody, ACopyAndTheRobotAreJudgedAlike) {
    auto yumi = std::make_shared<robots::ABBYuMiIRB14000>();
    Environment environment(yumi);
    const std::shared_ptr<Robot> copy = yumi->clone();
    const auto free = dual_arm_body_both({0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0});
    const std::vector<double> colliding {-1.54, -0.73, -0.76, -0.01, 1.27, -1.28, -3.89,
                                         1.98,  -1.66, -1.56, 1.38,  -0.3, 1.76,  -0.19};
    for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
        for (const auto& robot : {std::shared_ptr<Robot>(yumi), copy}) {
            EXPECT_FALSE(environment.check_collision(robot, free)) << "rebuilt " << rebuilt;
            EXPECT_TRUE(environment.check_collision(robot, colliding)) << "rebuilt " << rebuilt;
        }
        // The copy's links now stand in the world for the robot's own.
        environment.collision->update_robot(copy);
    }
}

// A copy of one arm, as a motion of that arm plans with, takes over the arm's links in the world:
// the arm still sits on the body beside the other one, for the copy, the arm and the other arm.
TEST(DualArmBody, AnArmsCopyIsJudgedAsTheArm) {
    auto yumi = std::make_shared<robots::ABBYuMiIRB14000>();
    Environment environment(yumi);
    const std::vector<double> free {-0.8, -1.2, 0.8, 0.4, 0.5, 0.6, 0.3};
    const std::vector<double> other_at {0.0, -1.3, 0.0, 0.3, 0.0, 0.6, 0.0};
    struct Case {
        std::shared_ptr<RobotArm> arm, other;
        std::vector<std::vector<double>> colliding;
    };
    const std::vector<Case> cases {
        // On the other arm's side of the body, and on itself (link 5 on link 2).
        {yumi->left,
         yumi->right,
         {{-0.37, -1.41, -0.85, 0.4, 2.64, -0.95, 0.64}, {1.73, -1.4, -2.04, 0.84, 2.69, 1.65, -0.37}}},
        // On the other arm's side of the body, and on the other arm's links.
        {yumi->right,
         yumi->left,
         {{0.57, -1.41, 0.56, 0.65, 0.16, 0.97, 0.96}, {-1.42, -1.66, 1.51, -0.73, 3.25, 1.4, -0.68}}},
    };
    for (const auto& [arm, other, colliding] : cases) {
        const std::shared_ptr<Robot> copy = arm->clone();
        // The arm's links as the robot built them, as the copy rebuilt them, and as the arm itself
        // rebuilt them (as it does once its tool changed).
        const std::vector<std::pair<const char*, std::shared_ptr<Robot>>> stages {
            {"as built", copy}, {"rebuilt by the copy", arm}, {"rebuilt by the arm", nullptr}};
        for (const auto& [stage, next] : stages) {
            for (const auto& robot : {std::shared_ptr<Robot>(arm), copy}) {
                environment.update_joint_position(other, other_at);
                EXPECT_FALSE(environment.check_collision(robot, free)) << arm->name << ", " << stage;
                for (const auto& state : colliding) {
                    environment.update_joint_position(other, other_at);
                    EXPECT_TRUE(environment.check_collision(robot, state)) << arm->name << ", " << stage;
                }
            }
            environment.update_joint_position(arm, free);
            EXPECT_FALSE(environment.check_collision(other, other_at)) << other->name << ", " << stage;
            if (next) {
                environment.collision->update_robot(next);
            }
        }
    }
}

}  // namespace
}  // namespace orvalt::test
