#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <orvalt/sampling/sampler.hpp>
#include <orvalt/sampling/tree.hpp>

namespace orvalt {

class Collision;
class Robot;

namespace sampling_based {

//! What an RRT* search tests its states against: a collision world and the robot posed in it.
struct CollisionAdapter {
    std::shared_ptr<Collision> collision;
    std::shared_ptr<Robot> robot;
};

//! An informed RRT* search for a collision-free path in joint space. Edges are straight lines,
//! their cost is their Euclidean length, and all geometry is single precision. Every collision
//! test poses the robot in the shared collision world, which is left posed at the last state
//! tested. A search runs on the caller's thread.
struct RRTStar {
    struct Result {
        //! From the start to the goal.
        std::vector<std::vector<float>> path;
        //! The sum of the Euclidean lengths of the path's segments.
        float cost;
    };

    std::size_t dofs;
    //! Not owned; the caller keeps the adapter alive during the search.
    CollisionAdapter* collision_adapter;
    //! Seed it from the caller's random generator to make the search reproducible.
    Sampler sampler;
    //! Largest distance of a new node from its nearest tree node.
    float eps_steering {1000.0f};
    //! Spacing of the collision tests along an edge.
    float eps_collision {3.33f};
    //! The most collision tests one edge may take. `solve` refuses a spacing that would need more on
    //! the longest edge possible, the diagonal of the box holding the sampled range, start and goal.
    static constexpr double max_tests_per_edge {1e6};
    //! Growth iterations allowed before the search gives up.
    std::size_t max_steps {16384};
    //! Informed refinement iterations after the goal is reached.
    std::size_t optimization_steps {512};

    //! The searched path, or none when growth used up max_steps or the goal was not reached.
    //! Start and goal hold dofs finite joint values. Throws OrvaltError (topic "sampling") for a
    //! spacing of the collision tests that would take more than max_tests_per_edge on one edge.
    std::optional<Result> solve(const std::vector<double>& start, const std::vector<double>& goal);
    //! Steers the sample towards its nearest node when it lies farther than eps_steering, then
    //! adds it under its cheapest valid neighbour and rewires the neighbours through it. True
    //! when a node was added.
    bool extend(Tree& tree, std::vector<float>& sample) const;
    //! Whether the straight edge is collision-free: its end point first, then the points i / n of
    //! the way for n = ⌊length / eps_collision⌋, coarse to fine (Collision::check_edge). The start
    //! of the edge is not tested.
    bool is_valid(const std::vector<float>& from, const std::vector<float>& to) const;
    //! The path from the root to the node, shortened by greedy shortcuts, and its length.
    Result get_result_from_tree(const Tree& tree, std::size_t index) const;
};

}  // namespace sampling_based
}  // namespace orvalt
