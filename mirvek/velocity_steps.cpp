/*
 * Solves the velocity interface, where a DoF must reach a target velocity and acceleration and its
 * position is free. The first solver collects minimum-time profiles and turns them into a block of
 * possible durations; the second fits a profile to a given duration. Both write closed-form
 * segment times into a profile and leave it to check_velocity to decide whether they are valid.
 * Downward motion uses the same formulas with the acceleration limits swapped and the jerk
 * negated.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/steps.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

VelocityStep1::VelocityStep1(double v0, double a0, double vf, double af, double aMax, double aMin, double jMax)
    : a0(a0), af(af), aMax(aMax), aMin(aMin), jMax(jMax), vd(vf - v0) {
    for (auto& profile : valid_profiles) {
        profile.brake.duration = 0.0;
    }
}

// Returns false both for a duplicate and for a full store, but only the latter sets overflowed.
// Equal means the same direction and a total time within a relative 1e-12, which is 1e-11 for a
// profile of 10 s.
bool VelocityStep1::accept(const Profile& profile) {
    // Two shapes coincide where a boundary value sits on a limit; the copy carries no information.
    for (std::size_t i = 0; i < valid_profile_count; ++i) {
        const Profile& stored = valid_profiles[i];
        if (stored.direction == profile.direction
            && std::abs(stored.t_sum[6] - profile.t_sum[6]) < 1e-12 * std::max(1.0, profile.t_sum[6])) {
            return false;
        }
    }
    if (valid_profile_count >= slot_count) {
        overflowed = true;
        return false;
    }
    valid_profiles[valid_profile_count++] = profile;
    return true;
}

bool VelocityStep1::get_profile(const Profile& input, Block& block) {
    Profile work = input;
    valid_profile_count = 0;
    overflowed = false;

    // With a target acceleration of zero the search ends at the first valid profile, trying the
    // direction of the velocity change first. Otherwise both directions and both shapes are tried,
    // because further valid profiles mark out the blocked intervals.
    if (std::abs(af) < eps) {
        const bool primary = vd >= 0;
        for (bool direct : {primary, !primary}) {
            const double upper = direct ? aMax : aMin;
            const double lower = direct ? aMin : aMax;
            const double j = direct ? jMax : -jMax;
            time_none(work, upper, lower, j, true);
            if (valid_profile_count > 0) {
                break;
            }
            time_acc0(work, upper, lower, j, true);
            if (valid_profile_count > 0) {
                break;
            }
        }
    } else {
        time_none(work, aMax, aMin, jMax, false);
        time_none(work, aMin, aMax, -jMax, false);
        time_acc0(work, aMax, aMin, jMax, false);
        time_acc0(work, aMin, aMax, -jMax, false);
    }

    if (overflowed) {
        // A fourth minimum-time profile would leave the blocked intervals incomplete.
        return false;
    }
    return Block::calculate_block(block, valid_profiles, valid_profile_count);
}

// Ramps the acceleration to a peak below the limit and back to af, with no hold.
void VelocityStep1::time_none(Profile& profile, double aMax, double aMin, double j, bool stop_at_first) {
    // The peak is h or -h, and both are tried. For a0 = af = 0, vd = 1 and j = 1, h is 1: the
    // first attempt has times of -1, the second rises for 1 and falls for 1, which gains a
    // velocity of 1. A negative radicand makes the times not a number.
    const double h = std::sqrt(j * vd + (a0 * a0 + af * af) / 2);

    profile.set_durations(-(a0 + h) / j, 0, -(af + h) / j, 0, 0, 0, 0);
    if (profile.check_velocity(ControlSigns::UDDU, ReachedLimits::NONE, j, aMax, aMin)) {
        accept(profile);
        if (stop_at_first) {
            return;
        }
    }

    profile.set_durations((h - a0) / j, 0, (h - af) / j, 0, 0, 0, 0);
    if (profile.check_velocity(ControlSigns::UDDU, ReachedLimits::NONE, j, aMax, aMin)) {
        accept(profile);
    }
}

void VelocityStep1::time_acc0(Profile& profile, double aMax, double aMin, double j, bool stop_at_first) {
    // The acceleration reaches its limit and holds it for whatever velocity the two ramps leave
    // over. For a0 = af = 0, vd = 8, j = 1 and aMax = 2 the segments last 2, 2 and 2, gaining 2, 4
    // and 2.
    profile.set_durations((aMax - a0) / j, (a0 * a0 + af * af - 2 * aMax * aMax + 2 * j * vd) / (2 * aMax * j),
                          (aMax - af) / j, 0, 0, 0, 0);
    if (profile.check_velocity(ControlSigns::UDDU, ReachedLimits::ACC0, j, aMax, aMin)) {
        accept(profile);
        if (stop_at_first) {
            return;
        }
    }

    // Here the last ramp continues in the direction of the first, from aMax on to af, so its time
    // is nonnegative only if af lies at or beyond aMax in that direction.
    profile.set_durations((aMax - a0) / j, (2 * j * vd + a0 * a0 - af * af) / (2 * aMax * j), 0, 0, (af - aMax) / j, 0,
                          0);
    if (profile.check_velocity(ControlSigns::UDUD, ReachedLimits::ACC0, j, aMax, aMin)) {
        accept(profile);
    }
}

VelocityStep2::VelocityStep2(double tf, double v0, double a0, double vf, double af, double aMax, double aMin,
                             double jMax)
    : a0(a0), tf(tf), af(af), aMax(aMax), aMin(aMin), jMax(jMax), vd(vf - v0) {}

// Tries the direction of the velocity change first and returns at the first valid shape. When it
// returns false, the durations of the last attempt remain in the profile.
bool VelocityStep2::get_profile(Profile& profile) {
    const bool up = vd > 0;
    for (bool direct : {up, !up}) {
        const double upper = direct ? aMax : aMin;
        const double lower = direct ? aMin : aMax;
        const double j = direct ? jMax : -jMax;
        if (time_acc0(profile, upper, lower, j) || time_none(profile, upper, lower, j)) {
            return true;
        }
    }
    return false;
}

bool VelocityStep2::time_acc0(Profile& profile, double aMax, double aMin, double j) {
    const double jj = j * j;
    {
        // t1 = sqrt(Q) with Q = tf^2 + d. For long durations tf - t1 is a small difference of large numbers
        // whose rounding error, multiplied by the jerk and the duration, would miss the target velocity; it
        // is written as -d / (tf + t1) instead, and t2 = tf - t0 - t1 accordingly.
        const double d = (2 * a0 * af - a0 * a0 - af * af + 2 * j * ((a0 + af) * tf - 2 * vd)) / jj;
        // For a0 = af = 0, vd = 1, j = 1 and tf = 2.5, d is -4, the hold t1 is 1.5 and rest is 1,
        // split into two ramps of 0.5. The held acceleration of 0.5 follows from the duration and
        // need not be the limit.
        const double t1 = std::sqrt(tf * tf + d);
        const double rest = -d / (tf + t1);
        const double t0 = (af - a0) / (2 * j) + rest / 2;
        const double t2 = rest / 2 - (af - a0) / (2 * j);
        profile.set_durations(t0, t1, t2, 0, 0, 0, 0);
        if (profile.check_velocity(ControlSigns::UDDU, ReachedLimits::ACC0, j, aMax, aMin)) {
            return true;
        }
    }
    {
        // Two ramps in the same direction with a hold between them. For a0 = 0, af = 1, vd = 1.5,
        // j = 1 and tf = 3, S is 2 and the times are 0.5, 2 and 0.5, gaining 0.125, 1 and 0.375.
        const double S = j * tf + a0 - af;
        const double t0 = (vd - a0 * tf) / S - (af - a0) * (af - a0) / (2 * j * S);
        const double t1 = tf + (a0 - af) / j;
        profile.set_durations(t0, t1, 0, 0, (af - a0) / j - t0, 0, 0);
        if (profile.check_velocity(ControlSigns::UDUD, ReachedLimits::ACC0, j, aMax, aMin)) {
            return true;
        }
    }
    // Holds a0 and ramps to af at the very end. The velocity change does not enter these times, so
    // the check alone tells whether they fit.
    profile.set_durations(0, tf + (a0 - af) / j, 0, 0, (af - a0) / j, 0, 0);
    return profile.check_velocity(ControlSigns::UDUD, ReachedLimits::ACC0, j, aMax, aMin);
}

bool VelocityStep2::time_none(Profile& profile, double aMax, double aMin, double j) {
    // Nothing has to change, so the whole time is spent at constant velocity. The formulas below
    // would divide zero by zero here.
    if (std::abs(a0) < eps && std::abs(af) < eps && std::abs(vd) < eps) {
        profile.set_durations(0, tf, 0, 0, 0, 0, 0);
        if (profile.check_velocity(ControlSigns::UDDU, ReachedLimits::NONE, j, aMax, aMin)) {
            return true;
        }
    }

    // Uses a reduced jerk: ramp from a0 to af during t0, then hold af. For a0 = 0, af = 1, vd = 2
    // and tf = 3, l is 1, t0 is 2 and jf is 0.5, gaining 1 in the ramp and 1 in the hold.
    const double l = tf * af - vd;
    const double t0 = 2 * l / (af - a0);
    const double jf = (a0 - af) * (a0 - af) / (2 * l);
    // The reduced jerk must respect the real limit. The negated form also refuses values that are
    // not numbers, which arise when a0 equals af and l is zero.
    if (!(std::abs(jf) < std::abs(j) + Profile::limit_margin && t0 >= 0)) {
        return false;
    }
    profile.set_durations(t0, tf - t0, 0, 0, 0, 0, 0);
    return profile.check_velocity(ControlSigns::UDDU, ReachedLimits::NONE, jf, aMax, aMin);
}

}  // namespace orvalt::mirvek
