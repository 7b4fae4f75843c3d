#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/motions/path.hpp>

namespace orvalt {

class Robot;

//! A request to move the tool centre point along a Cartesian path at a constant speed.
class PathFollowingMotion {
public:
    std::string name;
    //! The motion's own clone of the robot; plans and serialisation use it.
    std::shared_ptr<Robot> robot;
    //! The robot exactly as it was passed in; never serialised.
    std::shared_ptr<Robot> caller_robot;
    Path path;
    //! The desired tool speed along the path, metres per second. Planning cuts the path into
    //! n = floor(length / (velocity * delta_time)) equal steps, one per control period (a length
    //! within rounding of a whole number of steps counts as that many; Path::sample_steps), so the
    //! tool goes at this speed or faster, at most velocity * (n + 1) / n: up to twice as fast on a
    //! path shorter than two periods (0.045 m at 1 m/s every 25 ms is one step, 1.8 m/s).
    double velocity {0.0};
    //! Whether planning may lower the velocity instead of failing when it cannot be met.
    bool soft_failure {true};
    bool check_collision {true};
    //! The joint position the start of the motion should stay near. Without it planning starts from
    //! all joints 0, or from the middle of the limits for an arm whose limits exclude 0.
    std::optional<std::vector<double>> reference_config;
    //! The speed planning found feasible; never serialised.
    double feasible_velocity {0.0};

    PathFollowingMotion(std::string name, std::shared_ptr<Robot> robot, Path path, double velocity);

    //! Compares name, velocity, soft_failure, feasible_velocity and the path (by
    //! Path::operator!=); the robots, check_collision and reference_config are not compared.
    bool operator!=(const PathFollowingMotion& other) const;
};

void to_json(nlohmann::json& j, const PathFollowingMotion& motion);
//! Reads "name" (required) and whichever of the other fields are present; "robot" is not read.
//! On an error the motion is left as it was.
void from_json(const nlohmann::json& j, PathFollowingMotion& motion);

}  // namespace orvalt
