#pragma once

#include <orvalt/core/cxx_standard.hpp>

namespace orvalt {

class Obstacle;

//! The pair found by the last failed collision test; the pointers are not owned.
struct CollisionDetail {
    //! The obstacle of the checked robot's link.
    const Obstacle* link_obstacle {nullptr};
    //! The fixed obstacle, or the link obstacle of the same or another arm.
    const Obstacle* other_obstacle {nullptr};
};

}  // namespace orvalt
