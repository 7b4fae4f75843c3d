#pragma once

// A bounding volume tree over the world boxes of the fixed objects, each grown by its margin, so
// that a state check among many fixed objects looks only at the few near the arm. It answers a
// superset of the objects whose boxes come near a query box; the caller keeps exactly those the
// plain box pre-test keeps, so that the set of pairs tested never depends on the index.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalt {

class FixedBoxIndex {
public:
    //! From this many fixed objects on, a check asks the tree; below, the sweep over all boxes
    //! costs as little as walking a tree (benchmarks/RESULTS.md).
    static constexpr std::size_t default_min_objects = 64;
    std::size_t min_objects {default_min_objects};

    //! Keeps the first `size` entries; new ones take a box before a query reads them.
    void resize(std::size_t size);
    //! Removes the entries at the positions, which ascend, keeping the order of the others.
    void erase(const std::vector<std::size_t>& positions);
    //! Takes entry j's box, its lower bounds less the margin and its upper bounds plus it.
    void store(std::size_t j, const double* lower, const double* upper_with_margin, double margin);

    //! Whether queries go through the tree at the current number of entries.
    bool used() const { return entries.size() >= min_objects; }
    //! Appends to `found` every entry whose grown box may reach the box from `low` to `high`, in no
    //! particular order: at least every one whose box does. Builds or refits the tree first when
    //! entries changed since the last query.
    void find(const double* low, const double* high, std::vector<std::uint32_t>& found);

private:
    struct Bounds {
        std::array<double, 3> low, high;
        bool operator==(const Bounds&) const = default;
    };
    //! An inner node's children follow it: the first right after it, the second at `second`. A
    //! leaf holds `count` entries of `order` from `first`.
    struct Node {
        Bounds bounds;
        std::uint32_t first_or_second;
        std::uint32_t count;  // 0 for an inner node
    };

    void build();
    std::uint32_t build_node(std::uint32_t first, std::uint32_t count);
    void refit();

    //! Per entry, its grown box, rounded outwards so that the tree never drops an entry that the
    //! exact comparison keeps.
    std::vector<Bounds> entries;
    std::vector<Node> nodes;
    //! The entries of the leaves, leaf by leaf; entries with a bound that is not finite stay out of
    //! the tree and are answered by every query.
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> unbounded;
    //! Whether the tree holds every entry (none added or removed since it was built), and how many
    //! entries moved since: the tree then only takes their new boxes, until so many moved that its
    //! shape no longer fits them.
    bool built {false};
    std::size_t moved {0};
    bool refit_needed {false};
};

}  // namespace orvalt
