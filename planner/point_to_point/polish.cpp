#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlopt.h>

#include <orvalt/core/log.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "budget.hpp"
#include "optimisation_stall.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "search_state.hpp"
#include "stages.hpp"

namespace orvalt::detail {

namespace {

constexpr double initial_step = 0.04;

//! What the objective needs: the search's context, generator and checks, and a scratch candidate.
struct Objective {
    const PlanContext& context;
    mirvek::Mirvek& generator;
    SearchChecks& checks;
    double check_step;
    mirvek::InputParameter input;
    mirvek::Trajectory profile;
    double penalty;
    OptimisationStall stall;
    //! The starting point and its value, when known before the optimiser asks for it first.
    std::vector<double> start;
    std::optional<double> start_value;
    nlopt_opt optimiser {nullptr};
    bool failed {false};
    bool stalled {false};
};

void unflatten(const double* x, std::size_t dofs, std::vector<std::vector<double>>& positions) {
    for (std::size_t j = 0; j < positions.size(); ++j) {
        positions[j].assign(x + j * dofs, x + (j + 1) * dofs);
    }
}

//! The loss of the path through x, timed into the profile; a path that cannot be timed or collides
//! scores the penalty.
double path_value(Objective& objective, const double* x) {
    mirvek::InputParameter& input = objective.input;
    mirvek::Trajectory& profile = objective.profile;
    unflatten(x, objective.context.dofs, input.intermediate_positions);
    const auto timed = objective.generator.calculator.calculate(input, profile, objective.context.planner.delta_time);
    if (static_cast<int>(timed) < 0) {
        return objective.penalty;
    }
    const double loss = motion::Loss::calculate(objective.context.robot, objective.context.motion, input, profile);
    return objective.checks.grid_collides(profile, objective.check_step) ? objective.penalty : loss;
}

double value_of(Objective& objective, const double* x) {
    try {
        // The optimiser asks for its starting point first, whose value the search has computed.
        if (objective.start_value) {
            const double value = *objective.start_value;
            objective.start_value.reset();
            if (std::memcmp(objective.start.data(), x, objective.start.size() * sizeof(double)) == 0) {
                return value;
            }
        }
        return path_value(objective, x);
    } catch (...) {
        // Nothing may unwind through the optimiser's C frames: stop it and keep the path.
        objective.failed = true;
        return objective.penalty;
    }
}

double evaluate(unsigned /*n*/, const double* x, double* /*gradient*/, void* data) {
    auto& objective = *static_cast<Objective*>(data);
    const double value = value_of(objective, x);
    if (objective.stall.count(value) && !objective.stalled) {
        objective.stalled = true;
        nlopt_force_stop(objective.optimiser);
    }
    return value;
}

}  // namespace

std::optional<Polished> polish(Evaluator& with, const Budget& budget, const Searched& searched) {
    const PlanContext& context = with.context;
    const auto& positions = searched.path.positions;
    const std::size_t dofs = context.dofs;
    const std::size_t n = dofs * positions.size();
    if (n == 0) {
        return std::nullopt;
    }
    // The optimisation runs within what is left of the maximum calculation duration: once that
    // is spent, it stops with the best point found so far, and it does not start at all when the
    // search has already used the budget up.
    const std::optional<double> seconds_left = budget.optimisation_seconds_left();
    if (seconds_left && !(*seconds_left > 0.0)) {
        return std::nullopt;
    }
    const double best_loss = searched.loss;
    log::debug("planner", "Loss before final optimization: " + fixed6(best_loss));

    std::vector<double> lower;
    std::vector<double> upper;
    const auto min_position = context.robot->get_min_position();
    const auto max_position = context.robot->get_max_position();
    std::vector<double> x;
    for (const auto& q : positions) {
        lower.insert(lower.end(), min_position.begin(), min_position.end());
        upper.insert(upper.end(), max_position.begin(), max_position.end());
        x.insert(x.end(), q.begin(), q.end());
    }
    const std::vector<double> steps(n, initial_step);

    Objective objective {context,
                         with.generator,
                         with.checks,
                         searched.check_step,
                         context.through(positions),
                         searched.profile,
                         2.0 * best_loss,
                         budget.optimisation_stall(n),
                         {},
                         std::nullopt};
    if (searched.loss_at_generator_budget && std::isfinite(best_loss)) {
        objective.start = x;
        objective.start_value = best_loss;
    }
    nlopt_opt optimiser = nlopt_create(NLOPT_LN_NELDERMEAD, static_cast<unsigned>(n));
    if (optimiser == nullptr) {
        return std::nullopt;
    }
    objective.optimiser = optimiser;
    double optimum = 0.0;
    nlopt_result result = NLOPT_FAILURE;
    if (nlopt_set_lower_bounds(optimiser, lower.data()) > 0 && nlopt_set_upper_bounds(optimiser, upper.data()) > 0 &&
        nlopt_set_initial_step(optimiser, steps.data()) > 0 &&
        nlopt_set_ftol_abs(optimiser, Budget::optimisation_tolerance) > 0 &&
        nlopt_set_maxeval(optimiser, Budget::optimisation_evaluations) > 0 &&
        (!seconds_left || nlopt_set_maxtime(optimiser, *seconds_left) > 0) &&
        nlopt_set_min_objective(optimiser, evaluate, &objective) > 0) {
        result = nlopt_optimize(optimiser, x.data(), &optimum);
    }
    nlopt_destroy(optimiser);
    if (objective.stalled) {
        log::debug("planner",
                   "Final optimization stalled after " + std::to_string(objective.stall.evaluations) + " evaluations.");
    }
    // A stop at a stall keeps the best point found, as a stop at the tolerance does.
    const bool ended = result > 0 || (result == NLOPT_FORCED_STOP && objective.stalled);
    if (!ended || objective.failed || !(optimum < best_loss)) {
        return std::nullopt;
    }

    auto& optimal = objective.input.intermediate_positions;
    unflatten(x.data(), dofs, optimal);
    // An optimum that cannot be timed again, or whose trajectory collides between the search's
    // checks, is dropped for the searched path.
    if (static_cast<int>(
            with.generator.calculator.calculate(objective.input, objective.profile, context.planner.delta_time)) < 0) {
        return std::nullopt;
    }
    auto verified = with.checks.verify(objective.profile);
    if (!verified || !*verified) {
        return std::nullopt;
    }
    log::debug("planner", "Improved loss after final optimization: " + fixed6(optimum));
    return Polished {std::move(optimal), std::move(objective.profile), optimum, std::move(**verified)};
}

}  // namespace orvalt::detail
