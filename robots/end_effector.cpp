#include <atomic>
#include <cstdint>

#include <orvalt/robots/robot.hpp>

#include "../core/obstacle_values.hpp"
#include "attachment_mirror.hpp"
#include "robot_records.hpp"

namespace orvalt {

namespace {

std::atomic<detail::AttachmentMirror> attachment_mirror {nullptr};

void mirror(const char* key, const std::optional<Obstacle>& obstacle) {
    if (const auto send = attachment_mirror.load()) {
        send(key, obstacle);
    }
}

//! A tool or item placed nowhere would vanish from every collision check, or collide everywhere.
void check_attachment(const std::optional<Obstacle>& obstacle) {
    if (obstacle) {
        check_placement(*obstacle, "robot");
    }
}

}  // namespace

void detail::install_attachment_mirror(AttachmentMirror send) noexcept { attachment_mirror.store(send); }

// The tool frame belongs to the tools: a copy whose tool frame was set after its source's plans
// with its own, as with its own end effector.
void RobotArm::set_flange_to_tcp(const Frame& frame) {
    flange_to_tcp = frame;
    detail::RobotRecords::stamp_tool(*this, 0);
}

void RobotArm::set_end_effector(const std::optional<Obstacle>& obstacle) {
    check_attachment(obstacle);
    end_effector_obstacle = obstacle;
    detail::RobotRecords::stamp_tool(*this, 1);
    mirror("set-end-effector", obstacle);
}

void RobotArm::set_item(const std::optional<Obstacle>& obstacle) {
    check_attachment(obstacle);
    item_obstacle = obstacle;
    detail::RobotRecords::stamp_tool(*this, 2);
    mirror("set-item", obstacle);
}

}  // namespace orvalt
