#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

//! Reads the robot's "name", "tags" and "model" where present; absent keys keep the current values.
inline void read_identity(const nlohmann::json& j, Robot& robot) {
    if (j.contains("name")) {
        robot.name = j.at("name").get<std::string>();
    }
    if (j.contains("tags")) {
        robot.tags = j.at("tags").get<std::vector<std::string>>();
    }
    if (j.contains("model")) {
        robot.model = j.at("model").get<std::string>();
    }
}

}  // namespace orvalt::robots
