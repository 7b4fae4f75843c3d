#pragma once

// Tells when a derivative-free optimisation has stopped paying: its best value has not fallen by
// more than a meaningful amount over a run of evaluations.

#include <algorithm>
#include <cstddef>
#include <limits>

namespace orvalt::detail {

class OptimisationStall {
public:
    //! Stalled once `patience` evaluations in a row have not lowered the best value by more than
    //! `improvement`.
    OptimisationStall(std::size_t patience, double improvement) : patience(patience), improvement(improvement) {}

    //! Counts one evaluation and its value; whether the optimisation has stalled. Small gains
    //! lower the best value without starting the run again.
    bool count(double value) {
        ++evaluations;
        if (value < best - improvement) {
            since_improvement = 0;
        } else {
            ++since_improvement;
        }
        best = std::min(best, value);
        return since_improvement >= patience;
    }

    std::size_t evaluations {0};

private:
    std::size_t patience;
    double improvement;
    double best {std::numeric_limits<double>::infinity()};
    std::size_t since_improvement {0};
};

}  // namespace orvalt::detail
