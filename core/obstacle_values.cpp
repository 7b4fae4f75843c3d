#include "obstacle_values.hpp"

#include <cmath>
#include <sstream>
#include <variant>

#include "orvalt/core/exceptions.hpp"

namespace orvalt {

std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::optional<std::pair<std::size_t, std::size_t>> non_finite_coordinate(
    const std::vector<std::array<double, 3>>& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(points[i][k])) {
                return std::pair {i, k};
            }
        }
    }
    return std::nullopt;
}

//! A pose with a non-number puts the obstacle nowhere: the collision library's box and distance
//! tests then answer by its other coordinates, mostly free.
void check_origin(const Obstacle& obstacle, std::string_view topic) {
    const auto& m = obstacle.origin.matrix();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(m(r, c))) {
                throw OrvaltError(std::string(topic), "The origin of obstacle '" + obstacle.name +
                                                          "' holds the value " + number_text(m(r, c)) + " at row " +
                                                          std::to_string(r) + ", column " + std::to_string(c) +
                                                          ", which is not a finite number.");
            }
        }
    }
}

//! A vertex with a non-number makes the collision library's support search skip it or answer
//! with it, so that the mesh collides with nothing around it.
void check_vertices(const Convex& convex, const std::string& source, const std::string& topic) {
    if (const auto found = non_finite_coordinate(convex.vertices)) {
        const auto [vertex, axis] = *found;
        throw OrvaltError(topic, "The convex mesh of " + source + " holds the value " +
                                     number_text(convex.vertices[vertex][axis]) + " at vertex " +
                                     std::to_string(vertex) + ", coordinate " + "xyz"[axis] +
                                     ", which is not a finite number.");
    }
}

std::string mesh_source(const Obstacle& obstacle, std::size_t part, std::size_t parts) {
    return (parts > 1 ? "part " + std::to_string(part) + " of " : std::string()) + "obstacle '" + obstacle.name + "'";
}

void check_placement(const Obstacle& obstacle, const std::string& topic) {
    check_origin(obstacle, topic);
    if (const auto* mesh = std::get_if<Convex>(&obstacle.collision)) {
        check_vertices(*mesh, mesh_source(obstacle, 0, 1), topic);
    } else if (const auto* parts = std::get_if<ConvexVector>(&obstacle.collision)) {
        for (std::size_t k = 0; k < parts->size(); ++k) {
            check_vertices((*parts)[k], mesh_source(obstacle, k, parts->size()), topic);
        }
    }
}

}  // namespace orvalt
