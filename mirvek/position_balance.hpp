#pragma once

// Newton refinement of a free duration: the position a candidate covers, as a function of that duration,
// is evaluated with forward-mode derivatives so that every case gets the exact slope of its own balance.

#include <array>
#include <cmath>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek::detail {

struct Dual {
    double value;
    double slope;

    constexpr Dual(double value = 0.0, double slope = 0.0) : value(value), slope(slope) {}
};

inline Dual operator+(Dual x, Dual y) { return {x.value + y.value, x.slope + y.slope}; }
inline Dual operator-(Dual x, Dual y) { return {x.value - y.value, x.slope - y.slope}; }
inline Dual operator*(Dual x, Dual y) { return {x.value * y.value, x.slope * y.value + x.value * y.slope}; }
inline Dual operator/(Dual x, Dual y) {
    return {x.value / y.value, (x.slope * y.value - x.value * y.slope) / (y.value * y.value)};
}
inline Dual operator+(Dual x, double c) { return {x.value + c, x.slope}; }
inline Dual operator+(double c, Dual x) { return {x.value + c, x.slope}; }
inline Dual operator-(Dual x, double c) { return {x.value - c, x.slope}; }
inline Dual operator-(double c, Dual x) { return {c - x.value, -x.slope}; }
inline Dual operator-(Dual x) { return {-x.value, -x.slope}; }
inline Dual operator*(Dual x, double c) { return {x.value * c, x.slope * c}; }
inline Dual operator*(double c, Dual x) { return {x.value * c, x.slope * c}; }
inline Dual operator/(Dual x, double c) { return {x.value / c, x.slope / c}; }
inline Dual sqrt(Dual x) {
    const double root = std::sqrt(x.value);
    return {root, x.slope / (2 * root)};
}

//! Position covered by seven constant-jerk segments of the given pattern, from velocity v0 and
//! acceleration a0. With zero_acc3 the acceleration after segment 2 is taken as exactly zero, as the check
//! of a cruising candidate pins it: over a long cruise the rounding error of that acceleration would
//! otherwise move the root away from the profile that is checked.
template <class T>
T covered_distance(const std::array<T, 7>& t, ControlSigns signs, double j, double v0, double a0, bool zero_acc3) {
    const std::array<double, 7> uddu {1, 0, -1, 0, -1, 0, 1};
    const std::array<double, 7> udud {1, 0, -1, 0, 1, 0, -1};
    const auto& sign = (signs == ControlSigns::UDDU) ? uddu : udud;
    T p = t[0] * 0.0;
    T v = p + v0;
    T a = p + a0;
    for (std::size_t i = 0; i < 7; ++i) {
        const double jerk = j * sign[i];
        p = p + t[i] * (v + t[i] * (a * 0.5 + t[i] * (jerk / 6)));
        v = v + t[i] * (a + t[i] * (jerk / 2));
        a = a + t[i] * jerk;
        if (zero_acc3 && i == 2) {
            a = T {0.0};
        }
    }
    return p;
}

//! One Newton step x <- x - r(x)/r'(x) on the position balance r of a candidate whose durations are
//! given by durations(x).
template <class Durations>
double newton_step(double x, double pd, ControlSigns signs, double j, double v0, double a0, Durations durations,
                   bool zero_acc3 = false) {
    const Dual balance = covered_distance(durations(Dual {x, 1.0}), signs, j, v0, a0, zero_acc3) - pd;
    return x - balance.value / balance.slope;
}

//! The position balance itself, to decide whether another step is worth it.
template <class Durations>
double position_balance(double x, double pd, ControlSigns signs, double j, double v0, double a0, Durations durations,
                        bool zero_acc3 = false) {
    return covered_distance(durations(x), signs, j, v0, a0, zero_acc3) - pd;
}

//! A further Newton step when the position balance is still above 1e-9: for long durations the
//! cruise turns a small error of the root into a position error beyond the target tolerance.
template <class Durations>
double polish(double x, double pd, ControlSigns signs, double j, double v0, double a0, Durations durations,
              bool zero_acc3 = false) {
    if (std::abs(position_balance(x, pd, signs, j, v0, a0, durations, zero_acc3)) > 1e-9) {
        return newton_step(x, pd, signs, j, v0, a0, durations, zero_acc3);
    }
    return x;
}

}  // namespace orvalt::mirvek::detail
