#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvalt {

struct Box {
    float x {0}, y {0}, z {0};
    Box() = default;
    Box(float x, float y, float z) : x(x), y(y), z(z) {}
};

struct Capsule {
    float radius {0}, length {0};
    Capsule() = default;
    Capsule(float radius, float length) : radius(radius), length(length) {}
};

struct Cylinder {
    float radius {0}, length {0};
    Cylinder() = default;
    Cylinder(float radius, float length) : radius(radius), length(length) {}
};

struct Sphere {
    float radius {0};
    Sphere() = default;
    explicit Sphere(float radius) : radius(radius) {}
};

//! Depths at evenly spaced grid points (rows of a matrix) over an x by y area.
struct DepthMap {
    std::vector<std::vector<double>> depths;
    float x {0}, y {0};
    //! Depths beyond this are ignored by collision checking.
    float max_depth {100.0};

    DepthMap() = default;
    DepthMap(std::vector<std::vector<double>> depths, float x, float y) : depths(std::move(depths)), x(x), y(y) {}
};

void to_json(nlohmann::json& j, const DepthMap& depth_map);

}  // namespace orvalt
