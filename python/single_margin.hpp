#pragma once
// Safety margins given in Python, where every number is a double, and held by the library in
// single precision.

#include <cmath>
#include <limits>
#include <string>

#include <orvalt/core/exceptions.hpp>

#include "../core/obstacle_values.hpp"

namespace orvalt::python {

//! The margin in single precision. A finite one beyond that range would become infinite and be
//! refused under a value the caller never gave: it is refused here, naming the value given, as
//! the collision world refuses an infinite one. `of` names the obstacle (" of obstacle 'post'"),
//! empty for the environment's own margin. Anything else passes on to the library's checks.
inline float single_margin(double margin, const std::string& of = "") {
    if (std::isfinite(margin) && std::abs(margin) > double(std::numeric_limits<float>::max())) {
        throw OrvaltError("environment",
                          "The safety margin " + number_text(margin) + of + " is not a finite, non-negative distance.");
    }
    return static_cast<float>(margin);
}

inline std::string of_obstacle(const std::string& name) { return " of obstacle '" + name + "'"; }

}  // namespace orvalt::python
