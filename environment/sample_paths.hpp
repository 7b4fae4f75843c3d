#pragma once

// The paths a check walks sample by sample: the samples of a profile, of a sampled trajectory with
// the lines between them, and the points of a straight edge. Each says how many samples it has, how
// to pose the robot at one, where it lies along the path and which runs a walk of it tries.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/trajectory.hpp>

#include "collision_world.hpp"

namespace orvalt {

//! The samples of a profile, evenly from 0 to its duration inclusive and at most `step` apart,
//! the moving robots posed with it.
struct Collision::ProfileSamples {
    Collision& collision;
    const std::shared_ptr<Robot>& robot;
    const mirvek::Trajectory& trajectory;
    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories;
    std::size_t samples;
    double spacing;
    //! A unit of this path is one sample.
    static constexpr bool unit_reaches_next = false;
    //! The runs of a walk in order, in samples.
    static constexpr std::size_t first_run = 4, longest_run = 32;

    ProfileSamples(Collision& collision, const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory,
                   const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories, double step)
        : collision(collision), robot(robot), trajectory(trajectory),
          dynamic_robot_trajectories(dynamic_robot_trajectories) {
        // Compared as a double first: a quotient beyond the size type would not convert.
        const double steps = std::ceil(trajectory.duration / step);
        if (!(steps < double(Trajectory::max_samples))) {
            throw OrvaltError("environment", "Checking a trajectory of " + std::to_string(trajectory.duration) +
                                                 " s every " + std::to_string(step) + " s takes more than " +
                                                 std::to_string(Trajectory::max_samples) + " samples.");
        }
        samples = static_cast<std::size_t>(steps) + 1;
        spacing = samples >= 2 ? trajectory.duration / double(samples - 1) : trajectory.duration;
    }

    std::size_t count() const { return samples; }
    std::size_t dofs() const { return trajectory.degrees_of_freedom; }
    bool sweeps() const { return dynamic_robot_trajectories.empty(); }
    double fraction(std::size_t k) const { return samples >= 2 ? double(k) / double(samples - 1) : 0.0; }
    double time(std::size_t k) const { return double(k) * spacing; }
    void pose(std::size_t k) { collision.pose_at_time(robot, trajectory, time(k), dynamic_robot_trajectories); }
    void position(std::size_t k, double* out) {
        auto& row = collision.world->row;
        trajectory.position_at(time(k), row, &collision.world->ahead_hint);
        std::copy(row.begin(), row.end(), out);
    }
};

//! The samples of a sampled trajectory, each with the straight line to the next one, whose points
//! `line_collides` checks at most `step` of time apart.
struct Collision::SampledPath {
    Collision& collision;
    const std::shared_ptr<Robot>& robot;
    const Trajectory& trajectory;
    const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories;
    double step;
    std::size_t samples;
    //! A unit of this path is a sample with the straight line to the next one: a widened check
    //! about a posed sample that holds samples from .. to covers the lines between them too (a
    //! line stays between its ends), but not the line after `to`.
    static constexpr bool unit_reaches_next = true;
    //! The runs of a walk in order, in samples (the verification walks coarse to fine).
    static constexpr std::size_t first_run = 8, longest_run = 64;

    SampledPath(Collision& collision, const std::shared_ptr<Robot>& robot, const Trajectory& trajectory,
                const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories, double step)
        : collision(collision), robot(robot), trajectory(trajectory),
          dynamic_robot_trajectories(dynamic_robot_trajectories), step(step),
          samples(std::min(trajectory.times.size(), trajectory.positions.size())) {
        std::size_t points = 0;
        for (std::size_t i = 0; i < samples; ++i) {
            if (trajectory.positions[i].size() != trajectory.degrees_of_freedom) {
                throw OrvaltError("environment",
                                  "Row " + std::to_string(i) + " of the trajectory to check has " +
                                      std::to_string(trajectory.positions[i].size()) + " joint values, but it has " +
                                      std::to_string(trajectory.degrees_of_freedom) + " degrees of freedom.");
            }
            points += i + 1 < samples ? parts_after(i) : 1;
            if (!(points < Trajectory::max_samples)) {
                throw OrvaltError("environment", "Checking the trajectory every " + std::to_string(step) +
                                                     " s between its samples takes more than " +
                                                     std::to_string(Trajectory::max_samples) + " checks.");
            }
        }
    }

    //! In how many equal parts the line from sample i to the next is checked: the sample itself,
    //! then one point at the start of each further part.
    std::size_t parts_after(std::size_t i) const {
        const double parts = std::ceil((trajectory.times[i + 1] - trajectory.times[i]) / step - 1e-9);
        return parts >= 1.0 ? static_cast<std::size_t>(std::min(parts, double(Trajectory::max_samples))) : 1;
    }

    std::size_t count() const { return samples; }
    std::size_t dofs() const { return trajectory.degrees_of_freedom; }
    bool sweeps() const { return dynamic_robot_trajectories.empty(); }
    double fraction_at(double time) const { return trajectory.duration > 0.0 ? time / trajectory.duration : 0.0; }
    double fraction(std::size_t i) const { return fraction_at(trajectory.times[i]); }
    void position(std::size_t i, double* out) const {
        std::copy(trajectory.positions[i].begin(), trajectory.positions[i].end(), out);
    }
    //! Poses the robot a share s of the way from sample i to the next, at time t, the moving
    //! robots at the same time.
    void pose_between(std::size_t i, double s, double t) {
        auto& world = *collision.world;
        for (const auto& moving : dynamic_robot_trajectories) {
            moving.trajectory.at_time(t + moving.time_offset, world.dynamic_position);
            collision.update_joint_position(moving.robot, world.dynamic_position);
        }
        const auto& a = trajectory.positions[i];
        const auto& b = trajectory.positions[std::min(i + 1, samples - 1)];
        world.position.resize(dofs());
        for (std::size_t d = 0; d < dofs(); ++d) {
            world.position[d] = s == 0.0 ? a[d] : a[d] + s * (b[d] - a[d]);
        }
        collision.update_joint_position(robot, world.position);
    }
    void pose(std::size_t i) { pose_between(i, 0.0, trajectory.times[i]); }
    //! Whether the robot collides on the line from sample i to the next, past the sample itself,
    //! which is posed and checked before.
    template <class Decide>
    bool line_collides(std::size_t i, Decide&& decide) {
        if (i + 1 >= samples) {
            return false;
        }
        const std::size_t parts = parts_after(i);
        const double span = trajectory.times[i + 1] - trajectory.times[i];
        for (std::size_t k = 1; k < parts; ++k) {
            const double s = static_cast<double>(k) / static_cast<double>(parts);
            const double t = trajectory.times[i] + s * span;
            pose_between(i, s, t);
            if (decide(fraction_at(t))) {
                return true;
            }
        }
        return false;
    }
};

//! The points of a straight edge between its ends, from the first after its start to the one
//! before its end, interpolated in the precision of the ends.
template <class Scalar>
struct Collision::EdgePoints {
    Collision& collision;
    const std::shared_ptr<Robot>& robot;
    const std::vector<Scalar>& from;
    const std::vector<Scalar>& to;
    std::size_t segments;
    //! A unit of this path is one point.
    static constexpr bool unit_reaches_next = false;
    //! The runs of a walk in order, in points.
    static constexpr std::size_t first_run = 4, longest_run = 32;

    std::size_t count() const { return segments > 1 ? segments - 1 : 0; }
    std::size_t dofs() const { return from.size(); }
    bool sweeps() const { return true; }
    Scalar share(std::size_t k) const { return Scalar(k + 1) / Scalar(segments); }
    double fraction(std::size_t k) const { return double(share(k)); }
    void position(std::size_t k, double* out) {
        const Scalar t = share(k);
        for (std::size_t d = 0; d < from.size(); ++d) {
            out[d] = from[d] + (to[d] - from[d]) * t;
        }
    }
    void pose(std::size_t k) {
        auto& position_row = collision.world->position;
        position_row.resize(dofs());
        position(k, position_row.data());
        collision.update_joint_position(robot, position_row);
    }
    //! Poses the robot at the end.
    void pose_end() {
        auto& position_row = collision.world->position;
        position_row.assign(to.begin(), to.end());
        collision.update_joint_position(robot, position_row);
    }
};

}  // namespace orvalt
