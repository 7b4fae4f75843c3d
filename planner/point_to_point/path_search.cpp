#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "budget.hpp"
#include "duration_bound.hpp"
#include "path_search.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "search_state.hpp"

namespace orvalt::detail {

namespace {

constexpr double max_scale = 0.16;
constexpr double min_scale = 1e-6;
constexpr double fine_time_step = 0.01;
constexpr double coarse_time_step = 0.04;
constexpr double initial_penalty = 2.0;
constexpr double penalty_growth = 1.1;
constexpr double removal_probability = 0.08;
constexpr int highest_budget = 8;
//! The free phase starts the waypoint timing's budgets once `perturbation_change_steps` divided by
//! this many timings in a row brought no meaningful improvement. Without a budget the timing stops
//! at every position, and the budgets change which positions are best: what the search gains for
//! paths that stop is mostly undone once they pass their positions in motion.
constexpr std::uint64_t budget_start_divisor = 8;

//! The check step of the free phase: the usual one, or the verification step once a path free at
//! the usual one collided between its checks.
double fine_step_of(Phase phase) { return at_verification_step(phase) ? verification_time_step : fine_time_step; }

}  // namespace

//! One search over a path. Each step proposes a candidate (the current path copied, perturbed,
//! positions removed, every position tested alone), evaluates it against what it must beat, and
//! takes it by the acceptance rules and schedules of its phase.
class PathSearch::Steps {
public:
    Steps(const PlanContext& context, Path path, const Budget& budget)
        : context(context), origin(path.origin), budget(budget), planner(context.planner), count(path.positions.size()),
          generator(context.dofs, planner.delta_time, count), current {context.through(std::move(path.positions)),
                                                                       std::move(path.fixed),
                                                                       mirvek::Trajectory(context.dofs, count)},
          candidate {current.input, current.fixed, mirvek::Trajectory(context.dofs, count)},
          min_position(context.robot->get_min_position()), max_position(context.robot->get_max_position()),
          ranges(context.dofs, 1.0), checks(context), evaluator {context, generator, checks} {
        spare.reserve(count);
        state.scale = planner.initial_perturbation_scale;
        state.penalty = initial_penalty;
        state.budget_level = timed_at_highest_budget(origin) ? highest_budget : 0;
        set_budget_level(generator, state.budget_level);
        for (std::size_t d = 0; d < context.dofs; ++d) {
            if (std::isfinite(min_position[d]) && std::isfinite(max_position[d])) {
                ranges[d] = max_position[d] - min_position[d];
            }
        }
    }

    //! The initial path timed and checked, then searched until the budget stops it.
    Searched run() {
        if (auto untimed = time_initial_path()) {
            return std::move(*untimed);
        }
        check_initial_path();
        restart_stall_window();
        return search_on();
    }

    //! The free path that `run` returned, searched on at the verification step.
    Searched search_on_at_verification_step(Searched searched) {
        current.input.intermediate_positions = std::move(searched.path.positions);
        current.fixed = std::move(searched.path.fixed);
        current.profile = std::move(searched.profile);
        search_at_verification_step();
        return search_on();
    }

    Evaluator& tools() { return evaluator; }

private:
    const PlanContext& context;
    PathOrigin origin;
    const Budget& budget;
    Planner& planner;
    std::size_t count;
    mirvek::Mirvek generator;
    //! The search's path, timed at its best loss.
    Candidate current;
    //! The trial path of the current step.
    Candidate candidate;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> ranges;
    //! Positions removed from candidates, kept with their memory for the next copies.
    std::vector<std::vector<double>> spare;
    SearchChecks checks;
    Evaluator evaluator;
    SearchState state;

    //! Times the initial path and scores it; how the search ends when it cannot be timed.
    std::optional<Searched> time_initial_path() {
        const auto timed = generator.calculate(current.input, current.profile);
        if (static_cast<int>(timed) < 0) {
            Searched searched = ended(Searched::Outcome::Untimed);
            searched.timing = timed;
            return searched;
        }
        state.best_loss = motion::Loss::calculate(context.robot, context.motion, current.input, current.profile);
        state.best_level = state.budget_level;
        return std::nullopt;
    }

    //! Steps until the budget stops the search: a free path comes back free, one that the
    //! colliding-step limit stops stuck, any other not found.
    Searched search_on() {
        while (state.steps < budget.step_limit() && !should_stop() && !colliding_steps_spent()) {
            step();
        }
        if (colliding_steps_spent()) {
            return ended(Searched::Outcome::StuckColliding);
        }
        set_budget_level(generator, state.budget_level);
        if (!state.free()) {
            return not_found();
        }
        return ended(Searched::Outcome::Free);
    }

    //! One step of the search.
    void step() {
        if (!propose()) {
            take_colliding_position();
        } else {
            state.rejected_in_a_row = 0;
            const Bar bar = bar_for_step();
            take(evaluate_candidate(candidate, bar, evaluator), bar.level);
        }
        ++state.steps;
    }

    //! The candidate: the current path copied, perturbed, and (free) thinned by removals; whether
    //! every one of its positions, posed alone, is free of collisions.
    bool propose() {
        copy_current_path(candidate);
        perturb(candidate);
        for (const auto& q : candidate.input.intermediate_positions) {
            if (checks.position_collides(q)) {
                return false;
            }
        }
        return true;
    }

    //! A candidate with a colliding position is rejected untimed; a colliding path that is stuck
    //! after `perturbation_change_steps` widens its perturbation.
    void take_colliding_position() {
        if (!state.free() && state.steps > planner.perturbation_change_steps) {
            state.scale = std::min(max_scale, state.scale * (1.0 + planner.perturbation_scale_change));
        }
        ++state.rejected_in_a_row;
    }

    //! What this step's candidate must beat. In the colliding phase the penalty is the one that
    //! this step's timing sets: the schedules count the timing before the candidate is scored.
    Bar bar_for_step() const {
        const double penalty = next_timing_adapts() ? state.penalty * penalty_growth : state.penalty;
        return Bar {state.free(), state.budget_level, state.free() ? state.best_loss : penalty * state.best_loss,
                    state.best_distance, state.check_step};
    }

    //! The step's rules for the evaluated candidate, timed at the budget `level`: a timing counts in
    //! the schedules; a free candidate with a lower loss, free at the checks (and, at the
    //! verification step, as sampled), is accepted and raises the budget; a colliding one follows
    //! the colliding phase's rules.
    void take(const Outcome& outcome, int level) {
        if (!outcome.timed) {
            return;
        }
        count_timing();
        if (!state.free()) {
            take_colliding_candidate(outcome, level);
            return;
        }
        if (outcome.checked && !outcome.collides && passes_verification(candidate.profile)) {
            if (state.budget_level >= 1 && state.budget_level <= highest_budget - 1) {
                ++state.budget_level;
                set_budget_level(generator, state.budget_level);
            }
            log_improvement(outcome.loss, state.timings_since_meaningful_gain);
            accept(outcome.loss, level);
        }
        count_stall_window();
    }

    //! Whether the next successful timing adapts the scale and raises the penalty: more than
    //! `perturbation_change_steps` timings since a candidate was last accepted.
    bool next_timing_adapts() const { return state.timings_since_accepted + 1 > planner.perturbation_change_steps; }

    //! A successful timing: the counters and the schedules that follow them.
    void count_timing() {
        const bool adapts = next_timing_adapts();
        ++state.timings_since_accepted;
        ++state.timings_since_meaningful_gain;
        if (adapts) {
            const double changed = state.free() ? state.scale * (1.0 - planner.perturbation_scale_change)
                                                : state.scale * (1.0 + planner.perturbation_scale_change);
            state.scale = changed < min_scale ? min_scale : std::min(max_scale, changed);
            state.penalty *= penalty_growth;
        }
        if (state.timings_since_meaningful_gain > planner.perturbation_change_steps / budget_start_divisor &&
            state.budget_level == 0 && state.free()) {
            state.budget_level = 1;
        }
    }

    //! The colliding phase's rules for a candidate whose check at the current step found the
    //! outcome's distance: taken only when that distance exceeds the best. A candidate free at the
    //! step is checked at finer steps down to the free phase's; free there (and, at the
    //! verification step, as sampled), it starts the free phase; colliding at any, it is taken as
    //! a distance improvement.
    void take_colliding_candidate(const Outcome& outcome, int level) {
        if (!outcome.checked) {
            return;
        }
        float distance = outcome.distance;
        bool collides = outcome.collides;
        if (distance <= state.best_distance) {
            return;
        }
        state.best_distance = distance;
        const double fine_step = fine_step_of(state.phase);
        while (!collides && state.check_step > fine_step) {
            state.check_step /= 2.0;
            distance = std::numeric_limits<float>::max();
            // A distance comes only from colliding samples: the plain check of the same samples
            // settles the usual free answer at a fraction of the distance check's cost.
            if (checks.grid_collides(candidate.profile, state.check_step)) {
                const DistanceAnswer answer = checks.distance_check(candidate.profile, state.check_step);
                collides = answer.collides;
                distance = answer.distance;
            } else {
                collides = false;
            }
            state.best_distance = distance;
            state.scale = planner.initial_perturbation_scale;
        }
        if (!collides && !passes_verification(candidate.profile)) {
            collides = true;  // free at the checks, not as sampled: still a distance improvement
        }
        if (collides) {
            log::debug("planner", "(" + std::to_string(state.steps) + ") improved with distance: " + fixed6(distance) +
                                      " loss: " + fixed6(outcome.loss) +
                                      " duration: " + fixed6(candidate.profile.duration) + " at 0");
            state.penalty = initial_penalty;
            state.timings_since_meaningful_gain = 0;
            accept(outcome.loss, level);
            return;
        }
        state.scale = planner.initial_perturbation_scale;
        state.timings_since_meaningful_gain = 0;
        state.check_step = fine_step;
        state.penalty = initial_penalty;
        log_improvement(outcome.loss, state.timings_since_meaningful_gain);
        log_free_after();
        state.phase = freed(state.phase);
        accept(outcome.loss, level);
        restart_stall_window();
    }

    //! The candidate becomes the current path, timed at the budget `level`.
    void accept(double loss, int level) {
        if (state.best_loss - loss > state.best_loss * planner.meaningful_loss_improvement) {
            state.timings_since_meaningful_gain = 0;
        }
        current.input.intermediate_positions.swap(candidate.input.intermediate_positions);
        current.fixed.swap(candidate.fixed);
        std::swap(current.profile, candidate.profile);
        state.timings_since_accepted = 0;
        state.best_loss = loss;
        state.best_level = level;
    }

    //! Starts a new stall window at the current loss.
    void restart_stall_window() { state.stall_window.restart(state.best_loss); }

    //! Counts one successful timing of the free phase in the stall window, whose end the budget
    //! may find stalled.
    void count_stall_window() {
        // Before the waypoint timing's budgets start, the loss still falls with every level they
        // gain: the windows begin only once the search has stalled at budget 0 by its own rule.
        if (!state.free() || state.budget_level == 0) {
            restart_stall_window();
            return;
        }
        const auto free_positions =
            static_cast<std::size_t>(std::count(current.fixed.begin(), current.fixed.end(), false));
        state.stall_window.count(state.best_loss, budget.stall_window_timings(free_positions, context.dofs),
                                 budget.stall_window_improvement());
    }

    //! The path is free at the search's step but collides between its checks: the search goes on,
    //! colliding, with every check at the verification step.
    void search_at_verification_step() {
        log::debug("planner", "Solution collides between the checks of " + fixed6(fine_step_of(state.phase)) +
                                  " s; the search goes on at " + fixed6(verification_time_step) + " s.");
        state.check_step = verification_time_step;
        const DistanceAnswer answer = checks.distance_check(current.profile, state.check_step);
        state.best_distance = answer.distance;
        const bool free = !answer.collides;
        if (free) {
            // Free at the checks but not as sampled: any candidate that passes the verification
            // replaces it.
            state.best_loss = std::numeric_limits<double>::infinity();
        }
        state.phase = free ? Phase::FreeAtVerificationStep : Phase::CollidingAtVerificationStep;
        restart_stall_window();
        state.scale = planner.initial_perturbation_scale;
        state.penalty = initial_penalty;
        state.timings_since_meaningful_gain = 0;
        state.timings_since_accepted = 0;
    }

    //! Whether the profile's trajectory passes the verification, when the phase asks for it.
    bool passes_verification(const mirvek::Trajectory& profile) {
        if (!at_verification_step(state.phase)) {
            return true;
        }
        const auto verified = checks.verify(profile);
        return verified && *verified;
    }

    //! The initial path's collision status at the fine step, and the distance a colliding
    //! candidate must beat, measured at the coarse step at which the candidates are measured: the
    //! plain check settles the status at a fraction of a distance check's cost, and a distance
    //! check at the fine step took as long as the colliding phase's steps together on a path around
    //! one obstacle. A path that collides only between the coarse samples is measured at the fine
    //! step.
    DistanceAnswer initial_distance() {
        if (!checks.grid_collides(current.profile, fine_time_step)) {
            return DistanceAnswer {false, std::numeric_limits<float>::max()};
        }
        const DistanceAnswer coarse = checks.distance_check(current.profile, coarse_time_step);
        return coarse.collides ? coarse : checks.distance_check(current.profile, fine_time_step);
    }

    void check_initial_path() {
        bool free = true;
        if (!context.motion.ignore_collisions) {
            const DistanceAnswer answer = initial_distance();
            state.best_distance = answer.distance;
            free = !answer.collides;
        }
        state.phase = free ? Phase::Free : Phase::Colliding;
        // A colliding path is checked coarsely first, and finer as its distance grows.
        state.check_step = free ? fine_step_of(state.phase) : coarse_time_step;
        if (free) {
            log_free_after();
        }
        log::debug("planner", "Initial solution is collision-free: " + std::to_string(free ? 1 : 0) +
                                  " min distance: " + fixed6(state.best_distance) +
                                  " duration: " + fixed6(current.profile.duration) +
                                  " intermediate positions: " + std::to_string(count));
    }

    //! Whether a path that has collided from the start has used the steps the budget allows it.
    bool colliding_steps_spent() const {
        return state.phase == Phase::Colliding && budget.colliding_steps_spent(state.steps);
    }

    bool should_stop() const {
        return state.free() &&
               budget.free_search_ends(StallCounts {state.timings_since_meaningful_gain, state.stall_window.stalled,
                                                    state.rejected_in_a_row});
    }

    void perturb(Candidate& candidate) {
        auto& positions = candidate.input.intermediate_positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (candidate.fixed[j]) {
                continue;
            }
            auto& q = positions[j];
            for (std::size_t d = 0; d < context.dofs; ++d) {
                const double z = state.normal(planner.random_generator);
                q[d] = std::clamp(q[d] + z * ranges[d] * state.scale, min_position[d], max_position[d]);
            }
            if (positions.size() > 1 && state.free()) {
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

    //! The candidate takes the current path, reusing the memory of its own and of removed positions.
    void copy_current_path(Candidate& candidate) {
        auto& to = candidate.input.intermediate_positions;
        const auto& from = current.input.intermediate_positions;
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
        candidate.fixed = current.fixed;
    }

    //! When the search's path first comes free: what the maximum calculation duration is measured against.
    void log_free_after() const {
        log::debug("planner", "Path is collision-free after " + fixed6(context.elapsed_ms()) + " [ms]");
    }

    void log_improvement(double loss, std::uint64_t at) const {
        log::debug("planner", "(" + std::to_string(state.steps) + ") improved with loss: " + fixed6(loss) +
                                  " duration: " + fixed6(candidate.profile.duration) + " intermediate positions: " +
                                  std::to_string(candidate.input.intermediate_positions.size()) + " at " +
                                  std::to_string(at));
    }

    //! The search's path, moved out with its profile, loss and steps.
    Searched ended(Searched::Outcome outcome) {
        Searched searched;
        searched.outcome = outcome;
        searched.path = Path {std::move(current.input.intermediate_positions), std::move(current.fixed), origin};
        searched.profile = std::move(current.profile);
        searched.loss = state.best_loss;
        searched.steps = state.steps;
        searched.check_step = state.check_step;
        searched.at_verification_step = at_verification_step(state.phase);
        searched.loss_at_generator_budget = state.best_level == state.budget_level;
        return searched;
    }

    Searched not_found() { return ended(Searched::Outcome::NotFound); }
};

PathSearch::PathSearch(const PlanContext& context, Path path, const Budget& budget)
    : steps(std::make_unique<Steps>(context, std::move(path), budget)) {}

PathSearch::~PathSearch() = default;

Searched PathSearch::run() { return steps->run(); }

Searched PathSearch::search_on_at_verification_step(Searched searched) {
    return steps->search_on_at_verification_step(std::move(searched));
}

Evaluator& PathSearch::evaluator() { return steps->tools(); }

}  // namespace orvalt::detail
