#pragma once

// Constants and small helpers that several of the generator's steps use.

#include <cfloat>
#include <limits>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek {

inline constexpr double eps = DBL_EPSILON;
inline constexpr double infinity = std::numeric_limits<double>::infinity();

//! A DoF that the generator does not move: it holds its state for no time and is extrapolated from it.
inline void set_standstill(Profile& profile, double p, double v, double a) {
    profile = Profile {};
    profile.p.fill(p);
    profile.v.fill(v);
    profile.a.fill(a);
    profile.pf = p;
    profile.vf = v;
    profile.af = a;
}

}  // namespace orvalt::mirvek
