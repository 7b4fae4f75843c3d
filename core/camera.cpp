/*
 * Describes a pinhole camera and converts it to and from JSON. Writing puts down the fields common
 * to every Element first, then the class, the model and a nested intrinsics object; reading
 * follows the same path back without looking at the class. The intrinsics functions work on
 * whichever JSON object they are handed, so the caller decides where the numbers are nested.
 */
#include <orvalt/core/camera.hpp>

#include <nlohmann/json.hpp>

#include "json_numbers.hpp"

namespace orvalt {

using nlohmann::json;

Intrinsics::Intrinsics(double focal_length_x, double focal_length_y, double optical_center_x, double optical_center_y,
                       std::int32_t width, std::int32_t height)
    : focal_length_x(focal_length_x), focal_length_y(focal_length_y), optical_center_x(optical_center_x),
      optical_center_y(optical_center_y), width(width), height(height) {}

Eigen::Matrix3d Intrinsics::as_matrix() const {
    Eigen::Matrix3d m;
    // Filled row by row. With focal length 500 and centre 320, the point (1, 0, 2) gives 500 * 1 +
    // 320 * 2 = 1140, and dividing by its depth 2 gives pixel column 570.
    m << focal_length_x, 0, optical_center_x, 0, focal_length_y, optical_center_y, 0, 0, 1;
    return m;
}

void Intrinsics::to_json(json& j) const {
    j["focal_length_x"] = focal_length_x;
    j["focal_length_y"] = focal_length_y;
    j["optical_center_x"] = optical_center_x;
    j["optical_center_y"] = optical_center_y;
    j["width"] = width;
    j["height"] = height;
}

Intrinsics Intrinsics::from_json(const json& j) {
    Intrinsics result;
    result.focal_length_x = j.at("focal_length_x").get<double>();
    result.focal_length_y = j.at("focal_length_y").get<double>();
    result.optical_center_x = j.at("optical_center_x").get<double>();
    result.optical_center_y = j.at("optical_center_y").get<double>();
    result.width = detail::to_int32(j.at("width"), "width", "camera");
    result.height = detail::to_int32(j.at("height"), "height", "camera");
    return result;
}

Camera::Camera(const std::string& model, const std::string& name, const Frame& origin, const Intrinsics& intrinsics)
    : model(model), intrinsics(intrinsics) {
    this->name = name;
    this->origin = origin;
}

void to_json(json& j, const Camera& camera) {
    Element::to_json(j, camera);
    j["class"] = "camera";
    j["model"] = camera.model;
    json intrinsics = json::object();
    camera.intrinsics.to_json(intrinsics);
    j["intrinsics"] = std::move(intrinsics);
}

void from_json(const json& j, Camera& camera) {
    Element::from_json(j, camera);
    if (j.contains("model")) {
        camera.model = j.at("model").get<std::string>();
    }
    // Element::from_json reads only name and tags, so the origin is read here; unlike the model,
    // it must be present.
    camera.origin = j.at("origin").get<Frame>();
    // Without a nested object, the intrinsics are looked up beside the camera's own keys.
    camera.intrinsics = Intrinsics::from_json(j.contains("intrinsics") ? j.at("intrinsics") : j);
}

}  // namespace orvalt
