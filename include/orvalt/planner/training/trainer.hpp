#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/points.hpp>

namespace orvalt {

class Environment;
class Robot;

//! Scores candidate intermediate positions of one point-to-point motion for the training of a
//! start-to-goal policy: applies the motion's linear retraction and approach, times a
//! jerk-limited trajectory through the candidates, checks it for collisions in the environment
//! and reports its loss (as the planner scores paths) and duration. Its generator, request and
//! result are built once and reused by every call; one thread at a time.
//!
//! While a trainer lives, the environment's trajectory checks sample every 0.02 s instead of
//! their own step, which keeps an evaluation cheap; the step the environment had comes back when
//! the trainer is destroyed, unless someone changed it meanwhile.
class Trainer {
public:
    struct Result {
        bool is_valid {false};
        double loss {0.0};
        double duration {0.0};
    };

    //! The most intermediate positions a trainer can be built for.
    static constexpr std::size_t max_supported_waypoints = 1024;

    std::shared_ptr<mirvek::Mirvek> generator;
    std::shared_ptr<mirvek::InputParameter> input;
    std::shared_ptr<mirvek::Trajectory> trajectory;
    double delta_time {0.01};
    std::shared_ptr<Environment> environment;
    //! Read at every call, so that changes by whoever shares it take effect.
    std::shared_ptr<const Motion> motion;
    std::size_t max_number_waypoints;

    //! Trains on a copy of the motion, taken now.
    //!
    //! Throws `OrvaltError` (topic "training") for a missing environment, a motion without a robot,
    //! a linear retraction or approach, or an orientation loss, on a robot that is not a single arm,
    //! and for more than `max_supported_waypoints` waypoints.
    Trainer(std::shared_ptr<Environment> environment, const Motion& motion, std::size_t max_number_waypoints);
    //! Trains on the shared motion, seeing later changes to it. Also refuses a missing motion.
    Trainer(std::shared_ptr<Environment> environment, std::shared_ptr<const Motion> motion,
            std::size_t max_number_waypoints);
    ~Trainer();

    //! It changes the shared environment for its lifetime, which copies would undo twice.
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    //! Whether the direct jerk-limited motion from start to goal is feasible and free of
    //! collisions; the motion's retraction and approach are not applied.
    bool is_direct_motion_valid(const Waypoint& start, const Waypoint& goal);

    //! The motion through the intermediate positions, after the motion's linear retraction from
    //! the start and before its approach to the goal: valid when it can be timed and is free of
    //! collisions, and stays within the robot's position limits (as copied at construction); its
    //! loss and duration leave out the two sections. When a section cannot be
    //! planned or the request cannot be timed the result is {false, 10.0, 10.0}.
    //!
    //! Throws `OrvaltError` (topic "training") for more than `max_number_waypoints` positions, for
    //! positions or waypoints that do not match the robot, and when the motion has lost its robot
    //! or now asks a robot that is not a single arm for linear sections or an orientation loss.
    Result calculate_motion_with_waypoints(Waypoint start, Waypoint goal,
                                           const std::vector<std::vector<double>>& intermediate_positions);

private:
    //! The step of the environment's trajectory checks before this trainer, and the one it set.
    double previous_time_step {0.0};
    double training_time_step {0.02};

    //! The robot the planner would plan the motion with, and what stands in the collision world
    //! for it while the trainer checks it.
    std::pair<std::shared_ptr<Robot>, Collision::StandIn> current_robot() const;
    void check_waypoint(const Waypoint& waypoint, const char* what) const;
    void set_states(const Waypoint& start, const Waypoint& goal);
};

}  // namespace orvalt
