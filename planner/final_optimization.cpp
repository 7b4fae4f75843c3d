#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlopt.h>

#include <orvalt/core/log.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "duration_bound.hpp"
#include "optimisation_stall.hpp"
#include "plan_context.hpp"
#include "search_workers.hpp"
#include "simplex_shadow.hpp"

namespace orvalt::detail {

namespace {

constexpr double initial_step = 0.04;
constexpr double function_tolerance = 5e-4;
constexpr int max_evaluations = 256;
//! The optimisation stops once this many simplexes' worth of evaluations (n + 1 each) have not
//! lowered the best loss by more than `stall_improvement`, a tenth of a millisecond of duration:
//! most of its evaluations come after the loss has stopped moving, while the simplex still spans
//! a colliding point's penalty.
constexpr std::size_t stall_simplexes = 2;
constexpr double stall_improvement = 1e-4;

//! The points whose values were computed side by side, ahead of the optimiser's requests, with
//! what each thread times them with.
struct Ahead {
    std::vector<std::unique_ptr<EvaluationWorld>>& worlds;
    EvaluationPool& pool;
    SimplexShadow shadow;
    std::vector<std::vector<double>> points;
    //! Per point, the value above which the optimiser rejects it whatever the value is.
    std::vector<double> above;
    std::vector<double> values;
    //! Per point, set once the optimiser's next request is known not to be that point: its
    //! value is then left off.
    std::vector<std::atomic<bool>> dropped;
    std::vector<mirvek::InputParameter> inputs;
    std::vector<mirvek::Trajectory> profiles;
};

//! What the objective needs: the search's context, generator and scratch candidate, and with more
//! than one thread, what computes values ahead.
struct Objective {
    PlanContext& context;
    mirvek::Mirvek& generator;
    const std::function<bool(const mirvek::Trajectory&)>& collides;
    mirvek::InputParameter input;
    mirvek::Trajectory profile;
    double penalty;
    Ahead* ahead {nullptr};
    //! On one thread: the method's simplex, which tells the points it will reject.
    SimplexShadow* shadow {nullptr};
    OptimisationStall stall;
    //! The starting point and its value, when known before the optimiser asks for it first.
    std::vector<double> start;
    std::optional<double> start_value;
    nlopt_opt optimizer {nullptr};
    bool failed {false};
    bool stalled {false};
};

void unflatten(const double* x, std::size_t dofs, std::vector<std::vector<double>>& positions) {
    for (std::size_t j = 0; j < positions.size(); ++j) {
        positions[j].assign(x + j * dofs, x + (j + 1) * dofs);
    }
}

//! The loss of the path through x, timed into the profile; a path that cannot be timed or collides
//! scores the penalty. Where the method rejects x at every value above `rejected_above`, any value
//! above it will do for a value above it: past the lower bound of its loss, x is not timed; past
//! its loss, its trajectory is not checked (the penalty lies above as well).
double path_value(const Objective& objective, mirvek::Mirvek& generator, const std::shared_ptr<Robot>& robot,
                  const std::function<bool(const mirvek::Trajectory&)>& collides, mirvek::InputParameter& input,
                  mirvek::Trajectory& profile, const double* x,
                  double rejected_above = -std::numeric_limits<double>::infinity()) {
    unflatten(x, objective.context.dofs, input.intermediate_positions);
    const bool rejectable = rejected_above > -std::numeric_limits<double>::infinity();
    if (rejectable) {
        if (const auto bound = path_loss_bound(objective.context.motion, input); bound && *bound > rejected_above) {
            return *bound;
        }
    }
    const auto timed = generator.calculator.calculate(input, profile, objective.context.planner.delta_time);
    if (static_cast<int>(timed) < 0) {
        return objective.penalty;
    }
    const double loss = motion::Loss::calculate(robot, objective.context.motion, input, profile);
    if (rejectable && loss > rejected_above) {
        return loss;  // rejected, whether or not it collides
    }
    return collides(profile) ? objective.penalty : loss;
}

//! The value above which a point's value need not be exact, from the value above which the
//! optimiser rejects it: only a threshold below the penalty lets a colliding path's value lie above it.
double rejection_threshold(const Objective& objective, double rejected_above) {
    return objective.penalty > rejected_above ? rejected_above : -std::numeric_limits<double>::infinity();
}

//! The value of x from the points computed ahead; when x is not among them, x and the points the
//! optimiser may ask for after it are computed first, one thread each.
double value_ahead(Objective& objective, const double* x) {
    Ahead& ahead = *objective.ahead;
    const std::size_t bytes = ahead.points.empty() ? 0 : ahead.points.front().size() * sizeof(double);
    for (std::size_t k = 0; k < ahead.points.size(); ++k) {
        if (std::memcmp(ahead.points[k].data(), x, bytes) == 0) {
            return ahead.values[k];
        }
    }
    // One point per thread: more would make the point asked for wait for a second round. A
    // reflection takes its likeliest next steps; the first simplex its next points, which a
    // better point found on the way moves.
    ahead.shadow.upcoming(x, ahead.points, &ahead.above, ahead.worlds.size());
    const std::size_t count = ahead.points.size();
    ahead.values.assign(count, objective.penalty);
    if (ahead.dropped.size() < count) {
        ahead.dropped = std::vector<std::atomic<bool>>(count);
    }
    for (std::size_t k = 0; k < count; ++k) {
        ahead.dropped[k].store(false, std::memory_order_relaxed);
    }
    // After a reflection the optimiser asks for one of its next steps at most, which the
    // reflection's value tells: the others stop once it is known.
    const bool alternatives = count > 1 && ahead.shadow.foresees_alternatives(x);
    const double time_step = ahead.worlds.front()->collision->time_step;
    const std::size_t threads = ahead.worlds.size();
    ahead.pool.run([&](std::size_t w) {
        EvaluationWorld& world = *ahead.worlds[w];
        for (std::size_t k = w; k < count; k += threads) {
            std::atomic<bool>& stop = ahead.dropped[k];
            if (stop.load(std::memory_order_relaxed)) {
                continue;
            }
            const auto collides = [&](const mirvek::Trajectory& profile) {
                return !objective.context.motion.ignore_collisions &&
                       world.collides_at_samples(profile, time_step, 0, 1, &stop);
            };
            ahead.values[k] = path_value(objective, *world.generator, world.robot, collides, ahead.inputs[w],
                                         ahead.profiles[w], ahead.points[k].data(),
                                         rejection_threshold(objective, ahead.above[k]));
            if (k == 0 && alternatives) {
                SimplexShadow next = ahead.shadow;
                next.observe(x, ahead.values[0]);
                for (std::size_t other = 1; other < count; ++other) {
                    if (!next.asks_next(ahead.points[other].data())) {
                        ahead.dropped[other].store(true, std::memory_order_relaxed);
                    }
                }
            }
        }
    });
    // A dropped point's value may have been cut short: it is not kept.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!ahead.dropped[k].load(std::memory_order_relaxed)) {
            if (kept != k) {
                std::swap(ahead.points[kept], ahead.points[k]);
                ahead.values[kept] = ahead.values[k];
            }
            ++kept;
        }
    }
    ahead.points.resize(kept);
    ahead.values.resize(kept);
    // The point asked for was checked in the first world, as one thread alone would have.
    for (auto& world : ahead.worlds) {
        world->take_hit_places(*ahead.worlds.front());
    }
    return ahead.values.front();
}

double value_of(Objective& objective, const double* x) {
    try {
        // The optimiser asks for its starting point first, whose value the search has computed.
        if (objective.start_value) {
            const double value = *objective.start_value;
            objective.start_value.reset();
            if (std::memcmp(objective.start.data(), x, objective.start.size() * sizeof(double)) == 0) {
                (objective.ahead != nullptr ? objective.ahead->shadow : *objective.shadow).observe(x, value);
                return value;
            }
        }
        if (objective.ahead == nullptr) {
            const double value = path_value(objective, objective.generator, objective.context.robot,
                                            objective.collides, objective.input, objective.profile, x,
                                            rejection_threshold(objective, objective.shadow->indifferent_above(x)));
            objective.shadow->observe(x, value);
            return value;
        }
        const double value = value_ahead(objective, x);
        objective.ahead->shadow.observe(x, value);
        return value;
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
        nlopt_force_stop(objective.optimizer);
    }
    return value;
}

}  // namespace

std::optional<Trajectory> optimize_final_path(PlanContext& context, mirvek::Mirvek& generator,
                                              mirvek::Trajectory& best_profile, double& best_loss,
                                              const std::function<bool(const mirvek::Trajectory&)>& collides,
                                              std::vector<std::unique_ptr<EvaluationWorld>>* worlds,
                                              EvaluationPool* pool, bool start_is_timed) {
    auto& positions = context.input.intermediate_positions;
    const std::size_t dofs = context.dofs;
    const std::size_t n = dofs * positions.size();
    if (n == 0) {
        return std::nullopt;
    }
    // The optimisation runs within what is left of the maximum calculation duration: once that
    // is spent, it stops with the best point found so far, and it does not start at all when the
    // search has already used the budget up.
    std::optional<double> seconds_left;
    if (const auto& budget = context.planner.max_calculation_duration) {
        seconds_left = (double(*budget) - context.elapsed_ms()) / 1000.0;
        if (!(*seconds_left > 0.0)) {
            return std::nullopt;
        }
    }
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
                         generator,
                         collides,
                         context.input,
                         best_profile,
                         2.0 * best_loss,
                         nullptr,
                         nullptr,
                         OptimisationStall(stall_simplexes * (n + 1), stall_improvement),
                         {},
                         std::nullopt};
    // With more threads, the values of the points the optimiser may ask for next are computed
    // ahead, side by side; the optimiser takes the same steps as with one.
    std::optional<Ahead> ahead;
    if (pool != nullptr && worlds != nullptr && worlds->size() > 1) {
        ahead.emplace(Ahead {*worlds, *pool, SimplexShadow(n, lower.data(), upper.data(), initial_step, function_tolerance),
                             {}, {}, {}, {}, std::vector<mirvek::InputParameter>(worlds->size(), context.input),
                             std::vector<mirvek::Trajectory>(worlds->size(), best_profile)});
        const auto& waypoints = generator.calculator.waypoints_calculator;
        for (auto& world : *worlds) {
            world->generator->calculator.waypoints_calculator.global_iterations = waypoints.global_iterations;
            world->generator->calculator.waypoints_calculator.local_iterations = waypoints.local_iterations;
        }
        objective.ahead = &*ahead;
    }
    std::optional<SimplexShadow> shadow;
    if (!objective.ahead) {
        shadow.emplace(n, lower.data(), upper.data(), initial_step, function_tolerance);
        objective.shadow = &*shadow;
    }
    if (start_is_timed && std::isfinite(best_loss)) {
        objective.start = x;
        objective.start_value = best_loss;
    }
    nlopt_opt optimizer = nlopt_create(NLOPT_LN_NELDERMEAD, static_cast<unsigned>(n));
    if (optimizer == nullptr) {
        return std::nullopt;
    }
    objective.optimizer = optimizer;
    double optimum = 0.0;
    nlopt_result result = NLOPT_FAILURE;
    if (nlopt_set_lower_bounds(optimizer, lower.data()) > 0 && nlopt_set_upper_bounds(optimizer, upper.data()) > 0 &&
        nlopt_set_initial_step(optimizer, steps.data()) > 0 &&
        nlopt_set_ftol_abs(optimizer, function_tolerance) > 0 &&
        nlopt_set_maxeval(optimizer, max_evaluations) > 0 &&
        (!seconds_left || nlopt_set_maxtime(optimizer, *seconds_left) > 0) &&
        nlopt_set_min_objective(optimizer, evaluate, &objective) > 0) {
        result = nlopt_optimize(optimizer, x.data(), &optimum);
    }
    nlopt_destroy(optimizer);
    if (objective.stalled) {
        log::debug("planner", "Final optimization stalled after " + std::to_string(objective.stall.evaluations) +
                                  " evaluations.");
    }
    // A stop at a stall keeps the best point found, as a stop at the tolerance does.
    const bool ended = result > 0 || (result == NLOPT_FORCED_STOP && objective.stalled);
    if (!ended || objective.failed || !(optimum < best_loss)) {
        return std::nullopt;
    }

    const auto previous = positions;
    unflatten(x.data(), dofs, positions);
    // An optimum that cannot be timed again, or whose trajectory collides between the search's
    // checks, is dropped for the searched path.
    if (static_cast<int>(generator.calculator.calculate(context.input, objective.profile,
                                                        context.planner.delta_time)) < 0) {
        positions = previous;
        return std::nullopt;
    }
    auto verified = context.verify(objective.profile, context.motion);
    if (!verified || !*verified) {
        positions = previous;
        return std::nullopt;
    }
    std::swap(best_profile, objective.profile);
    best_loss = optimum;
    log::debug("planner", "Improved loss after final optimization: " + fixed6(optimum));
    return std::move(**verified);
}

}  // namespace orvalt::detail
