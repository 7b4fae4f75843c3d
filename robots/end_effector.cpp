#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>
#include <orvalt/vizant/vizant.hpp>

namespace orvalt {

namespace {

// The command names no robot: the visualiser applies it to the robot it shows.
void mirror(const char* key, const std::optional<Obstacle>& obstacle) {
    detail::mirror([&] {
        nlohmann::json value = nullptr;
        if (obstacle) {
            value = *obstacle;
        }
        Vizant::Action action(key);
        action.add(std::optional<nlohmann::json>(value), std::shared_ptr<Robot> {});
        return action;
    });
}

}  // namespace

void RobotArm::set_end_effector(const std::optional<Obstacle>& obstacle) {
    end_effector_obstacle = obstacle;
    mirror("set-end-effector", obstacle);
}

void RobotArm::set_item(const std::optional<Obstacle>& obstacle) {
    item_obstacle = obstacle;
    mirror("set-item", obstacle);
}

}  // namespace orvalt
