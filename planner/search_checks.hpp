#pragma once

// The collision checks of the point-to-point search and of its final optimisation, in one place,
// so that they can be exchanged for one check of the collision world at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt {

class Robot;

namespace detail {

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

}  // namespace detail

}  // namespace orvalt
