#pragma once
// The visualiser actions that the Python class sends: each builds one `Vizant::Action` and sends
// nothing. Robots and cameras may be null, and the action then carries no element name, except
// where an action is built from the element itself.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <orvalt/core/camera.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/vizant/vizant.hpp>

namespace orvalt::python::actions {

using Action = Vizant::Action;
using RobotPtr = std::shared_ptr<Robot>;
using CameraPtr = std::shared_ptr<Camera>;
using Points = std::vector<std::vector<double>>;
//! An I/O signal's value: an integer, or a single-precision number.
using IoValue = std::variant<int, float>;

Action set_joint_position(const std::vector<double>& joint_position, const RobotPtr& robot);
//! The obstacle's JSON, or null for none.
Action set_end_effector(const std::optional<Obstacle>& obstacle, const RobotPtr& robot);
Action set_item(const std::optional<Obstacle>& obstacle, const RobotPtr& robot);
//! "<material>Material", or "material" for the empty text.
Action set_material(const std::string& material, const RobotPtr& robot);
//! Throws `OrvaltError` for a null robot.
Action add_robot(const RobotPtr& robot);
//! "name" and "color" only when not empty, "stroke" only when positive; an "arrow_size" below zero
//! (or not a number) is sent as 0.
Action add_robot_path(const Points& points, const RobotPtr& robot, const std::string& name, const std::string& color,
                      float stroke, float arrow_size);
Action remove_robot_path(const RobotPtr& robot, const std::string& name);
Action add_obstacle(const Obstacle& obstacle);
Action update_obstacle(const Obstacle& obstacle);
//! Only the obstacle's name.
Action remove_obstacle(const Obstacle& obstacle);
Action add_waypoint(const PointOrRegion& point);
Action set_io_signal(const std::string& name, const IoValue& value, const RobotPtr& robot);
Action set_camera_image_encoded(const std::string& image, const CameraPtr& camera);
Action set_camera_depth_map(const Points& depths, float x, float y, const CameraPtr& camera);
//! These three throw `OrvaltError` for a null camera.
Action add_camera(const CameraPtr& camera);
Action update_camera(const CameraPtr& camera);
Action remove_camera(const CameraPtr& camera);
Action set_camera_point_cloud(const std::vector<double>& points, const CameraPtr& camera);
Action reset();

}  // namespace orvalt::python::actions
