#pragma once

// The state of one path search, and the values that one step passes from its proposal through the
// evaluation of its candidate to taking it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt::detail {

struct PlanContext;
class SearchChecks;

//! The free phase's stall window: the successful timings counted since it began, and the best
//! loss at its beginning.
struct StallWindow {
    std::uint64_t timings {0};
    double loss {std::numeric_limits<double>::infinity()};
    //! Whether the last window that ended found the loss stalled.
    bool stalled {false};

    void restart(double best_loss) {
        timings = 0;
        loss = best_loss;
        stalled = false;
    }

    //! Counts one timing of a window of `size` timings. At its end, the loss is stalled when it
    //! fell by less than `share` of the loss at the beginning; a window that began without a path
    //! (an infinite loss) never counts as stalled. The next window begins at once.
    void count(double best_loss, std::uint64_t size, double share) {
        if (++timings < size) {
            return;
        }
        const double improvement = loss - best_loss;
        stalled = std::isfinite(loss) && !(improvement >= loss * share);
        timings = 0;
        loss = best_loss;
    }
};

//! Where the search stands. Its path collides or is free at the checks of the search's step; once
//! a free path collided between those checks, the search goes on at the verification step
//! (`...AtVerificationStep`) and every path it takes must pass the verification as sampled.
enum class Phase { Colliding, Free, CollidingAtVerificationStep, FreeAtVerificationStep };

inline bool is_free(Phase phase) { return phase == Phase::Free || phase == Phase::FreeAtVerificationStep; }
inline bool at_verification_step(Phase phase) {
    return phase == Phase::CollidingAtVerificationStep || phase == Phase::FreeAtVerificationStep;
}
//! The phase once its path has come free.
inline Phase freed(Phase phase) { return at_verification_step(phase) ? Phase::FreeAtVerificationStep : Phase::Free; }

//! The whole mutable state of one search but its paths: what one step reads and changes.
struct SearchState {
    Phase phase {Phase::Colliding};
    //! The perturbation's scale, relative to each joint's range.
    double scale {0.0};
    //! In the colliding phase, the factor on the best loss below which a candidate is checked.
    double penalty {0.0};
    std::uint64_t steps {0};
    //! Successful timings since the loss last improved by at least `meaningful_loss_improvement`
    //! (or since the colliding path's distance last improved).
    std::uint64_t timings_since_meaningful_gain {0};
    //! Successful timings since a candidate was last accepted: past `perturbation_change_steps`
    //! each one changes the scale and raises the penalty.
    std::uint64_t timings_since_accepted {0};
    //! Steps in a row whose candidate collided where one of its positions stands. They time
    //! nothing, so that the timing counters and the stall window stand still meanwhile.
    std::uint64_t rejected_in_a_row {0};
    //! The waypoint timing's budget level, and the level the best profile was timed at.
    int budget_level {0};
    int best_level {0};
    StallWindow stall_window;
    double best_loss {0.0};
    //! The time step that candidates are checked at: coarse while the path collides, halved as
    //! its distance grows, the free phase's once it is free.
    double check_step {0.0};
    //! The colliding path's distance at the check step, which a candidate must exceed.
    float best_distance {std::numeric_limits<float>::max()};
    std::normal_distribution<double> normal {0.0, 1.0};

    bool free() const { return is_free(phase); }
};

//! One trial path: its input (intermediate positions and fixed flags) and its timed profile.
struct Candidate {
    mirvek::InputParameter input;
    std::vector<bool> fixed;
    mirvek::Trajectory profile;
};

//! What timing, scoring and checking one candidate found.
struct Outcome {
    //! Whether it counts as a timing of the search: it was timed, or the lower bound of its loss
    //! showed that it cannot beat what it must (then it is neither timed nor checked).
    bool timed {false};
    double loss {0.0};
    //! Whether the collision check ran: in the free phase only for a lower loss, in the colliding
    //! phase only below the penalty.
    bool checked {false};
    bool collides {false};
    float distance {std::numeric_limits<float>::max()};
};

//! Sets both budgets of the generator's waypoint timing to the level.
inline void set_budget_level(mirvek::Mirvek& generator, int level) {
    generator.calculator.waypoints_calculator.global_iterations = static_cast<std::size_t>(level);
    generator.calculator.waypoints_calculator.local_iterations = static_cast<std::size_t>(level);
}

//! What a candidate must beat: the budget level it is timed at, the loss it must come below (the
//! best loss; in the colliding phase the best loss times the penalty), and in the colliding phase
//! the distance it must exceed; and the time step it is checked at.
struct Bar {
    bool free;
    int level;
    double loss;
    float distance;
    double check_step;
};

//! What candidates are timed, scored and checked with: the search's generator and checks.
struct Evaluator {
    const PlanContext& context;
    mirvek::Mirvek& generator;
    SearchChecks& checks;
};

//! Times, scores and checks the candidate against the bar; reads nothing but its arguments. A
//! candidate whose loss cannot come below the bar by the lower bound of its loss is neither timed
//! nor checked, and counts as timed (without a budget, the timing passes every position at rest).
//! In the free phase only a lower loss is checked; in the colliding phase only a loss below the
//! bar, by a distance check that ends once the distance falls to the bar's.
Outcome evaluate_candidate(Candidate& candidate, const Bar& bar, Evaluator& with);

}  // namespace orvalt::detail
