#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>
#include <orvalt/vizant/vizant.hpp>  // a changed end effector or item is mirrored to the visualiser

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

// Shared by every arm: two arms of one id (an arm and its clone) never reach the same number by
// different changes.
std::uint64_t next_attachments_revision() {
    static std::atomic<std::uint64_t> counter {0};
    return ++counter;
}

}  // namespace

void RobotArm::set_end_effector(const std::optional<Obstacle>& obstacle) {
    end_effector_obstacle = obstacle;
    attachments_revision = next_attachments_revision();
    mirror("set-end-effector", obstacle);
}

void RobotArm::set_item(const std::optional<Obstacle>& obstacle) {
    item_obstacle = obstacle;
    attachments_revision = next_attachments_revision();
    mirror("set-item", obstacle);
}

}  // namespace orvalt
