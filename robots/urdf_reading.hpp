#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>

// What the URDF loader's chain reader and its collision reader share.
namespace orvalt::robots::urdf_reading {

//! The first three numbers of an attribute; owner says whose attribute it is in a message.
std::array<double, 3> read_three(const pugi::xml_node& node, const char* attribute, const std::string& owner);

//! The frame of an origin element: translation, then fixed-axis roll, pitch and yaw. Refuses a
//! value that is not finite.
Frame read_pose(const pugi::xml_node& origin, const std::string& owner);

//! The obstacle of a link's collision elements; empty when none has a geometry.
std::optional<Obstacle> collision_obstacle(const pugi::xml_node& link, const std::filesystem::path& urdf_file);

}  // namespace orvalt::robots::urdf_reading
