#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>

#include "budget.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt::telemetry {
struct Log;
}

namespace orvalt::detail {

class SearchChecks;

//! The request of one point-to-point plan, as its checks resolved it once (`resolve_request`): what
//! every stage reads, never changes. The path a stage works on is a value of its own (`Path`),
//! handed from stage to stage.
struct PlanContext {
    Planner& planner;
    const std::shared_ptr<Robot>& robot;
    const Motion& motion;
    const Waypoint& start;
    const Waypoint& goal;
    std::chrono::steady_clock::time_point t0;
    std::size_t dofs;
    //! Start, goal and limits; its intermediate positions stay empty, a path brings its own.
    mirvek::InputParameter input;
    //! The motion's waypoints to pass through, as joint positions.
    std::vector<std::vector<double>> waypoints {};

    //! The input through the positions.
    mirvek::InputParameter through(std::vector<std::vector<double>> positions) const;

    //! Milliseconds since the call began, at microsecond resolution.
    double elapsed_ms() const;
    //! Whether the profile collides; never under a motion that ignores collisions.
    bool collides(const mirvek::Trajectory& profile) const;
    //! The profile sampled as it would be returned (the sampling motion gives the name and the
    //! Cartesian speed limit), when that trajectory is free of collisions at the verification step;
    //! none when it collides; the sampling's own error when it cannot be sampled. Under a motion
    //! that ignores collisions every trajectory is free.
    std::expected<std::optional<Trajectory>, PlanningError> verify(const mirvek::Trajectory& profile,
                                                                   const Motion& sampling_motion) const;
    //! Whether the robot collides at the joint position; never under a motion that ignores them.
    bool collides(const std::vector<double>& position) const;
};

//! The refusal of linear approach and retraction sections on a robot that is not a single arm.
inline const PlanningError single_arm_sections {
    PlanningError::NotSupported.code,
    "Cartesian approach or retraction is currently only supported for single arm robots."};

//! A motion's robot (its own copy, else the environment's only robot), the handle that receives
//! the end (the caller's robot, else the same), and its start and goal resolved to joint states
//! with the point-to-point selection callbacks.
struct MotionEnds {
    std::shared_ptr<Robot> robot;
    std::shared_ptr<Robot> handle;
    Waypoint start;
    Waypoint goal;
    //! While set, the robot's own link objects stand in the collision world for the arms it
    //! plans for (Collision::stand_in); reset before the handle is posed at the end.
    Collision::StandIn stand_in;
};

//! Resolves the ends of a motion, a given start or goal standing for the motion's own; returns
//! `WaypointRegionMismatch` when one does not lie within the motion, else the resolution's error.
std::expected<MotionEnds, PlanningError> resolve_ends(Planner& planner, const Motion& motion,
                                                      const std::optional<Point>& start,
                                                      const std::optional<Point>& goal);

//! Where the path that a search starts from came from.
enum class PathOrigin {
    //! Made by the plan: through the motion's waypoints, from the sample-based search, or straight.
    Own,
    Policy,
    //! The caller's initial waypoints, which the search may move and remove.
    InitialWaypoints,
    //! The motion's waypoints to pass through, with midpoints between them.
    Waypoints,
    //! The bidirectional tree search's path around the obstacles.
    TreeSearch,
};

//! Whether the path holds positions the caller gave: when it cannot be timed, the plan says so
//! instead of looking further, as it does for a path of its own making.
inline bool given_by_caller(PathOrigin origin) {
    return origin == PathOrigin::InitialWaypoints || origin == PathOrigin::Waypoints;
}
//! Whether the path's timing starts at the highest optimiser budget: the caller's initial
//! waypoints, and the tree search's path, whose corners that budget rounds tighter and faster than
//! the lowest, where the search would spend many steps to shorten a slow trajectory through them.
inline bool timed_at_highest_budget(PathOrigin origin) {
    return origin == PathOrigin::InitialWaypoints || origin == PathOrigin::TreeSearch;
}

//! A path from start to goal: its intermediate positions, which of them are the motion's own
//! waypoints (never moved or removed), and where it came from.
struct Path {
    std::vector<std::vector<double>> positions {};
    std::vector<bool> fixed {};
    PathOrigin origin {PathOrigin::Own};

    bool has_fixed_position() const;
};

//! How a plan ends, which its last stage records (`record`): a solution under its tag, a plan
//! that found no path, or an error returned as it is, unrecorded.
struct Ending {
    enum class Record { Solution, NotFound, Nothing };
    Record record;
    std::expected<Trajectory, PlanningError> result;
    //! For a solution: "direct", "NN" or "planner", and the duration of its profile.
    std::string tag {};
    double duration {0.0};
    //! The intermediate positions of the path the plan ended with.
    std::vector<std::vector<double>> positions {};
};

//! What every stage hands on: its value, or the ending with which the plan ends there.
template <class T>
using Stage = std::expected<T, Ending>;

//! A solution: the profile's sampled trajectory (or the sampling's error) along the positions.
Ending solution(std::expected<Trajectory, PlanningError> sampled, const mirvek::Trajectory& profile, std::string tag,
                std::vector<std::vector<double>> positions);
//! The ending that a verification of the profile's trajectory gives (`PlanContext::verify`): a
//! solution under the tag with the verified trajectory, or with the error of its sampling; none
//! when the trajectory collides or leaves the limits, and the plan looks on.
std::optional<Ending> verified_ending(std::expected<std::optional<Trajectory>, PlanningError> verified,
                                      const mirvek::Trajectory& profile, std::string tag,
                                      const std::vector<std::vector<double>>& positions);
//! A plan that found no path, which ended at the positions.
Ending not_found(std::vector<std::vector<double>> positions);
//! An error the plan returns as it is.
Ending refused(PlanningError error);

//! The telemetry record of an ending after `elapsed_ms`: a success only when the ending holds a
//! trajectory; a solution whose sampling failed is recorded with that failure.
telemetry::Log telemetry_record(const PlanContext& context, const Ending& ending, double elapsed_ms);

//! The plan's last stage: records the ending (the last intermediate positions, the calculation
//! duration, the log line under its tag and the telemetry record) and returns its result.
std::expected<Trajectory, PlanningError> record(const PlanContext& context, Ending ending);

//! How a path search ended: its path, timed into the profile with its loss, and the steps it took.
struct Searched {
    enum class Outcome {
        //! Its path is free at the checks of `check_step`, neither optimised nor verified yet.
        Free,
        //! Its path collided from its start for as many steps as the budget's colliding-step limit.
        StuckColliding,
        //! Without a path.
        NotFound,
        //! Its initial path could not be timed (`timing` says why).
        Untimed,
    };
    Outcome outcome {Outcome::NotFound};
    Path path {};
    mirvek::Trajectory profile {};
    double loss {0.0};
    std::uint64_t steps {0};
    //! The time step the path is checked at, and whether that is the verification step.
    double check_step {0.0};
    bool at_verification_step {false};
    //! Whether `loss` is the path's value timed at the budgets the search's generator holds now.
    bool loss_at_generator_budget {false};
    //! The generator's result for an initial path that could not be timed.
    mirvek::Result timing {mirvek::Result::Success};
};

//! Times the path, improves it by the stochastic search within the budget, and for a free path
//! without fixed positions by the final optimisation; a free path that passes the verification
//! ends the plan, one that collides between the checks is searched on at the verification step.
//! Also ends the plan: a path the caller gave that cannot be timed. Else the search that did not
//! end it, stuck colliding, not found or (a path of the plan's own) not timed.
Stage<Searched> search_path(const PlanContext& context, Path path, const Budget& budget);

}  // namespace orvalt::detail
