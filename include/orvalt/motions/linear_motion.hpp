#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/motions/points.hpp>

namespace orvalt {

class Robot;

//! A straight-line motion of the tool between two points.
struct LinearMotion {
    std::string name;
    Point start;
    Point goal;
    //! A clone of the robot given to the constructor; planned and written with.
    std::shared_ptr<Robot> robot;
    //! The robot handle the caller gave, moved to the final position after planning; never written.
    std::shared_ptr<Robot> caller_robot;
    bool ignore_collisions {true};

    LinearMotion() = default;
    LinearMotion(const std::string& name, std::shared_ptr<Robot> robot, const Point& start, const Point& goal);
    LinearMotion(const std::string& name, const Point& start, const Point& goal);
    LinearMotion(std::shared_ptr<Robot> robot, const Point& start, const Point& goal);
    LinearMotion(const Point& start, const Point& goal);

    //! Compares the names and the two points; robots and `ignore_collisions` take no part.
    bool operator!=(const LinearMotion& other) const;
};

void to_json(nlohmann::json& j, const LinearMotion& motion);
//! Reads neither "type" nor "robot"; an absent "ignore_collisions" means true.
void from_json(const nlohmann::json& j, LinearMotion& motion);

}  // namespace orvalt
