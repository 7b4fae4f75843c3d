#include "held_robots.hpp"

#include <algorithm>

#include <orvalt/environment/environment.hpp>

#include "../robots/robot_records.hpp"

namespace orvalt::detail {

std::vector<std::shared_ptr<RobotArm>> arms_of(Robot& robot) {
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (auto arm = robot.get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot.get_next_arm(arm)) {
        arms.push_back(arm);
    }
    return arms;
}

bool environment_holds(const Environment& environment, const Robot& robot) {
    // The robots themselves first: the walk of the arms takes a shared pointer at every step.
    for (const auto& [name, member] : environment.robots) {
        // Compares addresses, so an equal copy of a member does not count as held.
        if (member.get() == &robot) {
            return true;
        }
    }
    for (const auto& [name, member] : environment.robots) {
        for (auto arm = member->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = member->get_next_arm(arm)) {
            if (arm.get() == &robot) {
                return true;
            }
        }
    }
    return false;
}

bool known_identity(const Environment& environment, std::uint64_t identity) {
    for (const auto& [name, member] : environment.robots) {
        for (const auto& arm : arms_of(*member)) {
            if (RobotRecords::identity(*arm) == identity) {
                return true;
            }
        }
    }
    return false;
}

std::shared_ptr<Robot> in_place_of_only_robot(const Environment& environment, Robot& robot) {
    auto arms = arms_of(robot);
    // The size is tested first because the code below dereferences begin(), which needs a robot in
    // the scene.
    if (environment.robots.size() != 1 || std::any_of(arms.begin(), arms.end(), [&](const auto& arm) {
            return known_identity(environment, RobotRecords::identity(*arm));
        })) {
        return nullptr;
    }
    const auto members = arms_of(*environment.robots.begin()->second);
    if (members.size() != arms.size()) {
        return nullptr;
    }
    for (std::size_t k = 0; k < arms.size(); ++k) {
        // Arms pair up by walking order: arms with 6 and 7 degrees of freedom do not match a scene
        // with 7 and 6.
        if (members[k]->get_degrees_of_freedom() != arms[k]->get_degrees_of_freedom()) {
            return nullptr;
        }
    }
    auto stand_in = robot.clone();
    auto stand_in_arms = arms_of(*stand_in);
    for (std::size_t k = 0; k < arms.size(); ++k) {
        // Pairs by the same index k, which relies on the clone walking its arms in the order of
        // the robot it came from.
        RobotRecords::stand_for(*stand_in_arms[k], *members[k]);
    }
    return stand_in;
}

}  // namespace orvalt::detail
