// The two arms of a YuMi share its torso whichever object stands for the robot: a copy that plans
// in its place, and the robot itself after the copy rebuilt its links, are judged alike.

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

}  // namespace
}  // namespace orvalt::test
