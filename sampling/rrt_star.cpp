/*
 * Searches for a short collision-free joint path with a single tree that grows from the start and
 * is rewired as it grows. solve tries the straight edge, then extends the tree with goal-biased
 * samples until a node lands on the goal, and spends its remaining steps on samples from the
 * sampler's ellipse to make that node cheaper. extend gives a new node its cheapest free parent
 * and moves neighbours below it where that lowers their cost. get_result_from_tree reads a path
 * from the tree and shortcuts the copy, leaving the tree as it is.
 */
#include <orvalt/sampling/rrt_star.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::sampling_based {

namespace {

// Serves both as the number of possible parents and as the number of nodes looked at for rewiring.
constexpr std::size_t rrt_neighbour_count = 5;

float rrt_distance(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0.0f;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const float diff = a[k] - b[k];
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

void rrt_check_size(const std::vector<float>& q, std::size_t dofs, const char* what) {
    if (q.size() != dofs) {
        throw OrvaltError("sampling", std::string("The search's ") + what + " has " + std::to_string(q.size()) +
                                          " entries, but the robot has " + std::to_string(dofs) + " joints.");
    }
}

// The test for finite values runs after the conversion, because a double such as 1e39 is finite
// but lies beyond the float range of about 3.4e38.
std::vector<float> rrt_narrow(const std::vector<double>& q, std::size_t dofs, const char* what) {
    if (q.size() != dofs) {
        throw OrvaltError("sampling", std::string("The search's ") + what + " (" + join(q, 4) + ") has " +
                                          std::to_string(q.size()) + " entries, but the robot has " +
                                          std::to_string(dofs) + " joints.");
    }
    std::vector<float> out(q.begin(), q.end());
    for (float value : out) {
        if (!std::isfinite(value)) {
            throw OrvaltError("sampling", std::string("The search's ") + what + " (" + join(q, 4) +
                                              ") is not finite in single precision.");
        }
    }
    return out;
}

// No edge reaches beyond the box of the samples, the start and the goal: its diagonal bounds
// the tests any one edge takes, and a spacing too fine for it would search for hours without a word.
void rrt_check_edge_tests(const RRTStar& search, const std::vector<double>& start, const std::vector<double>& goal) {
    const auto& lower = search.sampler.box_min;
    const auto& upper = search.sampler.box_max;
    double squared = 0.0;
    for (std::size_t k = 0; k < search.dofs; ++k) {
        double low = std::min(start[k], goal[k]);
        double high = std::max(start[k], goal[k]);
        // A joint that the box does not cover is bounded by the start and the goal alone.
        if (k < lower.size() && k < upper.size()) {
            low = std::min(low, lower[k]);
            high = std::max(high, upper[k]);
        }
        squared += (high - low) * (high - low);
    }
    // Spans of 6 and 8 give a diagonal of 10, which at a spacing of 0.5 means 20 tests.
    const double longest = std::sqrt(squared);
    const double tests = longest / static_cast<double>(search.eps_collision);
    // Written as a negation so that a NaN is refused too.
    if (!(tests <= RRTStar::max_tests_per_edge)) {
        throw OrvaltError("sampling", "The spacing of the search's collision tests (" +
                                          std::to_string(search.eps_collision) + ") would take " +
                                          std::to_string(tests) +
                                          " tests on an edge across the joint range of length " +
                                          std::to_string(longest) + ", more than the limit of " +
                                          std::to_string(static_cast<std::size_t>(RRTStar::max_tests_per_edge)) + ".");
    }
}

//! Whether node a lies on the path from the root to node b, b included.
bool rrt_is_ancestor(const Tree& tree, std::size_t a, std::size_t b) {
    // Ends at node 0, where the chains of parents lead. For a = 0 the answer is true whatever b
    // is.
    while (true) {
        if (b == a) {
            return true;
        }
        if (b == 0) {
            return false;
        }
        b = tree.cloud.nodes[b].parent;
    }
}

}  // namespace

// Empty when no node reaches the goal within max_steps. Unusable settings or positions throw
// before the search begins.
std::optional<RRTStar::Result> RRTStar::solve(const std::vector<double>& start, const std::vector<double>& goal) {
    if (!collision_adapter || !collision_adapter->collision || !collision_adapter->robot) {
        throw OrvaltError("sampling", "The search needs a collision world and a robot to test its states.");
    }
    const std::size_t robot_dofs = collision_adapter->robot->get_degrees_of_freedom();
    if (dofs == 0 || dofs != robot_dofs || dofs != sampler.dofs) {
        throw OrvaltError("sampling", "The search's degrees of freedom (" + std::to_string(dofs) +
                                          ") differ from the robot's (" + std::to_string(robot_dofs) +
                                          ") or the sampler's (" + std::to_string(sampler.dofs) + ").");
    }
    if (!(eps_collision > 0.0f) || !std::isfinite(eps_collision)) {
        throw OrvaltError("sampling", "The spacing of the search's collision tests (" + std::to_string(eps_collision) +
                                          ") is not a positive length.");
    }
    // An infinite steering length passes; extend then goes all the way to its samples.
    if (!(eps_steering > 0.0f)) {
        throw OrvaltError("sampling", "The search's steering length (" + std::to_string(eps_steering) +
                                          ") is not a positive length.");
    }
    const std::vector<float> s = rrt_narrow(start, dofs, "start");
    const std::vector<float> g = rrt_narrow(goal, dofs, "goal");
    // Set first, as it gives the box of the samples; it draws nothing.
    sampler.set_start_goal(s, g);
    rrt_check_edge_tests(*this, start, goal);

    if (is_valid(s, g)) {
        return Result {{s, g}, rrt_distance(s, g)};
    }

    Tree tree(dofs);
    // The root is node 0 with itself as parent and cost 0; the walks along parents stop at that
    // number.
    tree.add_node(s, 0, 0.0f);

    // The loop below looks at the limit only after an extension, so zero steps must be handled
    // before it. The straight edge has been tried even then.
    if (max_steps == 0) {
        return std::nullopt;
    }
    for (std::size_t i = 1;; ++i) {
        std::vector<float> x = sampler.sample_goal_biased(g);
        const bool added = extend(tree, x);
        // extend may have moved x, so this measures from the new node and not from the sample. The
        // bound of 1e-12 on the square is a distance of 1e-6.
        float squared = 0.0f;
        for (std::size_t k = 0; k < dofs; ++k) {
            squared += (x[k] - g[k]) * (x[k] - g[k]);
        }
        if (added && double(squared) < 1e-12) {
            break;
        }
        // Comes after the goal test, so the last step allowed can still succeed.
        if (i >= max_steps) {
            return std::nullopt;
        }
    }

    // extend does not tell the number of the node it added, so the node at the goal is looked up
    // by position.
    std::uint32_t nearest = 0;
    float nearest_distance = 0.0f;
    nanoflann::KNNResultSet<float, std::uint32_t, std::size_t> result_set(1);
    result_set.init(&nearest, &nearest_distance);
    tree.index.findNeighbors(result_set, g.data(), nanoflann::SearchParams());
    const std::size_t best = nearest;
    if (best == 0) {
        return std::nullopt;
    }

    // This is the length of the shortcut path, which can lie below the cost stored in the node.
    // The loop therefore lowers the bound only once the tree itself does better than that path.
    float best_cost = get_result_from_tree(tree, best).cost;
    sampler.set_max_cost(best_cost);
    for (std::size_t i = 0; i < optimization_steps; ++i) {
        std::vector<float> x = sampler.sample_ellipse();
        // The node keeps its number while the tree grows; its cost falls when extend rewires it or
        // a node above it.
        if (extend(tree, x) && tree.cloud.nodes[best].cost < best_cost) {
            best_cost = tree.cloud.nodes[best].cost;
            sampler.set_max_cost(best_cost);
        }
    }
    // Read again, because rewiring may have changed the parents along the way.
    return get_result_from_tree(tree, best);
}

// Adds one node at or towards x and writes the position it used back into x. When it returns false
// the tree is unchanged, though x may have been moved.
bool RRTStar::extend(Tree& tree, std::vector<float>& x) const {
    rrt_check_size(x, dofs, "sample");
    std::array<std::uint32_t, rrt_neighbour_count> found {};
    std::array<float, rrt_neighbour_count> squared_distances {};
    nanoflann::KNNResultSet<float, std::uint32_t, std::size_t> result_set(rrt_neighbour_count);
    result_set.init(found.data(), squared_distances.data());
    tree.index.findNeighbors(result_set, x.data(), nanoflann::SearchParams());
    // A small tree holds fewer nodes than asked for, and only the first count entries of found are
    // filled.
    const std::size_t count = result_set.size();
    if (count == 0) {
        return false;
    }

    auto& nodes = tree.cloud.nodes;
    // The result set is sorted by distance, so the first entry is the nearest.
    const std::size_t nearest = found[0];
    const float d = rrt_distance(x, nodes[nearest].position);
    if (d > eps_steering) {
        // With a steering length of 0.5 and d = 2 the scale is 0.25, and x ends a quarter of the
        // way from the node.
        const float scale = eps_steering / d;
        const auto& q = nodes[nearest].position;
        for (std::size_t k = 0; k < dofs; ++k) {
            x[k] = q[k] + (x[k] - q[k]) * scale;
        }
        // Rounding, or a start narrowed to float beyond a limit, may leave the step outside.
        sampler.clamp_to_limits(x);
    }
    // If this edge is blocked the sample is given up, without trying the other neighbours.
    if (!is_valid(nodes[nearest].position, x)) {
        return false;
    }

    std::array<std::pair<float, std::size_t>, rrt_neighbour_count> candidates {};
    for (std::size_t n = 0; n < count; ++n) {
        // The neighbours are those of the original sample, but the distances are taken to x as it
        // is after steering.
        candidates[n] = {nodes[found[n]].cost + rrt_distance(x, nodes[found[n]].position), found[n]};
    }
    // Pairs compare by cost first and by node number on a tie. In this order the first free edge
    // is the cheapest, and dearer ones need no test.
    std::sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(count));
    std::pair<float, std::size_t> parent {nodes[nearest].cost + rrt_distance(x, nodes[nearest].position), nearest};
    for (std::size_t n = 0; n < count; ++n) {
        // The edge from the nearest node has just passed.
        if (candidates[n].second == nearest || is_valid(nodes[candidates[n].second].position, x)) {
            parent = candidates[n];
            break;
        }
    }
    // nodes refers to the container and not to one of its elements, so it can still be used after
    // this addition.
    const std::size_t added = tree.add_node(x, parent.second, parent.first);

    // A neighbour of cost 3 at distance 0.5 from a new node of cost 1 can be reached for 1.5. It
    // is moved below the new node, and the change of −1.5 is passed on to its children.
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t j = found[n];
        const float cost = nodes[added].cost + rrt_distance(x, nodes[j].position);
        // Rounding in earlier cost changes must never hang a node below its own descendant.
        if (nodes[j].cost > cost && !rrt_is_ancestor(tree, j, added) && is_valid(nodes[j].position, x)) {
            // Needs the old parent, so it comes before the parent is overwritten. In the same way
            // the change of cost below is computed before the node's own cost is replaced.
            nodes[nodes[j].parent].children.remove(j);
            nodes[added].children.push_front(j);
            nodes[j].parent = added;
            tree.change_cost_of_children(j, cost - nodes[j].cost);
            nodes[j].cost = cost;
        }
    }
    return true;
}

bool RRTStar::is_valid(const std::vector<float>& from, const std::vector<float>& to) const {
    rrt_check_size(from, dofs, "edge start");
    rrt_check_size(to, dofs, "edge end");
    // A length of 2 at a spacing of 0.5 gives 4 segments, and a length up to the spacing, zero
    // included, gives one.
    const float d = rrt_distance(from, to);
    // Far beyond any count of tests that could finish; keeps the conversion defined.
    const auto segments = d <= eps_collision ? std::size_t {1} : std::size_t(std::min(d / eps_collision, 1e18f));
    // Coarse to fine: a blocked edge is most often blocked well inside it, which a few tests find.
    // The answer is that of the points in order.
    return !collision_adapter->collision
                ->check_edge(collision_adapter->robot, from, to, EdgeQuery {segments, SampleOrder::CoarseToFine})
                .collides;
}

// Index 0 gives a path of the start alone with cost 0.
RRTStar::Result RRTStar::get_result_from_tree(const Tree& tree, std::size_t index) const {
    const auto& nodes = tree.cloud.nodes;
    if (index >= nodes.size()) {
        throw OrvaltError("sampling", "The tree has no node " + std::to_string(index) + "; it holds " +
                                          std::to_string(nodes.size()) + ".");
    }
    std::vector<std::vector<float>> path;
    // Stops short of the root, which is its own parent and would repeat for ever; it is added once
    // after the loop.
    for (std::size_t i = index; i != 0; i = nodes[i].parent) {
        path.push_back(nodes[i].position);
    }
    path.push_back(nodes[0].position);
    std::reverse(path.begin(), path.end());

    // Greedy shortcuts: join every point, from the last down, to the earliest point it sees.
    for (auto e = std::ptrdiff_t(path.size()) - 1; e >= 0; --e) {
        // The smallest index that passes; the earlier ones are tried first.
        std::ptrdiff_t shortcut = -1;
        // Ends at e − 2, since the point just before e is joined to it already.
        for (std::ptrdiff_t g = 0; g <= e - 2; ++g) {
            if (is_valid(path[std::size_t(g)], path[std::size_t(e)])) {
                shortcut = g;
                break;
            }
        }
        if (shortcut >= 0) {
            path.erase(path.begin() + shortcut + 1, path.begin() + e);
            // The point has moved forward with the removal. With six points, e = 5 and shortcut =
            // 2, points 3 and 4 go, four points remain, and e becomes 3, where the same point now
            // is.
            e = std::min(e, std::ptrdiff_t(path.size()) - 1);
        }
    }

    // Added up anew, as the shortcuts make the path differ from the one whose cost the node holds.
    float cost = 0.0f;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        cost += rrt_distance(path[i], path[i + 1]);
    }
    return Result {std::move(path), cost};
}

}  // namespace orvalt::sampling_based
