#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace orvalt {

//! For a check that walks the samples of a trajectory and covers runs of them with one widened
//! check each: how long a run to try next. Runs grow while they are covered and shrink where the
//! robot comes close to something. Where not even one sample is covered, the widened checks pause
//! for a growing number of samples, since each one that fails is paid for on top of the plain
//! check that follows it.
//! Worth 1.2–1.3× of a plan's time on the bench's shelf and clutter scenes (benchmarks/RESULTS.md).
class SweepSchedule {
public:
    SweepSchedule(std::size_t first, std::size_t longest) : run(first), longest(longest) {}

    //! The run to try from here, at most `left` samples; 0 for a plain check of this sample.
    std::size_t next(std::size_t left) {
        if (pause > 0) {
            --pause;
            return 0;
        }
        return std::min(run, left);
    }

    //! The run tried was covered.
    void covered(std::size_t tried) {
        run = std::min(std::max<std::size_t>(2 * tried, 1), longest);
        misses = 0;
    }

    //! The run tried was not covered.
    void missed(std::size_t tried) {
        if (tried > 1) {
            run = std::max<std::size_t>(tried / 4, 1);
            return;
        }
        misses = std::min<std::size_t>(misses + 1, 5);
        pause = (std::size_t {1} << misses) - 1;
    }

private:
    std::size_t run;
    std::size_t longest;
    std::size_t pause {0};
    std::size_t misses {0};
};

//! Grows each joint's extent about the joint position `from` so that it holds the position `row`.
inline void extend_to(std::vector<double>& extent, const double* row, const double* from) {
    for (std::size_t d = 0; d < extent.size(); ++d) {
        extent[d] = std::max(extent[d], std::abs(row[d] - from[d]));
    }
}

}  // namespace orvalt
