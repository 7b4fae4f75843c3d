#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/json_input.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

//! The value under the key as T; an error of the JSON library names the key.
template <class T>
T read_field(const nlohmann::json& j, const char* key) {
    // A missing key names itself already.
    const nlohmann::json& value = j.at(key);
    return json_input::read_key(key, [&] { return value.get<T>(); });
}

//! Reads the robot's "name", "tags" and "model" where present; absent keys keep the current values.
inline void read_identity(const nlohmann::json& j, Robot& robot) {
    if (j.contains("name")) {
        robot.name = read_field<std::string>(j, "name");
    }
    if (j.contains("tags")) {
        robot.tags = read_field<std::vector<std::string>>(j, "tags");
    }
    if (j.contains("model")) {
        robot.model = read_field<std::string>(j, "model");
    }
}

}  // namespace orvalt::robots
