/*
 * Works out up to two phases of constant jerk that bring a start state beyond its limits back
 * towards them, then moves the state through them. The two get_ methods choose the durations and
 * jerks, and apply uses them, so one of them has to run first. A violation of a lower limit reuses
 * the formulas for the upper one, with the limits swapped and the jerk negated.
 */
#include <algorithm>
#include <cmath>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek {

namespace {

// Padding that makes a brake reach an acceleration limit instead of merely approaching it, and stop short
// of a velocity target instead of overshooting it.
constexpr double brake_padding = 2.2e-14;

}  // namespace

void BrakeProfile::acceleration_brake(double v0, double a0, double vMax, double vMin, double aMax, double aMin,
                                      double jMax) {
    j[0] = -jMax;

    const double t_to_zero = a0 / jMax;
    const double v_at_zero = v0 + a0 * t_to_zero - jMax * t_to_zero * t_to_zero / 2;
    // Even with the acceleration taken down to zero the velocity would end beyond vMax, so
    // reaching aMax is not enough. The mirrored call has a negative jMax, which turns the
    // comparison round.
    if ((v_at_zero > vMax && jMax > 0) || (v_at_zero < vMax && jMax < 0)) {
        velocity_brake(v0, a0, vMax, vMin, aMax, aMin, jMax);
        return;
    }

    const double t_to_limit = (a0 - aMax) / jMax;
    const double v_at_limit = v0 + a0 * t_to_limit - jMax * t_to_limit * t_to_limit / 2;
    if ((v_at_limit < vMin && jMax > 0) || (v_at_limit > vMin && jMax < 0)) {
        // The velocity is still short of vMin, so aMax is held at zero jerk until vMin is reached,
        // or for less if the later ramp to zero would pass vMax.
        t[0] = t_to_limit + brake_padding;
        t[1] = std::max(
            0.0, std::min(-aMax / (2 * jMax) - (v_at_limit - vMax) / aMax - brake_padding, (vMin - v_at_limit) / aMax));
    } else {
        t[0] = t_to_limit + brake_padding;
    }
}

void BrakeProfile::velocity_brake(double v0, double a0, double vMax, double vMin, double /*aMax*/, double aMin,
                                  double jMax) {
    j[0] = -jMax;
    const double t_to_limit = (a0 - aMin) / jMax;
    // t1 is when the velocity falls to vMax; t2 is the latest end from which ramping the
    // acceleration back to zero still stops at vMin.
    const double t1 = std::sqrt(a0 * a0 + 2 * jMax * (v0 - vMax)) / std::abs(jMax) + a0 / jMax;
    const double t2 = std::sqrt(a0 * a0 / 2 + jMax * (v0 - vMin)) / std::abs(jMax) + a0 / jMax;
    const double t_brake = std::min(t1, t2);

    // With v0 = 3, a0 = 0, vMax = 1, vMin = -6, aMin = -1 and jMax = 1, t1 is 2 but aMin is
    // reached after 1. The velocity is then 2.5, and holding aMin for 1.5 brings it to 1.
    if (t_brake > t_to_limit) {
        t[0] = std::max(0.0, t_to_limit - brake_padding);
        const double v_at_limit = v0 + a0 * t_to_limit - jMax * t_to_limit * t_to_limit / 2;
        t[1] = std::max(0.0, std::min(aMin / (2 * jMax) - (v_at_limit - vMin) / aMin, (vMax - v_at_limit) / aMin));
    } else {
        t[0] = std::max(0.0, t_brake - brake_padding);
    }
}

void BrakeProfile::get_position_brake_trajectory(double v0, double a0, double vMax, double vMin, double aMax,
                                                 double aMin, double jMax) {
    // Cleared first, since a state within its limits takes no branch and must leave no phase for
    // apply.
    t = {0.0, 0.0};
    j = {0.0, 0.0};

    if (a0 > aMax) {
        acceleration_brake(v0, a0, vMax, vMin, aMax, aMin, jMax);
    } else if (a0 < aMin) {
        acceleration_brake(v0, a0, vMin, vMax, aMin, aMax, -jMax);
    } else if ((v0 > vMax && v0 - a0 * a0 / (2 * jMax) > vMin) || (a0 > 0 && v0 + a0 * a0 / (2 * jMax) > vMax)) {
        velocity_brake(v0, a0, vMax, vMin, aMax, aMin, jMax);
    } else if ((v0 < vMin && v0 + a0 * a0 / (2 * jMax) < vMax) || (a0 < 0 && v0 - a0 * a0 / (2 * jMax) < vMin)) {
        velocity_brake(v0, a0, vMin, vMax, aMin, aMax, -jMax);
    }
}

void BrakeProfile::get_velocity_brake_trajectory(double a0, double aMax, double aMin, double jMax) {
    t = {0.0, 0.0};
    j = {0.0, 0.0};

    if (a0 > aMax) {
        j[0] = -jMax;
        t[0] = (a0 - aMax) / jMax + brake_padding;
    } else if (a0 < aMin) {
        j[0] = jMax;
        t[0] = (aMin - a0) / jMax + brake_padding;
    }
}

void BrakeProfile::apply(double& p0, double& v0, double& a0) {
    if (t[0] <= 0 && t[1] <= 0) {
        duration = 0.0;
        return;
    }

    auto advance = [&](std::size_t i) {
        const double dt = t[i];
        const double jerk = j[i];
        // Position, then velocity, then acceleration: each update needs the old values of those
        // after it.
        p0 += dt * (v0 + dt * (a0 / 2 + jerk * dt / 6));
        v0 += dt * (a0 + jerk * dt / 2);
        a0 += jerk * dt;
    };

    duration = t[0];
    a[0] = a0;
    v[0] = v0;
    p[0] = p0;
    advance(0);

    if (t[1] > 0) {
        a[1] = a0;
        v[1] = v0;
        p[1] = p0;
        duration = t[0] + t[1];
        advance(1);
    }
}

}  // namespace orvalt::mirvek
