#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/frame.hpp>
#include <orvalt/motions/points.hpp>

namespace orvalt {

class Robot;

//! A linear Cartesian approach to the goal pose or retraction from the start pose.
struct LinearSection {
    enum class Approximation : std::int32_t {
        //! A straight Cartesian line.
        Never = 0,
        //! The line approximated in joint space, which avoids singularities.
        Always = 1,
    };

    //! Relative offset from the reference pose: the start pose of a retraction, the goal pose
    //! of an approach.
    Frame offset;
    //! Speed relative to the speed of the whole motion.
    double speed {1.0};
    Approximation approximation {Approximation::Never};
    //! When false the robot stops completely where the section meets the rest of the motion.
    bool smooth_transition {true};
};

//! A point-to-point motion of one robot, collision-free but for its linear sections: their samples
//! are not checked, nor the start or goal a section leaves or reaches.
class Motion {
public:
    std::string name;
    PointOrRegion start;
    PointOrRegion goal;
    //! A clone of the robot given to the constructor. The motion plans that robot as it is now,
    //! with what was written through this clone since: each limit vector written here as the
    //! tighter of it and the robot's own now, joint by joint, and a base
    //! or tool set here after the robot's last change of it.
    std::shared_ptr<Robot> robot;
    //! The robot handle the caller gave, moved to the final position after planning; never written.
    std::shared_ptr<Robot> caller_robot;
    bool ignore_collisions {false};
    //! Passed exactly, in order.
    std::vector<Point> waypoints;
    std::optional<LinearSection> linear_retraction;
    std::optional<LinearSection> linear_approach;
    double path_length_loss_weight {0.1};
    double orientation_loss_weight {0.0};
    //! World direction the tool's z axis should keep.
    std::array<double, 3> orientation_target {0.0, 0.0, 1.0};
    //! Limit of the tool centre point's translational speed, applied after planning.
    std::optional<double> cartesian_tcp_speed_cutoff;
    //! Where the optimisation starts; not meant to be combined with `waypoints`.
    std::optional<std::vector<Point>> initial_waypoints;

    Motion() = default;
    //! Plans with a clone of the robot; a null robot leaves both robot pointers empty.
    Motion(const std::string& name, std::shared_ptr<Robot> robot, const PointOrRegion& start,
           const PointOrRegion& goal);
    Motion(const PointOrRegion& start, const PointOrRegion& goal);

    //! Whether a request from `start` to `goal` falls within this motion's start and goal; the
    //! goal is examined only when the start matches.
    bool is_within(std::shared_ptr<Robot> robot, const Waypoint& start, const Waypoint& goal) const;

    //! Compares name, start, goal, the presence of the linear sections and the two loss weights.
    bool operator!=(const Motion& other) const;
};

void to_json(nlohmann::json& j, const LinearSection& section);
//! Every field is set: a missing optional key gives its default.
void from_json(const nlohmann::json& j, LinearSection& section);
void to_json(nlohmann::json& j, const Motion& motion);
//! Fills the given motion; absent optional keys leave their fields as they were. Reads neither
//! "type" nor "robot".
void from_json(const nlohmann::json& j, Motion& motion);

}  // namespace orvalt
