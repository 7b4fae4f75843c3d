#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/telemetry.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "plan_context.hpp"

namespace orvalt::detail {

namespace {

constexpr double max_scale = 0.16;
constexpr double min_scale = 1e-6;
constexpr double fine_time_step = 0.01;
constexpr double coarse_time_step = 0.04;
constexpr double initial_penalty = 2.0;
constexpr double removal_probability = 0.08;
constexpr int highest_budget = 8;

void set_budget(mirvek::Mirvek& generator, int level) {
    generator.calculator.waypoints_calculator.global_iterations = static_cast<std::size_t>(level);
    generator.calculator.waypoints_calculator.local_iterations = static_cast<std::size_t>(level);
}

//! One trial path: its input (intermediate positions and fixed flags) and its timed profile.
struct Candidate {
    mirvek::InputParameter input;
    std::vector<bool> fixed;
    mirvek::Trajectory profile;
};

//! The state of one search over the context's path.
class PathSearch {
public:
    PathSearch(PlanContext& context)
        : context(context), planner(context.planner), collision(*context.planner.environment->collision),
          count(context.input.intermediate_positions.size()), generator(context.dofs, planner.delta_time, count),
          best_profile(context.dofs, count), candidate {context.input, context.fixed, mirvek::Trajectory(context.dofs, count)},
          min_position(context.robot->get_min_position()), max_position(context.robot->get_max_position()),
          ranges(context.dofs, 1.0), scale(planner.initial_perturbation_scale) {
        spare.reserve(count);
        level = context.from_initial_waypoints ? highest_budget : 0;
        set_budget(generator, level);
        for (std::size_t d = 0; d < context.dofs; ++d) {
            if (std::isfinite(min_position[d]) && std::isfinite(max_position[d])) {
                ranges[d] = max_position[d] - min_position[d];
            }
        }
    }

    std::expected<Trajectory, PlanningError> run() {
        const auto timed = generator.calculate(context.input, best_profile);
        if (static_cast<int>(timed) < 0) {
            return std::unexpected(
                PlanningError {PlanningError::Internal.code, std::to_string(static_cast<int>(timed))});
        }
        best_loss = motion::Loss::calculate(context.robot, context.motion, context.input, best_profile);
        check_initial_path();
        while (true) {
            while (step < planner.max_optimization_steps && !should_stop()) {
                if (!free && !verify_each && context.colliding_step_limit && step >= *context.colliding_step_limit) {
                    context.colliding_search_gave_up = true;
                    return std::unexpected(PlanningError::PathNotFound);
                }
                try_step();
                ++step;
            }
            if (!free) {
                return not_found();
            }
            auto verified = context.verify(best_profile, context.motion);
            if (!verified) {
                return finish_with_solution(context, best_profile, std::unexpected(verified.error()), "planner");
            }
            if (*verified) {
                return finish(std::move(**verified));
            }
            // A path that collides between the checks of the verification step is never returned.
            if (fine_step <= verification_time_step) {
                free = false;
                return not_found();
            }
            search_at_verification_step();
        }
    }

private:
    PlanContext& context;
    Planner& planner;
    Collision& collision;
    std::size_t count;
    mirvek::Mirvek generator;
    mirvek::Trajectory best_profile;
    Candidate candidate;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> ranges;
    std::normal_distribution<double> normal {0.0, 1.0};
    //! Positions removed from candidates, kept with their memory for the next copies.
    std::vector<std::vector<double>> spare;

    int level {0};
    double best_loss {0.0};
    bool free {false};
    float best_distance {std::numeric_limits<float>::max()};
    double scale;
    double penalty {initial_penalty};
    std::uint64_t step {0};
    std::uint64_t k {0};
    std::uint64_t c {0};
    //! The check step of the free phase: the usual one, or the verification step once a path
    //! free at the usual one collided between its checks.
    double fine_step {fine_time_step};
    //! Every accepted free path must pass the verification of the returned trajectory as well.
    bool verify_each {false};

    //! The path is free at the search's step but collides between its checks: the search goes on,
    //! colliding, with every check at the verification step.
    void search_at_verification_step() {
        log::debug("planner", "Solution collides between the checks of " + fixed6(fine_step) +
                                  " s; the search goes on at " + fixed6(verification_time_step) + " s.");
        fine_step = verification_time_step;
        collision.enable_distance(true);
        collision.time_step = verification_time_step;
        best_distance = std::numeric_limits<float>::max();
        free = !collision.check<true>(context.robot, best_profile, best_distance, planner.dynamic_robot_trajectories);
        if (free) {
            // Free at the checks but not as sampled: any candidate that passes the verification
            // replaces it.
            collision.enable_distance(false);
            best_loss = std::numeric_limits<double>::infinity();
        }
        verify_each = true;
        scale = planner.initial_perturbation_scale;
        penalty = initial_penalty;
        k = 0;
        c = 0;
    }

    //! Whether the profile's trajectory passes the verification, when the search asks for it.
    bool passes_verification(const mirvek::Trajectory& profile) const {
        if (!verify_each) {
            return true;
        }
        const auto verified = context.verify(profile, context.motion);
        return verified && *verified;
    }

    void check_initial_path() {
        if (context.motion.ignore_collisions) {
            free = true;
        } else {
            collision.enable_distance(true);
            free = !collision.check<true>(context.robot, best_profile, best_distance,
                                          planner.dynamic_robot_trajectories);
        }
        if (free) {
            collision.enable_distance(false);
            collision.time_step = fine_step;
        } else {
            collision.time_step = coarse_time_step;
        }
        log::debug("planner", "Initial solution is collision-free: " + std::to_string(free ? 1 : 0) +
                                  " min distance: " + fixed6(best_distance) + " duration: " +
                                  fixed6(best_profile.duration) + " intermediate positions: " + std::to_string(count));
    }

    bool should_stop() const {
        const auto elapsed = static_cast<float>(context.elapsed_ms());
        const bool below_minimum = planner.min_calculation_duration && *planner.min_calculation_duration > elapsed;
        const bool above_maximum = planner.max_calculation_duration && elapsed > *planner.max_calculation_duration;
        const bool stalled = k > planner.max_break_steps;
        return free && (above_maximum || (stalled && !below_minimum));
    }

    void perturb() {
        auto& positions = candidate.input.intermediate_positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (candidate.fixed[j]) {
                continue;
            }
            auto& q = positions[j];
            for (std::size_t d = 0; d < context.dofs; ++d) {
                const double z = normal(planner.random_generator);
                q[d] = std::clamp(q[d] + z * ranges[d] * scale, min_position[d], max_position[d]);
            }
            if (positions.size() > 1 && free) {
                const double u =
                    std::generate_canonical<double, std::numeric_limits<double>::digits>(planner.random_generator);
                if (u < removal_probability) {
                    spare.push_back(std::move(positions[j]));
                    positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(j));
                    candidate.fixed.erase(candidate.fixed.begin() + static_cast<std::ptrdiff_t>(j));
                    // The position that moved into place j is left as it is in this step.
                }
            }
        }
    }

    bool any_position_collides() const {
        for (const auto& q : candidate.input.intermediate_positions) {
            if (context.collides(q)) {
                return true;
            }
        }
        return false;
    }

    //! The candidate takes the current path, reusing the memory of its own and of removed positions.
    void copy_current_path() {
        auto& to = candidate.input.intermediate_positions;
        const auto& from = context.input.intermediate_positions;
        while (to.size() > from.size()) {
            spare.push_back(std::move(to.back()));
            to.pop_back();
        }
        while (to.size() < from.size()) {
            if (spare.empty()) {
                to.emplace_back();
            } else {
                to.push_back(std::move(spare.back()));
                spare.pop_back();
            }
        }
        for (std::size_t j = 0; j < from.size(); ++j) {
            to[j].assign(from[j].begin(), from[j].end());
        }
        candidate.fixed = context.fixed;
    }

    void try_step() {
        copy_current_path();
        perturb();

        if (any_position_collides()) {
            if (!free && step > planner.perturbation_change_steps) {
                scale = std::min(max_scale, scale * (1.0 + planner.perturbation_scale_change));
            }
            return;
        }
        if (static_cast<int>(generator.calculator.calculate(candidate.input, candidate.profile,
                                                            planner.delta_time)) < 0) {
            return;
        }
        ++c;
        ++k;
        if (c > planner.perturbation_change_steps) {
            const double changed = free ? scale * (1.0 - planner.perturbation_scale_change)
                                        : scale * (1.0 + planner.perturbation_scale_change);
            scale = changed < min_scale ? min_scale : std::min(max_scale, changed);
            penalty *= 1.1;
        }
        if (k > planner.perturbation_change_steps && level == 0 && free) {
            level = 1;
            set_budget(generator, level);
        }
        const double loss = motion::Loss::calculate(context.robot, context.motion, candidate.input, candidate.profile);
        if (free) {
            if (loss < best_loss && !context.collides(candidate.profile) && passes_verification(candidate.profile)) {
                if (level >= 1 && level <= highest_budget - 1) {
                    ++level;
                    set_budget(generator, level);
                }
                log_improvement(loss, k);
                accept(loss);
            }
            return;
        }
        try_colliding_candidate(loss);
    }

    void try_colliding_candidate(double loss) {
        if (loss >= penalty * best_loss) {
            return;
        }
        float distance = std::numeric_limits<float>::max();
        bool collides = collision.check<true>(context.robot, candidate.profile, distance,
                                              planner.dynamic_robot_trajectories);
        if (distance <= best_distance) {
            return;
        }
        best_distance = distance;
        while (!collides && collision.time_step > fine_step) {
            collision.time_step /= 2.0;
            distance = std::numeric_limits<float>::max();
            collides = collision.check<true>(context.robot, candidate.profile, distance,
                                             planner.dynamic_robot_trajectories);
            best_distance = distance;
            scale = planner.initial_perturbation_scale;
        }
        if (!collides && !passes_verification(candidate.profile)) {
            collides = true;  // free at the checks, not as sampled: still a distance improvement
        }
        if (collides) {
            log::debug("planner", "(" + std::to_string(step) + ") improved with distance: " + fixed6(distance) +
                                      " loss: " + fixed6(loss) + " duration: " + fixed6(candidate.profile.duration) +
                                      " at 0");
            penalty = initial_penalty;
            k = 0;
            accept(loss);
            return;
        }
        scale = planner.initial_perturbation_scale;
        collision.enable_distance(false);
        k = 0;
        collision.time_step = fine_step;
        penalty = initial_penalty;
        log_improvement(loss, k);
        free = true;
        accept(loss);
    }

    void log_improvement(double loss, std::uint64_t at) const {
        log::debug("planner", "(" + std::to_string(step) + ") improved with loss: " + fixed6(loss) + " duration: " +
                                  fixed6(candidate.profile.duration) + " intermediate positions: " +
                                  std::to_string(candidate.input.intermediate_positions.size()) + " at " +
                                  std::to_string(at));
    }

    void accept(double loss) {
        if (best_loss - loss > best_loss * planner.meaningful_loss_improvement) {
            k = 0;
        }
        context.input.intermediate_positions.swap(candidate.input.intermediate_positions);
        context.fixed.swap(candidate.fixed);
        std::swap(best_profile, candidate.profile);
        c = 0;
        best_loss = loss;
    }

    std::expected<Trajectory, PlanningError> not_found() {
        {
            planner.last_intermediate_positions = context.input.intermediate_positions;
            const double elapsed = context.elapsed_ms();
            log::debug("planner", "Solution in " + fixed6(elapsed) + " [ms]");
            planner.plan_logger->log_async(telemetry::Log {PlanningError::PathNotFound,
                                                           "trajectory not found, planner", context.robot,
                                                           context.start.position, context.goal.position, -1.0,
                                                           elapsed});
            // Later checks of this world, the caller's included, sample at the fine step again.
            collision.enable_distance(false);
            collision.time_step = fine_time_step;
            return std::unexpected(PlanningError::PathNotFound);
        }
    }

    //! The verified free path, optimised once more when nothing in it is fixed.
    std::expected<Trajectory, PlanningError> finish(Trajectory sampled) {
        const bool has_fixed = std::find(context.fixed.begin(), context.fixed.end(), true) != context.fixed.end();
        if (!has_fixed) {
            optimize_final_path(context, generator, best_profile, best_loss, sampled);
        }
        collision.enable_distance(false);
        collision.time_step = fine_time_step;
        return finish_with_solution(context, best_profile, std::move(sampled), "planner");
    }
};

}  // namespace

std::expected<Trajectory, PlanningError> improve_path(PlanContext& context) {
    PathSearch search(context);
    return search.run();
}

}  // namespace orvalt::detail
