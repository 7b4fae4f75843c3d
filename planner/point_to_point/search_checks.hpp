#pragma once

// The collision questions of the point-to-point search and of its final optimisation, asked of the
// planner's collision world. Each question carries its own time step and distance wish, so the
// search never changes the world's settings.

#include <expected>
#include <optional>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Collision;

namespace detail {

struct PlanContext;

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
    bool position_collides(const std::vector<double>& position);
    //! Whether the profile collides at a sample `time_step` apart, the samples visited coarse to
    //! fine, the places of the latest hits first: only how soon a hit is found depends on them.
    bool grid_collides(const mirvek::Trajectory& profile, double time_step);
    //! The profile's least distance at samples `time_step` apart, the check ending once it falls
    //! to `best_distance`: only a distance above it counts.
    DistanceAnswer distance_above(const mirvek::Trajectory& profile, double time_step, float best_distance);
    //! The profile's least distance at samples `time_step` apart.
    DistanceAnswer distance_check(const mirvek::Trajectory& profile, double time_step);
    //! The context's verification of the profile's sampled trajectory.
    std::expected<std::optional<Trajectory>, PlanningError> verify(const mirvek::Trajectory& profile);

private:
    const PlanContext& context;
    Collision& collision;
};

}  // namespace detail

}  // namespace orvalt
