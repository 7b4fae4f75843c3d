#pragma once

// The checks of the values an obstacle carries into collision checking wherever it is given: the
// collision world's, and a robot arm's for the tool and the item it carries. Private to the
// library's sources.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/obstacle.hpp"

namespace orvalt {

//! The value as error messages show it: six significant digits, "nan" and "inf" as such.
std::string number_text(double value);

//! The first point with a coordinate that is not a finite number: its index and the coordinate's.
std::optional<std::pair<std::size_t, std::size_t>> non_finite_coordinate(
    const std::vector<std::array<double, 3>>& points);

//! Refuses an origin that holds a value that is not a finite number, naming the obstacle and the
//! value, with OrvaltError of the topic.
void check_origin(const Obstacle& obstacle, std::string_view topic = "environment");

//! How errors name mesh `part` of the `parts` of an obstacle: "obstacle 'post'", or
//! "part 1 of obstacle 'post'" where it has more than one.
std::string mesh_source(const Obstacle& obstacle, std::size_t part, std::size_t parts);

//! Refuses a mesh vertex that is not finite, naming the mesh (source, such as "obstacle 'post'"),
//! the vertex and the value, with OrvaltError of the topic.
void check_vertices(const Convex& convex, const std::string& source, const std::string& topic = "environment");

//! The origin and the mesh vertices of an obstacle, as check_origin and check_vertices refuse them.
void check_placement(const Obstacle& obstacle, const std::string& topic);

}  // namespace orvalt
