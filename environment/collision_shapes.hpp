#pragma once

// Building the collision library's shapes from obstacles, for the world that poses them. Private
// to the library's sources.

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <Eigen/Core>
#include <coal/hfield.h>
#include <coal/shape/geometric_shapes.h>

#include <orvalt/core/obstacle.hpp>

#include "../core/obstacle_values.hpp"

namespace orvalt {

using HeightField = coal::HeightField<coal::AABB>;
using GeometryPtr = std::shared_ptr<coal::CollisionGeometry>;

//! The shape of one convex mesh, part `part` of `parts` of the obstacle: the mesh as given, or its hull.
GeometryPtr convex_geometry(const Convex& convex, const Obstacle& obstacle, std::size_t part, std::size_t parts);

void check_size(const Obstacle& obstacle, const char* field, float value);

void check_depths(const std::string& name, const std::vector<std::vector<double>>& depths);

std::string depth_map_name(const Obstacle& obstacle);

void check_depth_map(const Obstacle& obstacle, const DepthMap& map);

Eigen::MatrixXd field_heights(const std::vector<std::vector<double>>& depths, double floor);

//! Whether the shapes and sizes the collision geometries are built from are the same, value for
//! value: the kind, the sizes, a mesh's vertices and triangles. Names and file references are not
//! read; neither are a depth map's values, which update_depth_map takes.
bool same_shape(const Geometry& built, const Geometry& now);

//! Calls add(geometry) for every collision geometry of the obstacle, in order.
template <class Add>
void for_each_geometry(const Obstacle& obstacle, Add&& add) {
    std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, Box>) {
                check_size(obstacle, "box side x", shape.x);
                check_size(obstacle, "box side y", shape.y);
                check_size(obstacle, "box side z", shape.z);
                add(std::make_shared<coal::Box>(double(shape.x), double(shape.y), double(shape.z)));
            } else if constexpr (std::is_same_v<Shape, Capsule>) {
                check_size(obstacle, "capsule radius", shape.radius);
                check_size(obstacle, "capsule length", shape.length);
                add(std::make_shared<coal::Capsule>(double(shape.radius), double(shape.length)));
            } else if constexpr (std::is_same_v<Shape, Cylinder>) {
                check_size(obstacle, "cylinder radius", shape.radius);
                check_size(obstacle, "cylinder length", shape.length);
                add(std::make_shared<coal::Cylinder>(double(shape.radius), double(shape.length)));
            } else if constexpr (std::is_same_v<Shape, Sphere>) {
                check_size(obstacle, "sphere radius", shape.radius);
                add(std::make_shared<coal::Sphere>(double(shape.radius)));
            } else if constexpr (std::is_same_v<Shape, Convex>) {
                // A mesh reference without loaded vertices has no volume to collide with; the
                // collision library cannot take an empty point set.
                if (!shape.vertices.empty()) {
                    add(convex_geometry(shape, obstacle, 0, 1));
                }
            } else if constexpr (std::is_same_v<Shape, ConvexVector>) {
                for (std::size_t k = 0; k < shape.size(); ++k) {
                    if (!shape[k].vertices.empty()) {
                        add(convex_geometry(shape[k], obstacle, k, shape.size()));
                    }
                }
            } else if constexpr (std::is_same_v<Shape, DepthMap>) {
                check_depth_map(obstacle, shape);
                const float min_height = -shape.max_depth;
                add(std::make_shared<HeightField>(double(shape.x), double(shape.y),
                                                  field_heights(shape.depths, double(min_height)), double(min_height)));
            }
        },
        obstacle.collision);
}

}  // namespace orvalt
