/*
 * Checks the thinning of intermediate positions, which drops those close enough to the straight
 * stretch between the positions that stay. A table of small paths fixes the exact outcome for
 * corners, reversals and DoFs at rest. Random paths are then checked by property: what is kept
 * must appear in the request in the same order, and what is dropped must pass a distance measure
 * computed here independently of the filter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"

using namespace orvalt::mirvek;

namespace {

using Positions = std::vector<std::vector<double>>;

// The limits stay at their defaults, since these tests call the filter and do not calculate a
// trajectory.
InputParameter request(const std::vector<double>& current, const Positions& intermediate,
                       const std::vector<double>& target) {
    InputParameter input(current.size());
    input.current_position = current;
    input.intermediate_positions = intermediate;
    input.target_position = target;
    return input;
}

//! The smallest over the stretch from a to b of the largest threshold-scaled distance of p, found by
//! ternary search (the function is convex along the stretch). At most 1 means p lies within its thresholds.
double scaled_distance(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& p,
                       const std::vector<double>& thresholds) {
    // Scales the gap of each DoF by its threshold and takes the worst, so a gap of 0.1 with a
    // threshold of 0.2 counts as 0.5. One lambda serves all DoFs, as they share a single point on
    // the stretch. A threshold of 0 is handled apart, because 0 / 0 would give NaN.
    auto f = [&](double lambda) {
        double worst = 0.0;
        for (std::size_t d = 0; d < p.size(); ++d) {
            const double gap = std::abs(p[d] - (a[d] + lambda * (b[d] - a[d])));
            worst = std::max(worst, thresholds[d] > 0 ? gap / thresholds[d] : (gap > 0 ? INFINITY : 0.0));
        }
        return worst;
    };
    double lo = 0.0;
    double hi = 1.0;
    // Each round keeps two thirds of the range, so 200 rounds shrink it far below the resolution
    // of a double.
    for (int i = 0; i < 200; ++i) {
        const double m1 = lo + (hi - lo) / 3;
        const double m2 = hi - (hi - lo) / 3;
        // For a convex function a smaller value at m1 means the minimum is not to the right of m2,
        // so that third can go; otherwise the left third goes.
        if (f(m1) < f(m2)) {
            hi = m2;
        } else {
            lo = m1;
        }
    }
    return f((lo + hi) / 2);
}

}  // namespace

TEST(IntermediatePositionFilter, Cases) {
    struct Case {
        const char* name;
        std::vector<double> current;
        Positions intermediate;
        std::vector<double> target;
        std::vector<double> thresholds;
        Positions kept;
    };
    const std::vector<Case> cases {
        {"collinear positions are all dropped",
         {0, 0},
         {{0.25, 0.5}, {0.5, 1.0}, {0.75, 1.5}},
         {1, 2},
         {1e-9, 1e-9},
         {}},
        {"off the line by more than the threshold", {0, 0}, {{0.5, 0.1}}, {1, 0}, {0.05, 0.05}, {{0.5, 0.1}}},
        {"off the line by less than the threshold", {0, 0}, {{0.5, 0.1}}, {1, 0}, {0.2, 0.2}, {}},
        {"on the line beyond the end of the stretch", {0, 0}, {{2, 2}}, {1, 1}, {1e-9, 1e-9}, {{2, 2}}},
        {"on the line but going back", {0, 0}, {{2, 2}, {1, 1}}, {1.5, 1.5}, {1e-9, 1e-9}, {{2, 2}, {1, 1}}},
        {"a corner is kept, the rest dropped", {0, 0}, {{0.5, 0}, {1, 0}, {1, 0.5}}, {1, 1}, {1e-9, 1e-9}, {{1, 0}}},
        // The middle DoF does not move: it must not let the other two DoFs' disagreement pass.
        {"a DoF at rest keeps the other DoFs' bounds",
         {0, 0, 0},
         {{0.9, 0, 0.1}},
         {1, 0, 1},
         {0.01, 0.01, 0.01},
         {{0.9, 0, 0.1}}},
        {"a DoF at rest counts its own distance", {0, 0}, {{0.5, 0.3}}, {1, 0}, {0.01, 0.2}, {{0.5, 0.3}}},
        {"a DoF at rest within its threshold passes", {0, 0}, {{0.5, 0.1}}, {1, 0}, {0.01, 0.2}, {}},
        {"no intermediate positions", {0, 0}, {}, {1, 1}, {0.1, 0.1}, {}},
    };
    for (const Case& c : cases) {
        const Mirvek generator(c.current.size(), 0.001, 8);
        const InputParameter input = request(c.current, c.intermediate, c.target);
        EXPECT_EQ(generator.filter_intermediate_positions(input, c.thresholds), c.kept) << c.name;
        EXPECT_EQ(input.intermediate_positions, c.intermediate) << c.name;
    }
}

// The position lies exactly on the line, so any usable thresholds would drop it. A list that is
// too short, a negative value and NaN must each lead to nothing being dropped.
TEST(IntermediatePositionFilter, UnusableThresholdsKeepEveryPosition) {
    const Mirvek generator(2, 0.001, 8);
    const InputParameter input = request({0, 0}, {{0.5, 0.5}}, {1, 1});
    const Positions all {{0.5, 0.5}};
    EXPECT_EQ(generator.filter_intermediate_positions(input, {0.1}), all);
    EXPECT_EQ(generator.filter_intermediate_positions(input, {0.1, -1.0}), all);
    EXPECT_EQ(generator.filter_intermediate_positions(input, {0.1, NAN}), all);
}

// Random noisy paths: the kept positions are a subsequence of the request, and every dropped position lies
// within its thresholds of the straight stretch between the kept positions around it.
TEST(IntermediatePositionFilter, DroppedPositionsLieNearTheFilteredPath) {
    // The fixed seed gives the same paths on every run, so a reported trial number can be
    // reproduced.
    std::mt19937_64 engine(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t dofs = 1 + trial % 4;
        const std::size_t count = 1 + static_cast<std::size_t>(unit(engine) * 30);
        const Mirvek generator(dofs, 0.001, count);
        std::vector<double> thresholds(dofs);
        for (double& t : thresholds) {
            // Thresholds range from 0.001 to 0.1, below and above the noise of up to 0.01, so that
            // both keeping and dropping occur.
            t = std::pow(10.0, -3 + 2 * unit(engine));
        }
        // A few straight legs with small noise, and a joint at rest now and then.
        Positions path(count + 2, std::vector<double>(dofs));
        std::vector<double> direction(dofs);
        for (std::size_t i = 1; i < path.size(); ++i) {
            // The first step must pick a direction, as it is still all zeros; later steps turn
            // with a chance of one in five.
            if (i == 1 || unit(engine) < 0.2) {
                for (double& x : direction) {
                    x = unit(engine) < 0.2 ? 0.0 : unit(engine) * 0.2 - 0.1;
                }
            }
            for (std::size_t d = 0; d < dofs; ++d) {
                const double noise = (unit(engine) < 0.5) ? (unit(engine) - 0.5) * 0.02 : 0.0;
                path[i][d] = path[i - 1][d] + direction[d] + noise;
            }
        }
        // The ends of the path become the current and the target position, so index i in the path
        // is intermediate position i - 1.
        const InputParameter input = request(path.front(), Positions(path.begin() + 1, path.end() - 1), path.back());
        const Positions kept = generator.filter_intermediate_positions(input, thresholds);

        // Map the kept positions back to indices into the path (a subsequence, in order).
        std::vector<std::size_t> kept_index {0};
        std::size_t next = 1;
        for (const auto& position : kept) {
            // Searching forwards from the last match also enforces the order. If equal positions
            // follow one another the first is matched, which does no harm: its twin then has
            // distance 0 from the start of the next stretch.
            while (next <= count && path[next] != position) {
                ++next;
            }
            ASSERT_LE(next, count) << "trial " << trial << ": a kept position is not in the request";
            kept_index.push_back(next++);
        }
        // The target closes the last stretch, just as index 0, the current position, opens the
        // first.
        kept_index.push_back(count + 1);
        for (std::size_t s = 0; s + 1 < kept_index.size(); ++s) {
            // Visits the indices strictly between two kept ones, which are the dropped positions
            // of that stretch.
            for (std::size_t k = kept_index[s] + 1; k < kept_index[s + 1]; ++k) {
                EXPECT_LE(scaled_distance(path[kept_index[s]], path[kept_index[s + 1]], path[k], thresholds),
                          1.0 + 1e-9)
                    << "trial " << trial << " dropped position " << k;
            }
        }
    }
}
