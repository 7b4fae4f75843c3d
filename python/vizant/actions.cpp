/*
 * Turns robots, obstacles, cameras and plain numbers into visualiser actions, each a text key with
 * a JSON value. Where an action concerns one robot or camera, the value and the pointer go
 * together through Action::add; where it concerns the scene as a whole, the value goes straight to
 * the constructor. Builders that serialise a robot or camera itself first pass the pointer through
 * a null check, so a missing one raises an error and is not dereferenced.
 */
#include "actions.hpp"

#include <cmath>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::python::actions {

namespace {

using nlohmann::json;

// The element is read to build the action, so it must exist.
template <class Element>
const Element& required(const std::shared_ptr<Element>& element, const char* what, const char* action) {
    // A null robot for add-robot gives "The action 'add-robot' needs a robot, not None."
    if (!element) {
        throw OrvaltError("vizant", std::string("The action '") + action + "' needs a " + what + ", not None.");
    }
    return *element;
}

// Both branches are spelled as json because the conditional needs one common type.
json obstacle_or_null(const std::optional<Obstacle>& obstacle) { return obstacle ? json(*obstacle) : json(nullptr); }

json camera_json(const CameraPtr& camera, const char* action) { return json(required(camera, "camera", action)); }

}  // namespace

Action set_joint_position(const std::vector<double>& joint_position, const RobotPtr& robot) {
    // The library's own builder makes this action, so its key and value layout are decided there.
    return Vizant::Events::set_joint_position(joint_position, robot);
}

Action set_end_effector(const std::optional<Obstacle>& obstacle, const RobotPtr& robot) {
    return std::move(Action("set-end-effector").add(obstacle_or_null(obstacle), robot));
}

Action set_item(const std::optional<Obstacle>& obstacle, const RobotPtr& robot) {
    return std::move(Action("set-item").add(obstacle_or_null(obstacle), robot));
}

Action set_material(const std::string& material, const RobotPtr& robot) {
    // The suffix is appended unconditionally, so callers pass the bare name: "Steel" becomes
    // "SteelMaterial".
    return std::move(Action("set-material").add(json(material.empty() ? "material" : material + "Material"), robot));
}

Action add_robot(const RobotPtr& robot) {
    json value;
    required(robot, "robot", "add-robot").to_json(value);
    return Action("add-robot", std::move(value));
}

Action add_robot_path(const Points& points, const RobotPtr& robot, const std::string& name, const std::string& color,
                      float stroke, float arrow_size) {
    json value = json::object();
    value["points"] = points;
    if (!name.empty()) {
        value["name"] = name;
    }
    if (!color.empty()) {
        value["color"] = color;
    }
    // The Python default of -1 fails this test, as does NaN, so the key is left out and the
    // receiver chooses the width.
    if (stroke > 0.0f) {
        value["stroke"] = static_cast<double>(stroke);
    }
    // Unlike the stroke, this key is written every time: 1 is sent as 1.0 and -1 as 0.0.
    value["arrow_size"] = arrow_size >= 0.0f ? static_cast<double>(arrow_size) : 0.0;
    return std::move(Action("add-robot-path").add(std::move(value), robot));
}

Action remove_robot_path(const RobotPtr& robot, const std::string& name) {
    return std::move(Action("remove-robot-path").add(json(name), robot));
}

Action add_obstacle(const Obstacle& obstacle) { return Action("add-obstacle", json(obstacle)); }

Action update_obstacle(const Obstacle& obstacle) { return Action("update-obstacle", json(obstacle)); }

Action remove_obstacle(const Obstacle& obstacle) { return Action("remove-obstacle", json(obstacle.name)); }

Action add_waypoint(const PointOrRegion& point) {
    json value;
    to_json(value, point);
    return Action("add-waypoint", std::move(value));
}

Action set_io_signal(const std::string& name, const IoValue& value, const RobotPtr& robot) {
    json signal = json::object();
    signal["name"] = name;
    // Keeps the number's kind in the JSON: an int 1 is sent as 1, a float as a floating-point
    // number. With only two alternatives in the variant, the get in the other branch cannot throw.
    if (const int* integer = std::get_if<int>(&value)) {
        signal["value"] = *integer;
    } else {
        signal["value"] = static_cast<double>(std::get<float>(value));
    }
    return std::move(Action("set-io-signal").add(std::move(signal), robot));
}

Action set_camera_image_encoded(const std::string& image, const CameraPtr& camera) {
    return std::move(Action("set-camera-image").add(json(image), camera));
}

Action set_camera_depth_map(const Points& depths, float x, float y, const CameraPtr& camera) {
    json value = json::object();
    value["depths"] = depths;
    value["x"] = static_cast<double>(x);
    value["y"] = static_cast<double>(y);
    return std::move(Action("set-camera-depth-map").add(std::move(value), camera));
}

Action add_camera(const CameraPtr& camera) { return Action("add-camera", camera_json(camera, "add-camera")); }

Action update_camera(const CameraPtr& camera) {
    // The camera is both the value and the element. The arguments are evaluated before add runs,
    // so a null camera throws first.
    return std::move(Action("update-camera").add(camera_json(camera, "update-camera"), camera));
}

Action remove_camera(const CameraPtr& camera) {
    return std::move(Action("remove-camera").add(camera_json(camera, "remove-camera"), camera));
}

Action set_camera_point_cloud(const std::vector<double>& points, const CameraPtr& camera) {
    json value = json::object();
    value["points"] = points;
    return std::move(Action("set-camera-point-cloud").add(std::move(value), camera));
}

Action reset() { return Action("reset", json("")); }

}  // namespace orvalt::python::actions
