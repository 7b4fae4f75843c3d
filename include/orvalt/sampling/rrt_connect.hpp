#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/sampling/rrt_star.hpp>

namespace orvalt::sampling_based {

//! A bidirectional tree search (RRT-Connect) for a collision-free path in joint space, for scenes
//! where a path must thread between many obstacles. One tree grows from the start and one from the
//! goal; each step extends one tree towards a uniform sample and then pulls the other tree towards
//! the new node until it is blocked or the trees meet. Every edge is tested at the collision
//! resolution, and the found path is shortened by shortcuts tested alike. Equal seeds give equal
//! paths. Every collision test poses the robot in the adapter's collision world, which is left
//! posed at the last state tested. A search runs on the caller's thread.
class RRTConnect {
public:
    //! Samples lie within the robot's position limits and, in every joint, within half a turn
    //! beyond the start and the goal of the search (which also bounds a continuous joint).
    RRTConnect(CollisionAdapter& adapter, std::uint32_t seed);

    //! Largest move of any joint between two collision tests along an edge.
    double resolution {0.02};
    //! The most collision tests one edge may take; a finer resolution is refused.
    static constexpr double max_tests_per_edge {1e6};
    //! Largest Euclidean length of one extension of a tree.
    double range {1.0};
    //! Extensions towards samples before the search gives up.
    std::size_t max_steps {20000};
    //! When set, the search gives up once this point in time has passed (checked between steps).
    //! Where it gives up then depends on how busy the machine is.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    //! When set, the search gives up once it has made this many collision tests (checked between
    //! steps, so one step may pass it): work rather than time, so a seeded search gives up at the
    //! same point however busy the machine is.
    std::optional<std::size_t> max_collision_tests;
    //! Attempts to join two random points of the path by a straight edge, after the greedy
    //! removal of the positions that the path can skip.
    std::size_t shortcut_steps {100};

    //! Points tested in the last search, shortcuts included.
    std::size_t collision_tests {0};

    //! A path from the start to the goal, both included, whose straight edges are all free at the
    //! resolution; none when the budget ran out. Start and goal must be free themselves, hold the
    //! robot's degrees of freedom and be finite; otherwise throws OrvaltError naming them.
    std::optional<std::vector<std::vector<double>>> solve(const std::vector<double>& start,
                                                          const std::vector<double>& goal);
    //! Whether the straight edge is free: its end first, then the points between, at most
    //! `resolution` apart in every joint, coarse to fine (Collision::check_edge). The start is not
    //! tested. Throws
    //! OrvaltError for positions of the wrong size or not finite, and for a resolution that would
    //! take more than max_tests_per_edge tests.
    bool is_valid(const std::vector<double>& from, const std::vector<double>& to);
    //! Shortens a free path in place: positions that the path can skip are removed, then random
    //! shortcuts between points on its edges are taken when free, then the removal is repeated.
    //! Throws OrvaltError for positions of the wrong size or not finite.
    void shorten(std::vector<std::vector<double>>& path);

private:
    CollisionAdapter& adapter;
    std::size_t dofs;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::mt19937 generator;
    std::vector<double> box_min;
    std::vector<double> box_max;
    //! Scratch for the pose of a state test, so that a test allocates nothing.
    std::vector<double> pose;

    //! Poses the robot the fraction t of the way along the edge, and counts the test.
    void pose_on_edge(const std::vector<double>& from, const std::vector<double>& to, double t);
    bool is_free(const std::vector<double>& from, const std::vector<double>& to, double t);
    bool edge_free(const std::vector<double>& from, const std::vector<double>& to);
    void remove_skippable(std::vector<std::vector<double>>& path);
    bool try_random_shortcut(std::vector<std::vector<double>>& path, std::vector<double>& a, std::vector<double>& b);
};

}  // namespace orvalt::sampling_based
