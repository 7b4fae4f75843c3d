#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/robot.hpp>

#include "../joint_value_checks.hpp"
#include "../motion_robots.hpp"
#include "../plan_timing.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

constexpr double min_path_speed = 1e-4;
constexpr int soft_failure_attempts = 10;
//! Joint speeds this many times their limits mean a singularity on the path.
constexpr double singular_ratio = 100.0;
//! A slower retry aims this much below the limits.
constexpr double retry_margin = 1.02;
//! A reduced speed is raised again when the joints use less than this share of their limits.
constexpr double raise_below = 0.9;

const char* path_collision_message = "The desired path is in collision with the environment.";

//! Where the tracking starts: the motion's reference, else all joints 0. An arm whose limits
//! exclude 0 (the Panda's fourth and sixth joints) starts from its own default reference, the
//! middle of its limits, instead: its inverse kinematics begins at the position within the limits
//! nearest 0 by itself, those joints on their stops, and from there solves under a third of the
//! arm's poses without a random restart, against over two thirds from the middle.
std::vector<double> start_reference(const PathFollowingMotion& motion, const RobotArm& arm) {
    if (motion.reference_config) {
        return *motion.reference_config;
    }
    std::vector<double> zeros(arm.get_degrees_of_freedom(), 0.0);
    if (detail::first_joint_outside(zeros, arm.get_min_position(), arm.get_max_position())) {
        return arm.default_reference();
    }
    return zeros;
}

//! One attempt: the frames followed one after the other at one control period each, from the
//! reference. `reached` is the share of the path (0 to 1) followed before a pose could not be tracked.
std::expected<Trajectory, PlanningError> track_frames(const std::vector<Frame>& frames,
                                                      const std::vector<double>& start,
                                                      const std::shared_ptr<RobotArm>& arm, Collision* collision,
                                                      double delta_time, double& reached) {
    const std::size_t n = frames.size();
    const std::size_t dofs = arm->get_degrees_of_freedom();
    // Each pose's Euler angles continue the previous ones, so that no step jumps a whole turn.
    std::vector<std::array<double, 6>> poses(n);
    for (std::size_t j = 0; j < n; ++j) {
        poses[j] = frames[j].to_euler();
        if (j > 0) {
            const auto& previous = poses[j - 1];
            const auto angles = motion::nearest_euler_angles({previous[3], previous[4], previous[5]},
                                                             {poses[j][3], poses[j][4], poses[j][5]});
            std::copy(angles.begin(), angles.end(), poses[j].begin() + 3);
        }
    }

    Trajectory trajectory(dofs);
    std::vector<double> reference = start;
    std::vector<double> rates(6, 0.0);
    std::vector<double> rate_changes(6, 0.0);
    std::vector<double> twist, twist_rate;
    std::vector<double> position(dofs), velocity(dofs), acceleration(dofs);
    for (std::size_t j = 0; j < n; ++j) {
        if (j + 1 < n) {
            for (std::size_t k = 0; k < 6; ++k) {
                rates[k] = (poses[j + 1][k] - poses[j][k]) / delta_time;
            }
        }
        // A curved path accelerates the tool even at constant speed; the nearest three poses
        // tell how much.
        if (n >= 3) {
            const std::size_t c = std::clamp<std::size_t>(j, 1, n - 2);
            for (std::size_t k = 0; k < 6; ++k) {
                rate_changes[k] = (poses[c + 1][k] - 2.0 * poses[c][k] + poses[c - 1][k]) / (delta_time * delta_time);
            }
        }
        motion::euler_rates_to_twist(poses[j], rates, rate_changes, Frame::Identity(), twist, twist_rate);
        if (!motion::track_cartesian_path(arm, poses[j], twist, twist_rate, reference, position, velocity, acceleration,
                                          Frame::Identity())) {
            reached = n > 1 ? static_cast<double>(j) / static_cast<double>(n - 1) : 0.0;
            return std::unexpected(PlanningError::JointLimitsExceeded);
        }
        if (collision != nullptr) {
            collision->update_joint_position(arm, position);
            if (collision->check_state(arm, StateQuery {})) {
                log::debug("planner", path_collision_message);
                return std::unexpected(PlanningError {PlanningError::Collision.code, path_collision_message});
            }
        }
        reference = position;
        trajectory.times.push_back(static_cast<double>(j) * delta_time);
        trajectory.positions.push_back(position);
        trajectory.velocities.push_back(velocity);
        trajectory.accelerations.push_back(acceleration);
    }
    // The joints' velocities and accelerations inside the path are those of the positions
    // followed; the ends keep the tracked ones, the path moving at its speed there.
    const auto& q = trajectory.positions;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        for (std::size_t d = 0; d < dofs; ++d) {
            trajectory.velocities[i][d] =
                detail::central_first_difference(q[i - 1][d], q[i][d], q[i + 1][d], delta_time, delta_time);
            trajectory.accelerations[i][d] =
                detail::central_second_difference(q[i - 1][d], q[i][d], q[i + 1][d], delta_time, delta_time);
        }
    }
    trajectory.duration = trajectory.times.back();
    return trajectory;
}

//! The memory one step of the path takes while it is followed: the trajectory's sample, the pose
//! sampled from the path and its Euler angles.
std::size_t path_step_bytes(std::size_t dofs) {
    return Trajectory::sample_bytes(dofs) + sizeof(Frame) + sizeof(std::array<double, 6>);
}

//! The samples of the path followed at the speed, counted as the path's own sampling counts; 0 for
//! a path without segments and for a length or speed that the sampling refuses by itself.
double path_samples(const Path& path, double speed, double delta_time) {
    if (path.segments.empty()) {
        return 0.0;
    }
    const double steps = Path::sample_steps(path.current_length(), speed, delta_time);
    if (!std::isfinite(steps) || steps < 0.0) {
        return 0.0;
    }
    return steps + 1.0;
}

//! The samples that all attempts of one plan together may track: 16 times those of the first
//! attempt (a speed cut to a sixteenth in one retry, or several smaller cuts), at least 10000 so
//! that a short path may slow down further, and never more than one trajectory may hold. Each
//! halving of the speed doubles the samples of the attempt before, and retries whose limit usage
//! barely falls (a glitch of the joints that does not scale with the speed) creep down in many
//! small steps: without a bound on their sum ten attempts would track the path a thousand times over.
double path_tracking_budget(double first_samples, std::size_t dofs) {
    constexpr double attempts_factor = 16.0;
    constexpr double floor_samples = 10'000.0;
    const double memory = static_cast<double>(Trajectory::max_bytes / path_step_bytes(dofs));
    return std::min(memory, std::max(attempts_factor * first_samples, floor_samples));
}

//! Throws OrvaltError when following the path at the speed, in `samples` steps, would take more
//! memory than one trajectory may, counted before the path is sampled: a short document can name a
//! path of kilometres, and tracking it sample by sample would take minutes and gigabytes.
void refuse_oversized_path(const Path& path, double speed, double delta_time, std::size_t dofs, double samples) {
    if (samples == 0.0) {
        return;
    }
    const double bytes = samples * static_cast<double>(path_step_bytes(dofs));
    if (bytes <= static_cast<double>(Trajectory::max_bytes)) {
        return;
    }
    throw OrvaltError("planner", "Following the path of " + detail::fixed6(path.current_length()) + " m at " +
                                     detail::fixed6(speed) + " m/s every " + detail::fixed6(delta_time) + " s takes " +
                                     detail::fixed6(samples) + " samples of " + std::to_string(dofs) +
                                     " joints, about " + detail::fixed6(bytes) + " bytes, more than the " +
                                     std::to_string(Trajectory::max_bytes) + " bytes a trajectory may take.");
}

//! The refusal of a path whose first pose has no joint position found from the start reference:
//! the speed plays no part there, the reference does.
PlanningError unreachable_first_pose(const PathFollowingMotion& motion, const std::vector<double>& start) {
    const std::string from = motion.reference_config ? "the reference_config [" + join(start, 4) + "]"
                                                     : "[" + join(start, 4) +
                                                           "], where it starts without a "
                                                           "reference_config";
    return PlanningError {PlanningError::JointLimitsExceeded.code,
                          PlanningError::JointLimitsExceeded.description +
                              " The first pose of the path has no joint position that the tracking finds from " + from +
                              "; give the motion a reference_config near a joint position that reaches the pose."};
}

//! The refusal of a path whose pose `reached` along it no joint position follows at the speed.
PlanningError unreachable_pose(double reached, double speed) {
    return PlanningError {
        PlanningError::JointLimitsExceeded.code,
        PlanningError::JointLimitsExceeded.description + " The pose " + detail::fixed6(reached * 100.0) +
            " % along the path has no joint position that follows it, also at " + detail::fixed6(speed) + " m/s."};
}

//! The refusal of a path whose last attempt needed `ratio` times the speed the limits allow.
PlanningError beyond_limits(double ratio) {
    if (ratio > 1.0) {
        return PlanningError {PlanningError::JointLimitsExceeded.code,
                              PlanningError::JointLimitsExceeded.description +
                                  " Following the path, a joint still needs " + detail::fixed6(ratio) +
                                  " times the path speed its velocity, acceleration and jerk limits allow."};
    }
    return PlanningError::JointLimitsExceeded;
}

//! Whether the attempt tracked within the joints' limits at a speed to keep, or the search goes on.
enum class AttemptVerdict { Keep, TryAgain };

//! The search for the path speed across the attempts: the speed to try next, and what the attempts
//! so far leave for the end.
struct PathSpeedSearch {
    //! The speed asked for, which a trajectory within the limits is returned at without a retry.
    double requested;
    double speed;
    int attempts;
    double last_ratio = 0.0;
    //! How far along the path the last attempt that met an unreachable pose got, as a share.
    double last_reached = -1.0;
    // The fastest attempt within the limits, for when raising the speed again overshoots.
    std::optional<Trajectory> fallback;
    double fallback_speed = 0.0;
    //! The samples the attempts after this one may still track together.
    double tracking_left = 0.0;

    explicit PathSpeedSearch(const PathFollowingMotion& motion)
        : requested(motion.velocity), speed(motion.velocity),
          attempts(motion.soft_failure ? soft_failure_attempts : 1) {}

    //! Whether this attempt may track the path at the current speed: throws OrvaltError for a
    //! path that one trajectory cannot hold, and answers false once the attempts together would
    //! track more than their budget.
    bool may_track(const PathFollowingMotion& motion, int attempt, double delta_time, std::size_t dofs) {
        const double samples = path_samples(motion.path, speed, delta_time);
        refuse_oversized_path(motion.path, speed, delta_time, dofs, samples);
        if (attempt == 0) {
            tracking_left = path_tracking_budget(samples, dofs);
        } else if (samples > tracking_left) {
            log::debug("planner", "The path-following motion '" + motion.name + "' is not tried again at " +
                                      detail::fixed6(speed) +
                                      " m/s: its attempts have tracked as many samples as one trajectory may hold.");
            return false;
        }
        tracking_left -= samples;
        return true;
    }

    //! After an attempt that met a pose it could not track `reached` along the path: the refusal
    //! when no slower attempt can get further, else the speed halved for the next one.
    std::optional<PlanningError> slow_down_after_unreachable(const PathFollowingMotion& motion,
                                                             const std::vector<double>& start, int attempt,
                                                             double reached) {
        // Slower, the poses lie closer together and each is solved from nearer its predecessor;
        // an attempt that got no further along the path than the one before shows a pose that
        // cannot be reached at any speed, and halving on would only track the path ever longer.
        // The first pose is solved from the start reference alone, at whatever speed.
        if ((attempt > 0 && reached <= last_reached) || (reached == 0.0 && attempt + 1 == attempts)) {
            return reached == 0.0 ? unreachable_first_pose(motion, start) : unreachable_pose(reached, speed);
        }
        last_reached = reached;
        speed /= 2.0;
        return std::nullopt;
    }

    //! Judges a tracked attempt by how much of the joints' limits it uses: kept, or the speed
    //! changed for the next attempt (the trajectory kept as the fallback when it is within the
    //! limits and the fastest so far); a refusal for joint speeds that show a singularity.
    std::expected<AttemptVerdict, PlanningError> judge(Trajectory& tracked, const RobotArm& arm, int attempt) {
        const auto usage = detail::limit_usage(tracked, arm);
        if (usage.velocity > singular_ratio) {
            return std::unexpected(PlanningError {PlanningError::JointLimitsExceeded.code,
                                                  "Joint velocity limits exeeded by " + detail::fixed6(usage.velocity) +
                                                      " times. Possible singularity."});
        }
        // Along a path at constant speed, joint velocities grow with the speed, accelerations with
        // its square and jerks with its cube: one ratio tells how far the speed must fall.
        const double ratio = usage.speed_ratio();
        last_ratio = ratio;
        const bool within = usage.within_dynamic_limits();
        const double next_speed = speed / (retry_margin * ratio);
        // Within the limits and as fast as asked, or close to the limits after a reduction; also
        // within the limits when no further attempt could raise the speed.
        if (within && (speed == requested || ratio >= raise_below || attempt + 1 == attempts ||
                       !(next_speed >= min_path_speed))) {
            return AttemptVerdict::Keep;
        }
        if (within && speed > fallback_speed) {
            fallback = std::move(tracked);
            fallback_speed = speed;
        }
        speed = next_speed;
        return AttemptVerdict::TryAgain;
    }
};

}  // namespace

std::expected<Trajectory, PlanningError> Planner::plan(const PathFollowingMotion& motion) {
    const detail::EnvironmentCall call(*environment);
    const auto t0 = std::chrono::steady_clock::now();
    const auto [robot, handle, arms] = detail::bind_motion(*environment, motion.robot, motion.caller_robot);
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    if (!arm) {
        return std::unexpected(PlanningError {PlanningError::NotSupported.code,
                                              "Path-following motions are currently only supported for single arm "
                                              "robots."});
    }
    if (auto error = detail::invalid_dynamic_limits(*arm)) {
        return std::unexpected(*error);
    }
    auto stand_in = environment->collision->stand_in(robot, arms);
    Collision* collision = motion.check_collision ? environment->collision.get() : nullptr;
    const std::size_t dofs = arm->get_degrees_of_freedom();
    const auto start = start_reference(motion, *arm);

    PathSpeedSearch search(motion);
    const auto succeed = [&](Trajectory trajectory) -> std::expected<Trajectory, PlanningError> {
        last_calculation_duration = detail::elapsed_ms(t0);
        detail::close_plan(trajectory, *arm, nullptr, stand_in, *environment->collision, handle);
        return trajectory;
    };
    for (int attempt = 0; attempt < search.attempts; ++attempt) {
        if (!(search.speed >= min_path_speed)) {
            return std::unexpected(PlanningError::JointLimitsExceeded);
        }
        if (!search.may_track(motion, attempt, delta_time, dofs)) {
            break;
        }
        const auto frames = motion.path.sample_positions(search.speed, delta_time);
        if (frames.size() < 2) {
            return std::unexpected(
                PlanningError {PlanningError::PathNotFound.code, "The path must contain at least two waypoints."});
        }
        double reached = 0.0;
        auto tracked = track_frames(frames, start, arm, collision, delta_time, reached);
        if (!tracked) {
            if (tracked.error().code != PlanningError::JointLimitsExceeded.code) {
                return std::unexpected(tracked.error());
            }
            if (auto refusal = search.slow_down_after_unreachable(motion, start, attempt, reached)) {
                last_calculation_duration = detail::elapsed_ms(t0);
                return std::unexpected(*refusal);
            }
            continue;
        }
        const auto verdict = search.judge(*tracked, *arm, attempt);
        if (!verdict) {
            return std::unexpected(verdict.error());
        }
        if (*verdict == AttemptVerdict::Keep) {
            return succeed(std::move(*tracked));
        }
    }
    if (search.fallback) {
        return succeed(std::move(*search.fallback));
    }
    // A trajectory over the joints' limits is never returned.
    last_calculation_duration = detail::elapsed_ms(t0);
    return std::unexpected(beyond_limits(search.last_ratio));
}

}  // namespace orvalt
