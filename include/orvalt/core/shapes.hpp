/*
 * Holds the dimensions of the primitive shapes and the depth grid that an obstacle can carry as
 * its geometry. They are plain values without a pose, which the obstacle supplies, and they
 * compare member by member with exact floating-point equality. Sizes start at zero, and no
 * constructor checks the values it is given.
 */
#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvalt {

struct Box {
    float x {0}, y {0}, z {0};
    Box() = default;
    Box(float size_x, float size_y, float size_z) : x(size_x), y(size_y), z(size_z) {}
    friend bool operator==(const Box&, const Box&) = default;
};

struct Capsule {
    float radius {0}, length {0};
    Capsule() = default;
    Capsule(float capsule_radius, float capsule_length) : radius(capsule_radius), length(capsule_length) {}
    friend bool operator==(const Capsule&, const Capsule&) = default;
};

struct Cylinder {
    float radius {0}, length {0};
    Cylinder() = default;
    Cylinder(float cylinder_radius, float cylinder_length) : radius(cylinder_radius), length(cylinder_length) {}
    friend bool operator==(const Cylinder&, const Cylinder&) = default;
};

struct Sphere {
    float radius {0};
    Sphere() = default;
    // Explicit, so that a bare number does not turn into a sphere unnoticed.
    explicit Sphere(float sphere_radius) : radius(sphere_radius) {}
    friend bool operator==(const Sphere&, const Sphere&) = default;
};

//! Depths at evenly spaced grid points (rows of a matrix) over an x by y area.
struct DepthMap {
    std::vector<std::vector<double>> depths;
    float x {0}, y {0};
    //! Depths beyond this are ignored by collision checking.
    float max_depth {100.0};

    DepthMap() = default;
    // Leaves max_depth at 100; a different limit has to be assigned afterwards.
    DepthMap(std::vector<std::vector<double>> grid, float size_x, float size_y)
        : depths(std::move(grid)), x(size_x), y(size_y) {}
    // Includes max_depth: equal grids with limits of 100 and 50 compare unequal.
    friend bool operator==(const DepthMap&, const DepthMap&) = default;
};

void to_json(nlohmann::json& j, const DepthMap& depth_map);

}  // namespace orvalt
