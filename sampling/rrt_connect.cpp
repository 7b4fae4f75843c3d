/*
 * Plans a collision-free joint path by growing one tree from the start and one from the goal until
 * they meet. solve first tries the straight edge; after that each step extends one tree towards a
 * random sample and pulls the other towards the new node, with the roles swapped from step to
 * step. The two branches that meet are joined into one path, which shorten then reduces. Edges are
 * tested through edge_free, whose tests count towards the budget that solve resets at its start.
 */
#include <orvalt/sampling/rrt_connect.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include <nanoflann.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::sampling_based {

namespace {

//! The nodes of one tree as the KD-tree's data set, positions stored one after the other.
struct ConnectCloud {
    std::size_t dofs;
    std::vector<double> positions;
    std::vector<std::uint32_t> parents;

    // There is one parent per node, so this is the node count, and a node's coordinates must be
    // stored by the time the index learns of it.
    std::size_t kdtree_get_point_count() const { return parents.size(); }
    // With 3 joints, node 2 has its values at 6, 7 and 8, so dimension 1 of it is read from 2 · 3
    // + 1 = 7.
    double kdtree_get_pt(std::uint32_t index, std::size_t dimension) const {
        return positions[std::size_t(index) * dofs + dimension];
    }
    // The answer false tells nanoflann to work out the bounding box from the points itself.
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        return false;
    }
};

using ConnectIndex = nanoflann::KDTreeSingleIndexDynamicAdaptor<nanoflann::L2_Simple_Adaptor<double, ConnectCloud>,
                                                                ConnectCloud, -1, std::uint32_t>;

//! One of the two trees: nodes are only added, node 0 is the root and its own parent.
class ConnectTree {
public:
    // The index keeps a reference to the cloud, so the cloud must be declared, and thereby
    // constructed, before it.
    explicit ConnectTree(std::size_t dofs) : cloud {dofs, {}, {}}, index(int(dofs), cloud) {
        cloud.positions.reserve(dofs * 1024);
        cloud.parents.reserve(1024);
    }
    // A copied index would still refer to the cloud of the tree it was copied from.
    ConnectTree(const ConnectTree&) = delete;
    ConnectTree& operator=(const ConnectTree&) = delete;

    // The position must have dofs entries, or the values of later nodes would be read from shifted
    // places. Returns the number of the new node; the first node gets 0, which is why a root is
    // added with parent 0.
    std::uint32_t add(const std::vector<double>& position, std::uint32_t parent) {
        const auto added = std::uint32_t(cloud.parents.size());
        cloud.positions.insert(cloud.positions.end(), position.begin(), position.end());
        cloud.parents.push_back(parent);
        // The range includes both its ends, so this adds one point. The index reads its
        // coordinates from the cloud, which is why the arrays are filled first.
        index.addPoints(added, added);
        return added;
    }

    // Needs a tree with at least its root. The comparison uses squared distances, which rank the
    // nodes in the same order as the distances themselves.
    std::uint32_t nearest(const std::vector<double>& position) const {
        std::uint32_t found = 0;
        double squared = 0.0;
        nanoflann::KNNResultSet<double, std::uint32_t, std::size_t> result(1);
        result.init(&found, &squared);
        index.findNeighbors(result, position.data(), nanoflann::SearchParams());
        return found;
    }

    std::uint32_t parent(std::uint32_t node) const { return cloud.parents[node]; }

    // Copies the values out, so that the caller's vector stays valid when a later add moves the
    // array.
    void copy(std::uint32_t node, std::vector<double>& out) const {
        const auto first = cloud.positions.begin() + std::ptrdiff_t(std::size_t(node) * cloud.dofs);
        out.assign(first, first + std::ptrdiff_t(cloud.dofs));
    }

    //! The positions from the node up to the root, both included.
    void append_branch(std::uint32_t node, std::vector<std::vector<double>>& path) const {
        while (true) {
            path.emplace_back();
            copy(node, path.back());
            // The walk ends here because a parent is added before its children, so node numbers
            // fall on the way to the root.
            if (node == 0) {
                return;
            }
            node = cloud.parents[node];
        }
    }

private:
    ConnectCloud cloud;
    ConnectIndex index;
};

double connect_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        sum += (a[k] - b[k]) * (a[k] - b[k]);
    }
    return std::sqrt(sum);
}

// The bound i + 1 < size keeps an empty path from wrapping around; a path of no or one position
// has length 0.
double connect_path_length(const std::vector<std::vector<double>>& path) {
    double length = 0.0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        length += connect_distance(path[i], path[i + 1]);
    }
    return length;
}

//! out := a + (b − a) · t
void connect_interpolate(const std::vector<double>& a, const std::vector<double>& b, double t,
                         std::vector<double>& out) {
    out.resize(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        out[k] = a[k] + (b[k] - a[k]) * t;
    }
}

// A NaN has to be stopped here: std::max in edge_free would pass over a NaN difference and take
// the edge for a shorter one.
void connect_check_end(const std::vector<double>& q, std::size_t dofs, const char* what) {
    if (q.size() != dofs) {
        throw OrvaltError("sampling", std::string("The tree search's ") + what + " (" + join(q, 4) + ") has " +
                                          std::to_string(q.size()) + " entries, but the robot has " +
                                          std::to_string(dofs) + " joints.");
    }
    for (const double value : q) {
        if (!std::isfinite(value)) {
            throw OrvaltError("sampling",
                              std::string("The tree search's ") + what + " (" + join(q, 4) + ") is not finite.");
        }
    }
}

}  // namespace

// The seed fixes the sequence of samples. The generator is not reset by solve, so a second call on
// the same object goes on from where the first one stopped.
RRTConnect::RRTConnect(CollisionAdapter& adapter, std::uint32_t seed) : adapter(adapter), generator(seed) {
    if (!adapter.collision || !adapter.robot) {
        throw OrvaltError("sampling", "The tree search needs a collision world and a robot to test its states.");
    }
    dofs = adapter.robot->get_degrees_of_freedom();
    min_position = adapter.robot->get_min_position();
    max_position = adapter.robot->get_max_position();
    // solve reads both limits by joint number up to dofs without looking at their sizes again.
    if (dofs == 0 || min_position.size() != dofs || max_position.size() != dofs) {
        throw OrvaltError("sampling", "The tree search's robot has " + std::to_string(dofs) + " joints but " +
                                          std::to_string(min_position.size()) + " and " +
                                          std::to_string(max_position.size()) + " position limits.");
    }
    pose.reserve(dofs);
}

// pose is a buffer shared by these calls and overwritten by each. The test is counted here,
// although is_free makes it after this returns.
void RRTConnect::pose_on_edge(const std::vector<double>& from, const std::vector<double>& to, double t) {
    connect_interpolate(from, to, t, pose);
    ++collision_tests;
    adapter.collision->update_joint_position(adapter.robot, pose);
}

// t = 0 tests from and t = 1 tests to; solve passes one position twice with t = 0 to test that
// position alone.
bool RRTConnect::is_free(const std::vector<double>& from, const std::vector<double>& to, double t) {
    pose_on_edge(from, to, t);
    return !adapter.collision->check_state(adapter.robot, StateQuery {});
}

bool RRTConnect::is_valid(const std::vector<double>& from, const std::vector<double>& to) {
    connect_check_end(from, dofs, "edge start");
    connect_check_end(to, dofs, "edge end");
    return edge_free(from, to);
}

// The number of tests follows from the joint that moves farthest, not from the length of the edge.
// Differences of 0.5 and 0.25 at a resolution of 0.125 give 0.5 / 0.125 = 4 segments. Sizes are
// not checked here, so callers pass positions with dofs entries.
bool RRTConnect::edge_free(const std::vector<double>& from, const std::vector<double>& to) {
    double largest = 0.0;
    for (std::size_t k = 0; k < dofs; ++k) {
        largest = std::max(largest, std::abs(to[k] - from[k]));
    }
    const double tests = std::ceil(largest / resolution);
    // The negated form also refuses a NaN, and it comes before the conversion to an integer, which
    // would be undefined for a value too large.
    if (!(tests <= max_tests_per_edge)) {
        throw OrvaltError("sampling", "The tree search's collision resolution (" + std::to_string(resolution) +
                                          ") would take " + std::to_string(tests) + " tests on an edge of " +
                                          std::to_string(largest) + ", more than the limit of " +
                                          std::to_string(std::uint64_t(max_tests_per_edge)) + ".");
    }
    // Points i / n, i = 1 … n − 1, coarse to fine: a collision in the middle of an edge is found
    // after a few tests.
    const auto found = adapter.collision->check_edge(
        adapter.robot, from, to, EdgeQuery {std::max<std::size_t>(std::size_t(tests), 1), SampleOrder::CoarseToFine});
    // Adds the number of tests that the check reports, not the number planned.
    collision_tests += found.tests;
    return !found.collides;
}

// Returns a path that begins with the start and ends with the goal. It is empty when an end
// collides or when the steps, the time or the tests run out; unusable positions or settings throw
// instead.
std::optional<std::vector<std::vector<double>>> RRTConnect::solve(const std::vector<double>& start,
                                                                  const std::vector<double>& goal) {
    connect_check_end(start, dofs, "start");
    connect_check_end(goal, dofs, "goal");
    // The negated comparison refuses NaN together with zero and negative values, and isfinite
    // refuses infinity.
    if (!(resolution > 0.0) || !std::isfinite(resolution)) {
        throw OrvaltError("sampling", "The tree search's collision resolution (" + std::to_string(resolution) +
                                          ") is not a positive length.");
    }
    if (!(range > 0.0) || !std::isfinite(range)) {
        throw OrvaltError("sampling", "The tree search's extension length (" + std::to_string(range) +
                                          ") is not a positive length.");
    }
    // Comes before the first test, so that the budget counts for one call only.
    collision_tests = 0;
    // A colliding end cannot be joined to anything.
    if (!is_free(start, start, 0.0) || !is_free(goal, goal, 0.0)) {
        return std::nullopt;
    }
    // This way out draws nothing from the generator and needs no shortening.
    if (edge_free(start, goal)) {
        return std::vector<std::vector<double>> {start, goal};
    }

    // Samples stay within half a turn beyond the start and the goal: a joint that turns farther
    // only comes back, and a wide joint range sampled whole leaves most samples where no path
    // between the two goes.
    box_min = min_position;
    box_max = max_position;
    for (std::size_t k = 0; k < dofs; ++k) {
        const double low = std::min(start[k], goal[k]);
        const double high = std::max(start[k], goal[k]);
        // With start 0 and goal 1, limits of ±10 give a box from about −3.14 to 4.14, while limits
        // of ±2 stay as they are. A limit that is not finite gives way to the half-turn bound, as
        // no sample could be drawn from an endless box.
        box_min[k] = std::isfinite(box_min[k]) ? std::max(box_min[k], low - std::numbers::pi) : low - std::numbers::pi;
        box_max[k] =
            std::isfinite(box_max[k]) ? std::min(box_max[k], high + std::numbers::pi) : high + std::numbers::pi;
    }

    ConnectTree from_start(dofs);
    ConnectTree from_goal(dofs);
    // The roots go in first: append_branch stops at node 0, and nearest needs a node to find.
    from_start.add(start, 0);
    from_goal.add(goal, 0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> sample(dofs);
    std::vector<double> near(dofs);
    std::vector<double> step(dofs);
    std::vector<double> target(dofs);

    // Moves `step` from `near` towards `to`, at most `range` far; true when it reaches `to`.
    const auto steer = [&](const std::vector<double>& to) {
        const double d = connect_distance(near, to);
        // Also catches d = 0 before the division below, since range is positive. The copy makes
        // step equal to the target exactly, so both trees hold the same joining position.
        if (d <= range) {
            step = to;
            return true;
        }
        // With range 0.5 and a distance of 2, t is 0.25 and step lies a quarter of the way along.
        connect_interpolate(near, to, range / d, step);
        return false;
    };

    for (std::size_t i = 0; i < max_steps; ++i) {
        // Both limits are looked at only between steps; a pull of the other tree and the final
        // shortening run to their end.
        if (deadline && std::chrono::steady_clock::now() > *deadline) {
            break;
        }
        if (max_collision_tests && collision_tests >= *max_collision_tests) {
            break;
        }
        const bool grow_start = i % 2 == 0;
        ConnectTree& grown = grow_start ? from_start : from_goal;
        ConnectTree& other = grow_start ? from_goal : from_start;
        for (std::size_t k = 0; k < dofs; ++k) {
            sample[k] = box_min[k] + unit(generator) * (box_max[k] - box_min[k]);
        }
        std::uint32_t node = grown.nearest(sample);
        grown.copy(node, near);
        // Whether the sample was reached does not matter here, as step becomes the new node either
        // way.
        steer(sample);
        if (!edge_free(near, step)) {
            continue;
        }
        const std::uint32_t added = grown.add(step, node);
        // A copy is needed, because steer overwrites step while the other tree is pulled towards
        // this position.
        target = step;

        // Pull the other tree towards the new node, step by step, until blocked or joined.
        node = other.nearest(target);
        while (true) {
            // steer starts from near, so near must follow the node that was added last.
            other.copy(node, near);
            const bool reached = steer(target);
            if (!edge_free(near, step)) {
                // The nodes added on the way stay in the tree, and later steps can grow from them.
                break;
            }
            node = other.add(step, node);
            if (!reached) {
                // Not there yet: the distance left is smaller by about range, so the rounds come
                // to an end.
                continue;
            }
            // Both trees hold the joining position: the start's branch to it, then the goal's from it.
            const std::uint32_t in_start = grow_start ? added : node;
            const std::uint32_t in_goal = grow_start ? node : added;
            std::vector<std::vector<double>> path;
            from_start.append_branch(in_start, path);
            // The branch runs from the joining position to the start, so it is turned round. The
            // goal's branch already runs the right way.
            std::reverse(path.begin(), path.end());
            if (in_goal != 0) {
                // Begins at the parent because the joining position is in the path already: S, A,
                // J from the start and J, B, G from the goal become S, A, J, B, G.
                from_goal.append_branch(from_goal.parent(in_goal), path);
            }
            shorten(path);
            return path;
        }
    }
    return std::nullopt;
}

// Neighbours are joined already, so j stops at i + 2. With five positions and i = 0 it tries 4, 3
// and 2; if 3 is the first to pass, positions 1 and 2 go and 0, 3, 4 remain. The first and last
// positions are kept.
void RRTConnect::remove_skippable(std::vector<std::vector<double>>& path) {
    for (std::size_t i = 0; i + 2 < path.size(); ++i) {
        // The farthest position seen from i, tried from the goal's end.
        for (std::size_t j = path.size() - 1; j >= i + 2; --j) {
            if (edge_free(path[i], path[j])) {
                path.erase(path.begin() + std::ptrdiff_t(i + 1), path.begin() + std::ptrdiff_t(j));
                break;
            }
        }
    }
}

// Picks two random points along the path and joins them directly if that is shorter and free.
// Returns whether the path changed; a and b are the caller's buffers, reused between attempts.
bool RRTConnect::try_random_shortcut(std::vector<std::vector<double>>& path, std::vector<double>& a,
                                     std::vector<double>& b) {
    const double length = connect_path_length(path);
    std::uniform_real_distribution<double> along(0.0, length);
    double s0 = along(generator);
    double s1 = along(generator);
    if (s1 < s0) {
        std::swap(s0, s1);
    }
    // Segment i0 holds s0 at fraction t0, segment i1 holds s1 at fraction t1.
    std::size_t i0 = 0, i1 = 0;
    double t0 = 0.0, t1 = 0.0, passed = 0.0;
    bool found0 = false;
    // With segments of length 1, 2 and 1, s0 = 0.5 and s1 = 2 give i0 = 0 with t0 = 0.5, and i1 =
    // 1 with t1 = (2 − 1) / 2 = 0.5.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const double segment = connect_distance(path[i], path[i + 1]);
        if (!found0 && s0 <= passed + segment) {
            i0 = i;
            t0 = segment > 0.0 ? (s0 - passed) / segment : 0.0;
            found0 = true;
        }
        // The last segment takes s1 even if rounding puts it past the end, and t1 is then capped
        // at 1.
        if (s1 <= passed + segment || i + 2 == path.size()) {
            i1 = i;
            t1 = segment > 0.0 ? std::min(1.0, (s1 - passed) / segment) : 1.0;
            break;
        }
        passed += segment;
    }
    // Two points on the same segment are joined by a straight line already.
    if (!found0 || i0 == i1) {
        return false;
    }
    connect_interpolate(path[i0], path[i0 + 1], t0, a);
    connect_interpolate(path[i1], path[i1 + 1], t1, b);
    // Only a real shortening is worth an edge: the way along the path against the straight one.
    double along_path =
        (1.0 - t0) * connect_distance(path[i0], path[i0 + 1]) + t1 * connect_distance(path[i1], path[i1 + 1]);
    for (std::size_t i = i0 + 1; i < i1; ++i) {
        along_path += connect_distance(path[i], path[i + 1]);
    }
    // The relative margin turns away gains that are mere rounding. It comes before edge_free
    // because it needs no collision test.
    if (connect_distance(a, b) >= along_path * (1.0 - 1e-6)) {
        return false;
    }
    if (!edge_free(a, b)) {
        return false;
    }
    // The path now runs … path[i0], a, b, path[i1 + 1] …; a and b replace positions i0 + 1 … i1.
    path.erase(path.begin() + std::ptrdiff_t(i0 + 1), path.begin() + std::ptrdiff_t(i1 + 1));
    // With i0 = 0 and i1 = 1, the path P0, P1, P2 becomes P0, a, b, P2: shorter in length, yet one
    // position longer.
    path.insert(path.begin() + std::ptrdiff_t(i0 + 1), {a, b});
    return true;
}

// The random shortcuts put in new positions that may be skippable in turn, hence the second
// removal at the end. The first one leaves them fewer segments to work on.
void RRTConnect::shorten(std::vector<std::vector<double>>& path) {
    for (const auto& position : path) {
        connect_check_end(position, dofs, "path position");
    }
    remove_skippable(path);
    std::vector<double> a(dofs), b(dofs);
    // Failed attempts count as well, and a path of two positions cannot get shorter.
    for (std::size_t i = 0; i < shortcut_steps && path.size() > 2; ++i) {
        try_random_shortcut(path, a, b);
    }
    remove_skippable(path);
}

}  // namespace orvalt::sampling_based
