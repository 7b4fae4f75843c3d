#pragma once

#include <cstddef>
#include <limits>
#include <optional>

#include <orvalt/core/collision_detail.hpp>

namespace orvalt {

//! The order in which a check visits the samples of a trajectory or the points of an edge.
enum class SampleOrder {
    //! From the first to the last.
    InOrder,
    //! Spread over the whole path first, then each pass halfway between the samples of the passes
    //! before, the places of the latest hits of such checks first: a collision, which is rarely at
    //! the very start, is met after a few poses. Only how soon a hit is found depends on it.
    CoarseToFine,
};

//! One question about the robot as last posed, asked of Collision::check_state. The collision
//! world's own contact computation (enable_distance) is left as it is: the question carries its own.
struct StateQuery {
    //! Whether the collision library works out the contacts, with their signed distances, of the
    //! pairs it tests.
    bool contacts {false};
};

//! One question about a trajectory, asked of Collision::check. The collision world's own
//! `time_step` and contact computation are left as they are: the question carries its own, and
//! computes contacts exactly when it asks for distances.
struct TrajectoryQuery {
    //! Largest spacing of the samples of a profile, in seconds; for a sampled trajectory the
    //! largest spacing of the checks along the straight line between two of its samples.
    double time_step {0.01};
    SampleOrder order {SampleOrder::InOrder};
    //! The minimum-distance form: every pair of every sample visited is tested, and the colliding
    //! ones lower min_distance. Walked in order only.
    bool distance {false};
    //! With `distance`: the check ends at the first sample whose colliding pairs lower the
    //! distance to this value or below, for a caller that only asks whether it stays above it.
    std::optional<float> distance_above {};
};

//! The answer to a TrajectoryQuery or an EdgeQuery.
struct TrajectoryAnswer {
    bool collides {false};
    //! For a distance question: the smallest contribution of any colliding pair at the samples
    //! visited; the largest finite float when none collides.
    float min_distance {std::numeric_limits<float>::max()};
    //! Where along the path the answer was decided, as a fraction of its duration (of the edge):
    //! the first hit found, or for a distance question its deepest sample; -1 when free.
    double decided_at {-1.0};
    //! The two obstacles of the hit that decided it.
    CollisionDetail detail;
    //! How many times the robot was posed for a plain test.
    std::size_t tests {0};
};

//! A straight edge between two joint positions, split into `segments` equal parts: its end is
//! tested first, then the points between, in the order given. Its start is not tested.
struct EdgeQuery {
    std::size_t segments {1};
    SampleOrder order {SampleOrder::CoarseToFine};
    //! As StateQuery::contacts, for every point tested.
    bool contacts {false};
};

}  // namespace orvalt
