/*
 * Describes a camera as a scene element that adds a model text and pinhole intrinsics to the
 * inherited name, origin and tags, with free functions for its JSON form.
 */
#pragma once

#include <cstdint>
#include <string>

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/element.hpp>
#include <orvalt/core/frame.hpp>

namespace orvalt {

//! Pinhole intrinsics, in pixels.
struct Intrinsics {
    double focal_length_x {0}, focal_length_y {0};
    double optical_center_x {0}, optical_center_y {0};
    std::int32_t width {0}, height {0};

    Intrinsics() = default;
    Intrinsics(double focal_length_x, double focal_length_y, double optical_center_x, double optical_center_y,
               std::int32_t width, std::int32_t height);

    Eigen::Matrix3d as_matrix() const;
    // Being a member, it is not found by the JSON library's own conversion and must be called by
    // name.
    void to_json(nlohmann::json& j) const;
    static Intrinsics from_json(const nlohmann::json& j);
};

//! A camera in the scene: its pose is the origin.
class Camera : public Element {
public:
    std::string model;
    Intrinsics intrinsics;

    Camera() = default;
    Camera(const std::string& model, const std::string& name, const Frame& origin, const Intrinsics& intrinsics);
};

void to_json(nlohmann::json& j, const Camera& camera);
// Element::from_json leaves the origin out, so reading the pose falls to this function.
void from_json(const nlohmann::json& j, Camera& camera);

}  // namespace orvalt
