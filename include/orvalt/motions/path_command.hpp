#pragma once

#include <vector>

#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

//! One blended point-to-point move of a path command.
struct SegmentCommand {
    std::vector<double> goal;
    //! Metres around the goal within which the move may blend into the next one.
    double blending {0.01};
    //! Maximum Cartesian speed, relative.
    double max_speed {1.0};
    bool is_cartesian_linear {false};
};

//! A trajectory as a start and sparse goals, for controllers that run blended moves.
struct PathCommand {
    std::vector<double> start;
    std::vector<SegmentCommand> segments;

    //! The samples `Trajectory::filter_path` keeps for the per-joint tolerance: the first becomes
    //! the start, every later one the goal of a move. Throws OrvaltError (topic "trajectory") for a
    //! trajectory without samples and passes on the errors of filter_path.
    static PathCommand from_trajectory(const Trajectory& trajectory, const std::vector<double>& max_distance);
};

}  // namespace orvalt
