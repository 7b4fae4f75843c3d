/*
 * Finds which stored boxes may overlap a query box by descending a binary tree of enclosing boxes.
 * Changes through store, resize and erase touch only the entries and some flags; the next find
 * pays for them, with a full build when the tree's membership or shape is stale and a refit when
 * only boxes moved. Many changes between two queries thus cost one update. Leaves refer to ranges
 * of order, which holds entry numbers, so the tree is valid only while entries keep their
 * positions.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fixed_box_index.hpp"
#include "fixed_objects.hpp"

namespace orvalt {

namespace {

//! Entries per leaf: a leaf's few boxes are compared at once, where more levels would cost more.
constexpr std::uint32_t leaf_entries = 4;

//! A tree deeper than this is never built: each split halves its entries.
constexpr std::size_t max_depth = 64;

}  // namespace

void FixedBoxIndex::resize(std::size_t size) {
    if (size != entries.size()) {
        entries.resize(size);
        built = false;
    }
}

void FixedBoxIndex::erase(const std::vector<std::size_t>& positions) {
    if (!positions.empty()) {
        erase_positions(entries, positions);
        // Entries behind a removed one shift down, so the numbers held in order and unbounded no
        // longer name the same boxes.
        built = false;
    }
}

void FixedBoxIndex::store(std::size_t j, const double* lower, const double* upper_with_margin, double margin) {
    Bounds bounds;
    for (int axis = 0; axis < 3; ++axis) {
        // The check compares the lower bound with the query's upper bound plus the margin, rounded
        // there: the grown bound here lies below it by more than either rounding can move it.
        const double slack = 8 * std::numeric_limits<double>::epsilon() * (std::abs(lower[axis]) + std::abs(margin));
        bounds.low[axis] = (lower[axis] - margin) - slack;
        bounds.high[axis] = upper_with_margin[axis];
    }
    Bounds& entry = entries[j];
    if (entry == bounds) {
        return;  // re-posed where it was, as every object is when one moves
    }
    const auto finite = [](const Bounds& b) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!std::isfinite(b.low[axis]) || !std::isfinite(b.high[axis])) {
                return false;
            }
        }
        return true;
    };
    // A box that turns finite, or stops being so, has to change between order and unbounded, which
    // a refit cannot do. Otherwise each changed box counts, repeated moves of one entry included:
    // with 100 entries the first 25 leave the tree to a refit and the 26th drops it.
    if (built && (finite(entry) != finite(bounds) || ++moved > entries.size() / 4)) {
        built = false;
    }
    refit_needed = true;
    entry = bounds;
}

void FixedBoxIndex::build() {
    nodes.clear();
    order.clear();
    unbounded.clear();
    for (std::uint32_t j = 0; j < entries.size(); ++j) {
        bool finite = true;
        for (int axis = 0; axis < 3; ++axis) {
            finite &= std::isfinite(entries[j].low[axis]) && std::isfinite(entries[j].high[axis]);
        }
        (finite ? order : unbounded).push_back(j);
    }
    nodes.reserve(2 * (order.size() / leaf_entries + 1));
    if (!order.empty()) {
        build_node(0, static_cast<std::uint32_t>(order.size()));
    }
    built = true;
    moved = 0;
    refit_needed = false;
}

// Covers the `count` items of order from `first` with a subtree and returns the index of its root.
// The node is appended before its children so that it precedes them, and is written through its
// index because the recursion may reallocate nodes.
std::uint32_t FixedBoxIndex::build_node(std::uint32_t first, std::uint32_t count) {
    const auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({});
    Bounds bounds {{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    std::array<double, 3> centre_low {HUGE_VAL, HUGE_VAL, HUGE_VAL}, centre_high {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // Twice the centre: leaving out the halving changes neither which centre is smaller nor which
    // axis spreads most.
    const auto centre = [&](std::uint32_t j, int axis) { return entries[j].low[axis] + entries[j].high[axis]; };
    for (std::uint32_t k = first; k < first + count; ++k) {
        const Bounds& entry = entries[order[k]];
        for (int axis = 0; axis < 3; ++axis) {
            bounds.low[axis] = std::min(bounds.low[axis], entry.low[axis]);
            bounds.high[axis] = std::max(bounds.high[axis], entry.high[axis]);
            centre_low[axis] = std::min(centre_low[axis], centre(order[k], axis));
            centre_high[axis] = std::max(centre_high[axis], centre(order[k], axis));
        }
    }
    nodes[index].bounds = bounds;
    if (count <= leaf_entries) {
        nodes[index].first_or_second = first;
        nodes[index].count = count;
        return index;
    }
    // Halves along the axis where the centres spread most.
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
        if (centre_high[a] - centre_low[a] > centre_high[axis] - centre_low[axis]) {
            axis = a;
        }
    }
    const std::uint32_t half = count / 2;
    // Only the side of the split matters, so a partial sort is enough. Splitting by count also
    // ends when all centres coincide: 9 entries give 4 and 5, and the 5 give 2 and 3.
    std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                     [&](std::uint32_t a, std::uint32_t b) { return centre(a, axis) < centre(b, axis); });
    // The first half has to be built first: find and refit take the node at n + 1 as the first
    // child.
    build_node(first, half);
    const std::uint32_t second = build_node(first + half, count - half);
    nodes[index].first_or_second = second;
    nodes[index].count = 0;
    return index;
}

void FixedBoxIndex::refit() {
    // Children follow their parent: from the last node back, every child is refitted before it.
    for (std::size_t n = nodes.size(); n-- > 0;) {
        Node& node = nodes[n];
        const auto merge = [&](const Bounds& other) {
            for (int axis = 0; axis < 3; ++axis) {
                node.bounds.low[axis] = std::min(node.bounds.low[axis], other.low[axis]);
                node.bounds.high[axis] = std::max(node.bounds.high[axis], other.high[axis]);
            }
        };
        if (node.count != 0) {
            node.bounds = entries[order[node.first_or_second]];
            for (std::uint32_t k = 1; k < node.count; ++k) {
                merge(entries[order[node.first_or_second + k]]);
            }
        } else {
            node.bounds = nodes[n + 1].bounds;
            merge(nodes[node.first_or_second].bounds);
        }
    }
    refit_needed = false;
}

void FixedBoxIndex::find(const double* low, const double* high, std::vector<std::uint32_t>& found) {
    if (!built) {
        build();
    } else if (refit_needed) {
        refit();
    }
    // Added before the test for an empty tree, so that they are answered even when no entry is
    // finite.
    found.insert(found.end(), unbounded.begin(), unbounded.end());
    if (nodes.empty()) {
        return;
    }
    // Touching boxes count as reaching. Because the test is negated, a NaN in the query makes its
    // comparisons false and prunes nothing.
    const auto reaches = [&](const Bounds& b) {
        return !(b.low[0] > high[0] || b.low[1] > high[1] || b.low[2] > high[2] || low[0] > b.high[0] ||
                 low[1] > b.high[1] || low[2] > b.high[2]);
    };
    std::array<std::uint32_t, max_depth> stack;
    std::size_t depth = 0;
    std::uint32_t n = 0;
    while (true) {
        const Node& node = nodes[n];
        if (reaches(node.bounds)) {
            if (node.count == 0) {
                // The second child waits while the walk goes down the first. At most one waits per
                // level, and halving a 32-bit count reaches a leaf in far fewer than max_depth
                // levels.
                stack[depth++] = node.first_or_second;
                n = n + 1;
                continue;
            }
            for (std::uint32_t k = node.first_or_second; k < node.first_or_second + node.count; ++k) {
                if (reaches(entries[order[k]])) {
                    found.push_back(order[k]);
                }
            }
        }
        if (depth == 0) {
            return;
        }
        n = stack[--depth];
    }
}

}  // namespace orvalt
