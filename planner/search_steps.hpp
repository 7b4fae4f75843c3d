#pragma once

// The values that one step of the path search passes from its draw through the evaluation of its
// candidate to taking it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt::detail {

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

//! One trial path: its input (intermediate positions and fixed flags) and its timed profile.
struct Candidate {
    mirvek::InputParameter input;
    std::vector<bool> fixed;
    mirvek::Trajectory profile;
};

//! What timing, scoring and checking one candidate found.
struct Outcome {
    bool timed {false};
    double loss {0.0};
    //! Whether the collision check ran: in the free phase only for a lower loss, in the colliding
    //! phase only below the penalty.
    bool checked {false};
    bool collides {false};
    float distance {std::numeric_limits<float>::max()};
};

//! Everything a step changes when its candidate is timed but not taken, and the random source: the
//! search can go back to it when a candidate drawn ahead turns out to change more.
struct StepState {
    double scale;
    double penalty;
    std::uint64_t step;
    std::uint64_t k;
    std::uint64_t c;
    std::uint64_t rejected_run;
    int level;
    StallWindow window;
    std::minstd_rand0 random;
    std::normal_distribution<double> normal;
};

//! A candidate drawn ahead of its evaluation: the search's state right after its draw, and what
//! its evaluation needs of the state that the candidates before it leave when none is taken.
struct Drawn {
    Candidate candidate;
    StepState after_draw;
    int level {0};
    double penalty {0.0};
    Outcome outcome;
};

}  // namespace orvalt::detail
