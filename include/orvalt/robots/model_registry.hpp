#pragma once

#include <memory>
#include <string>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

class DualArm;

using ArmModelFactory = std::shared_ptr<RobotArm> (*)();
using DualArmModelFactory = std::shared_ptr<DualArm> (*)();

//! The table of catalogue models. Each model's source file adds its id from a static
//! initialiser, for example:
//!     const bool registered = robots::register_arm_model("universal_ur5e", &robots::make_model<UniversalUR5e>);
//! An id registered twice keeps its first factory and returns false.
bool register_arm_model(const std::string& id, ArmModelFactory factory);
bool register_dual_arm_model(const std::string& id, DualArmModelFactory factory);

//! Null when the id (compared exactly) is not in the table.
ArmModelFactory find_arm_model(const std::string& id);
DualArmModelFactory find_dual_arm_model(const std::string& id);

//! The ids of the table, sorted: what an unknown id's error lists.
std::vector<std::string> arm_model_ids();
std::vector<std::string> dual_arm_model_ids();

template <class Model>
std::shared_ptr<RobotArm> make_model() {
    return std::make_shared<Model>();
}

template <class Model>
std::shared_ptr<DualArm> make_dual_arm_model() {
    return std::make_shared<Model>();
}

}  // namespace orvalt::robots
