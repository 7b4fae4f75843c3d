#include "search_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

#include "plan_context.hpp"

// The grid check walks the samples with the collision world's own sweep schedule; once it moves
// into the collision world's trajectory check, no private header is needed here.
#include "../../environment/sweep_schedule.hpp"

namespace orvalt::detail {

namespace {

//! The collision world's time step and distance mode for one call, restored when it ends, also
//! when a check throws.
class CallSettings {
public:
    CallSettings(Collision& collision, double time_step, bool distance)
        : collision(collision), saved_time_step(collision.time_step), distance(distance) {
        collision.time_step = time_step;
        if (distance) {
            collision.enable_distance(true);
        }
    }
    ~CallSettings() {
        collision.time_step = saved_time_step;
        if (distance) {
            collision.enable_distance(false);
        }
    }
    CallSettings(const CallSettings&) = delete;
    CallSettings& operator=(const CallSettings&) = delete;

private:
    Collision& collision;
    double saved_time_step;
    bool distance;
};

}  // namespace

void use_plan_settings(Collision& collision) {
    collision.enable_distance(false);
    collision.time_step = 0.01;
}

SearchChecks::SearchChecks(const PlanContext& context)
    : context(context), collision(*context.planner.environment->collision),
      grid(collision, context.robot, context.planner.dynamic_robot_trajectories) {}

bool SearchChecks::position_collides(const std::vector<double>& position, bool distance) {
    if (context.motion.ignore_collisions) {
        return false;
    }
    const CallSettings settings(collision, collision.time_step, distance);
    return context.collides(position);
}

bool SearchChecks::grid_collides(const mirvek::Trajectory& profile, double time_step, bool distance) {
    if (context.motion.ignore_collisions) {
        return false;
    }
    const CallSettings settings(collision, time_step, distance);
    return grid.collides_at_samples(profile, time_step);
}

DistanceAnswer SearchChecks::distance_above(const mirvek::Trajectory& profile, double time_step, float best_distance) {
    const CallSettings settings(collision, time_step, true);
    DistanceAnswer answer {false, std::numeric_limits<float>::max()};
    answer.collides = collision.check_distance_above(context.robot, profile, answer.distance,
                                                     context.planner.dynamic_robot_trajectories, best_distance);
    return answer;
}

DistanceAnswer SearchChecks::distance_check(const mirvek::Trajectory& profile, double time_step) {
    const CallSettings settings(collision, time_step, true);
    DistanceAnswer answer {false, std::numeric_limits<float>::max()};
    answer.collides =
        collision.check<true>(context.robot, profile, answer.distance, context.planner.dynamic_robot_trajectories);
    return answer;
}

std::expected<std::optional<Trajectory>, PlanningError> SearchChecks::verify(const mirvek::Trajectory& profile,
                                                                             bool distance) {
    const CallSettings settings(collision, collision.time_step, distance);
    return context.verify(profile, context.motion);
}

GridCheck::GridCheck(Collision& collision, std::shared_ptr<Robot> robot,
                     const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories)
    : collision(&collision), robot(std::move(robot)), dynamic_robot_trajectories(&dynamic_robot_trajectories) {}

bool GridCheck::collides_at_samples(const mirvek::Trajectory& profile, double time_step) {
    const double duration = profile.duration;
    const double steps = std::ceil(duration / time_step);
    if (!(time_step > 0.0) || !(steps < double(Trajectory::max_samples)) || !std::isfinite(duration)) {
        // The world's own check refuses such a trajectory with its message.
        return collision->check_trajectory(robot, profile, *dynamic_robot_trajectories);
    }
    const std::size_t count = static_cast<std::size_t>(steps) + 1;
    const double spacing = count >= 2 ? duration / double(count - 1) : duration;
    const std::size_t dofs = profile.degrees_of_freedom;
    position.resize(dofs);

    const auto collides_at = [&](std::size_t k) {
        profile.position_at(double(k) * spacing, position);
        collision->update_joint_position(robot, position);
        for (const auto& dynamic : *dynamic_robot_trajectories) {
            dynamic_position.resize(dynamic.trajectory.degrees_of_freedom);
            dynamic.trajectory.at_time(double(k) * spacing + dynamic.time_offset, dynamic_position);
            collision->update_joint_position(dynamic.robot, dynamic_position);
        }
        return collision->check_state(robot);
    };
    const auto remember = [&](std::size_t k) {
        hit_fractions[hit_count % hit_fractions.size()] = count >= 2 ? double(k) / double(count - 1) : 0.0;
        ++hit_count;
    };

    const std::size_t remembered = std::min(hit_count, hit_fractions.size());
    for (std::size_t h = 0; h < remembered; ++h) {
        const auto k = static_cast<std::size_t>(std::lround(hit_fractions[h] * double(count - 1)));
        if (k < count && collides_at(k)) {
            return true;
        }
    }
    // Coarse to fine: every sample once, the first pass spread over the whole trajectory, each
    // later one halfway between the samples before. A collision, which is rarely at the very
    // start, is met after a few poses; a free trajectory costs its samples as before, less those
    // that a widened check around a visited sample covers with it.
    const std::size_t n = count;
    bool sweeps = true;
    SweepSchedule schedule(8, 64);
    // Per sample: whether it is known free, and whether its position is in `ahead`.
    covered.assign(n, 0);
    known.assign(n, 0);
    ahead.resize(n * dofs);
    extent.resize(dofs);
    const auto row = [&](std::size_t i) {
        if (!known[i]) {
            profile.position_at(double(i) * spacing, position, &sample_hint);
            std::copy(position.begin(), position.end(), ahead.begin() + std::ptrdiff_t(i * dofs));
            known[i] = 1;
        }
        return ahead.data() + i * dofs;
    };
    // Sample i, whose neighbours within `reach` are not yet visited: free, with as many of them as
    // one widened check covers, or hit.
    const auto visit_hits = [&](std::size_t i, std::size_t reach) {
        if (covered[i]) {
            return false;
        }
        if (!dynamic_robot_trajectories->empty()) {
            // Robots that move beside this one are posed at every sample.
            covered[i] = 1;
            if (!collides_at(i)) {
                return false;
            }
            remember(i);
            return true;
        }
        const auto q = row(i);
        std::copy(q, q + std::ptrdiff_t(dofs), position.begin());
        collision->update_joint_position(robot, position);
        std::size_t run = sweeps ? schedule.next(reach) : 0;
        if (run > 0) {
            sweeps = collision->link_speeds(robot, speeds);
        }
        // The samples within `run` of this one, not yet known free: each joint's extent over them.
        const auto spread = [&](std::size_t from, std::size_t to) {
            std::fill(extent.begin(), extent.end(), 0.0);
            for (std::size_t j = from; j <= to; ++j) {
                if (covered[j] || j == i) {
                    continue;
                }
                extend_to(extent, row(j), q);
            }
        };
        for (; sweeps && run > 0; run /= 2) {
            const std::size_t from = i - std::min(i, run);
            const std::size_t to = std::min(i + run, n - 1);
            spread(from, to);
            if (!Collision::sweep_widening(speeds, extent, widening)) {
                continue;  // too far for the bound: a shorter run
            }
            if (!collision->check_state_widened(robot, widening)) {
                schedule.covered(run);
                std::fill(covered.begin() + std::ptrdiff_t(from), covered.begin() + std::ptrdiff_t(to + 1), 1);
                return false;
            }
            schedule.missed(run);
            break;
        }
        covered[i] = 1;
        if (!collision->check_state(robot)) {
            return false;
        }
        remember(i);
        return true;
    };
    std::size_t stride = 1;
    while (stride < n / 2) {
        stride *= 2;
    }
    // A first-pass sample stands for the samples up to halfway to its neighbours; a later one for
    // those between it and the samples of the passes before.
    for (std::size_t i = 0; i < n; i += stride) {
        if (visit_hits(i, stride / 2)) {
            return true;
        }
    }
    for (std::size_t gap = stride / 2; gap >= 1; gap /= 2) {
        for (std::size_t i = gap; i < n; i += 2 * gap) {
            if (visit_hits(i, gap - 1)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace orvalt::detail
