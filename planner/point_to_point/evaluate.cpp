/*
 * Judges one candidate path with the cheapest test first: a bound on its loss, the timing, the
 * exact loss, and last the collision checks, so that a candidate which cannot win costs as little
 * as possible.
 */
#include <orvalt/planner/loss.hpp>

#include "duration_bound.hpp"
#include "plan_context.hpp"
#include "search_checks.hpp"
#include "search_state.hpp"

namespace orvalt::detail {

Outcome evaluate_candidate(Candidate& candidate, const Bar& bar, Evaluator& with) {
    const PlanContext& context = with.context;
    Outcome outcome;
    // A candidate ruled out by its bound still reports `timed`, so that the search's schedules
    // count it like one that was timed and lost; `checked` is not set, so it cannot be accepted.
    if (loss_bound_reaches(context.motion, candidate.input, bar.level == 0, bar.loss)) {
        outcome.timed = true;
        return outcome;
    }
    set_budget_level(with.generator, bar.level);
    outcome.timed = static_cast<int>(with.generator.calculator.calculate(candidate.input, candidate.profile,
                                                                         context.planner.delta_time)) >= 0;
    if (!outcome.timed) {
        return outcome;
    }
    outcome.loss = motion::Loss::calculate(context.robot, context.motion, candidate.input, candidate.profile);
    // Written as a negation so that a NaN loss is rejected too.
    if (!(outcome.loss < bar.loss)) {
        return outcome;
    }
    outcome.checked = true;
    if (bar.free) {
        outcome.collides = with.checks.grid_collides(candidate.profile, bar.check_step);
    } else {
        const DistanceAnswer answer = with.checks.distance_above(candidate.profile, bar.check_step, bar.distance);
        outcome.collides = answer.collides;
        outcome.distance = answer.distance;
    }
    return outcome;
}

}  // namespace orvalt::detail
