#pragma once
// Obstacles handed to Python as copies. An obstacle points at the robot it belongs to without
// owning it; a copy living on in Python must not outlive that robot, so the copy's holder
// shares ownership of it. A robot that no shared pointer owns cannot be kept, and is dropped.

#include <memory>
#include <utility>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::python {

inline std::shared_ptr<Obstacle> independent_copy(Obstacle copy) {
    std::shared_ptr<Robot> owner;
    if (auto* arm = dynamic_cast<RobotArm*>(copy.robot)) {
        owner = arm->weak_from_this().lock();
    }
    if (!owner) {
        copy.robot = nullptr;
        return std::make_shared<Obstacle>(std::move(copy));
    }
    auto keeper = std::make_shared<std::pair<std::shared_ptr<Robot>, Obstacle>>(std::move(owner), std::move(copy));
    return std::shared_ptr<Obstacle>(keeper, &keeper->second);
}

}  // namespace orvalt::python
