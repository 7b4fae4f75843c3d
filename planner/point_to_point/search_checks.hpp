#pragma once

// The collision checks of the point-to-point search and of its final optimisation, in one place,
// so that they can be exchanged for one check of the collision world at once. Each call takes its
// time step and whether distances are computed; only here are the collision world's `time_step`
// and distance mode set, for the one call, and restored after it (distances off, as the world
// rests between calls).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/core/planning_error.hpp>

#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Robot;

namespace detail {

struct PlanContext;

//! Checks a timed profile at the samples of the collision world's trajectory check, remembering
//! where its latest hits were. One per search: it poses the search's robot in the search's world.
class GridCheck {
public:
    GridCheck(Collision& collision, std::shared_ptr<Robot> robot,
              const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories);

    //! Whether the robot collides at a sample of the profile, the samples spaced as in the collision
    //! world's trajectory check (evenly from 0 to the duration, at most `time_step` apart). The
    //! samples near the latest hits are checked first, which only changes how soon a collision is
    //! found, never whether: the answer depends on the profile alone.
    bool collides_at_samples(const mirvek::Trajectory& profile, double time_step);

private:
    Collision* collision;
    std::shared_ptr<Robot> robot;
    const std::vector<DynamicRobotTrajectory>* dynamic_robot_trajectories;

    //! Where along their trajectories the latest hits were, as fractions of the duration.
    std::array<double, 3> hit_fractions {};
    std::size_t hit_count {0};
    //! Work rows of one sample.
    std::vector<double> position, dynamic_position;
    //! Where the latest sample fell in its trajectory.
    mirvek::Trajectory::SampleHint sample_hint;
    //! For the widened checks: per sample whether it is known free and whether its position is in
    //! `ahead`, the positions row after row, each joint's extent around a visited sample, the
    //! widening that extent asks for, and the link speeds there.
    std::vector<std::uint8_t> covered, known;
    std::vector<double> ahead, extent, widening;
    Collision::LinkSpeeds speeds;
};

//! The settings the collision world rests in during a plan: distances off, checks every 0.01 s.
void use_plan_settings(Collision& collision);

//! What a distance check found: whether the profile collides, and its least distance.
struct DistanceAnswer {
    bool collides {false};
    float distance {0.0f};
};

//! The checks of one search of the context's plan, in the planner's collision world. Under a motion
//! that ignores collisions nothing collides.
class SearchChecks {
public:
    explicit SearchChecks(const PlanContext& context);

    //! Whether the robot posed at the position collides.
    bool position_collides(const std::vector<double>& position, bool distance);
    //! Whether the profile collides at a sample `time_step` apart, by the grid check.
    bool grid_collides(const mirvek::Trajectory& profile, double time_step, bool distance);
    //! The profile's least distance at samples `time_step` apart, the check ending once it falls
    //! to `best_distance`: only a distance above it counts.
    DistanceAnswer distance_above(const mirvek::Trajectory& profile, double time_step, float best_distance);
    //! The profile's least distance at samples `time_step` apart.
    DistanceAnswer distance_check(const mirvek::Trajectory& profile, double time_step);
    //! The context's verification of the profile's sampled trajectory.
    std::expected<std::optional<Trajectory>, PlanningError> verify(const mirvek::Trajectory& profile, bool distance);

private:
    const PlanContext& context;
    Collision& collision;
    GridCheck grid;
};

}  // namespace detail

}  // namespace orvalt
