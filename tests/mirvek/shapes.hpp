#pragma once

// Candidate shapes built from random durations, for tests of the profile builders.

#include <array>
#include <random>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek::test_support {

// One set of limits as the builders receive them: direct, or mirrored for motion in the negative direction.
struct Limits {
    double vMax, vMin, aMax, aMin, j;

    Limits mirrored() const { return {vMin, vMax, aMin, aMax, -j}; }
};

// A candidate shape built from random durations: the state it starts in and the state it ends in.
struct Shape {
    std::array<double, 7> t {};
    ControlSigns signs {ControlSigns::UDDU};
    double jf {0.0};
    double v0 {0.0};
    double a0 {0.0};
    bool valid {true};
};

struct EndState {
    double p, v, a;
};

inline EndState integrate(const Shape& shape) {
    Profile profile;
    profile.a[0] = shape.a0;
    profile.v[0] = shape.v0;
    profile.t = shape.t;
    profile.j = (shape.signs == ControlSigns::UDDU)
                    ? std::array<double, 7> {shape.jf, 0, -shape.jf, 0, -shape.jf, 0, shape.jf}
                    : std::array<double, 7> {shape.jf, 0, -shape.jf, 0, shape.jf, 0, -shape.jf};
    for (std::size_t i = 0; i < 7; ++i) {
        profile.integrate_segment(i);
    }
    return {profile.p[7], profile.v[7], profile.a[7]};
}

//! Velocity gained over the first n segments of a shape from acceleration a0.
inline double velocity_gain(const Shape& shape, std::size_t n) {
    Shape partial = shape;
    partial.v0 = 0.0;
    for (std::size_t i = n; i < 7; ++i) {
        partial.t[i] = 0.0;
    }
    return integrate(partial).v;
}

class Random {
public:
    explicit Random(std::uint64_t seed) : engine(seed) {}
    double operator()(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    bool coin() { return std::bernoulli_distribution(0.5)(engine); }

private:
    std::mt19937_64 engine;
};

inline Limits random_limits(Random& random) {
    return {random(0.5, 3.0), -random(0.5, 3.0), random(0.5, 3.0), -random(0.5, 3.0), random(0.5, 3.0)};
}

}  // namespace orvalt::mirvek::test_support
