/*
 * Builds profiles out of a few nonzero phases among the seven durations of a Profile, for four
 * combinations of reached limits. A builder takes a profile from slot(), fills it with
 * set_durations() and passes it to check(); accept() follows just when the check succeeds. Several
 * formulas solve the velocity balance alone and leave pd out, so whether such a candidate is
 * usable rests on check(). The powers of a0 and af are members that must agree with a0 and af
 * before a builder runs.
 */
#include <cmath>

#include "orvalt/mirvek/steps.hpp"

namespace orvalt::mirvek {

// Closed-form candidates for boundary values at which every regular minimum-time shape fails. Each builder
// stops at its first accepted candidate.

void PositionStep1::time_none_two_step(double vMax, double vMin, double aMax, double aMin, double j) {
    // The two ramps a0 to s and s to af change the velocity by (2 s^2 - a0^2 - af^2) / (2 j),
    // which is set equal to vf - v0. With a0 = af = 0, vf - v0 = 4 and j = 1, s is 2 and both
    // ramps last 2. The sign of j puts the peak below zero for a negative jerk.
    const double s = (j > 0 ? 1.0 : -1.0) * std::sqrt((a0_a0 + af_af) / 2 + (vf - v0) * j);

    Profile& first = slot();
    first.set_durations((s - a0) / j, 0, (s - af) / j, 0, 0, 0, 0);
    if (first.check(ControlSigns::UDDU, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin)) {
        first.shape_parameter = (s - af) / j;
        accept();
        return;
    }

    Profile& second = slot();
    // A single ramp from a0 to af: no duration is left to adjust velocity or position.
    second.set_durations((af - a0) / j, 0, 0, 0, 0, 0, 0);
    if (second.check(ControlSigns::UDDU, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin)) {
        second.shape_parameter = 0.0;
        accept();
    }
}

void PositionStep1::time_acc0_two_step(double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    auto try_candidate = [&](double c0, double c1, double c2, double c6, double shape) {
        Profile& profile = slot();
        profile.set_durations(c0, c1, c2, 0, 0, 0, c6);
        if (profile.check(ControlSigns::UDDU, ReachedLimits::ACC0, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = shape;
            accept();
            return true;
        }
        return false;
    };

    // The shape parameter of an ACC0 profile is its t[2]; these candidates get the same for the gradients.
    {
        // Holds a0 and then ramps to af. The hold lasts as long as a0 needs to supply the velocity
        // that the ramp does not.
        const double t2 = (a0 - af) / j;
        if (try_candidate(0, (2 * j * (vf - v0) + af_af - a0_a0) / (2 * a0 * j), t2, 0, t2)) {
            return;
        }
    }
    {
        // The same with a ramp to aMax in front. For a0 = af = 0, aMax = 2, j = 1 and vf - v0 = 10
        // the hold is (20 - 8) / 4 = 3, and 2 + 6 + 2 gives 10.
        const double t2 = (aMax - af) / j;
        if (try_candidate((aMax - a0) / j, (a0_a0 + af_af - 2 * aMax * aMax + 2 * j * (vf - v0)) / (2 * aMax * j), t2,
                          0, t2)) {
            return;
        }
    }
    {
        // The plateau height is free here: aMax drops out and pd enters. Whatever s is, the first
        // and third durations differ by (af - a0) / j, so the ramps end at af.
        const double W = 6 * (af - a0) * j * vf + 6 * jj * pd + 2 * af_p3 + a0_p3 - 3 * a0 * af_af;
        const double V = 3 * (2 * j * (v0 + vf) + af_af - a0_a0);
        const double Q =
            2
            * (2 * W * W
               + (8 * a0 * (3 * af * j * vf + 3 * jj * pd + af_p3) + a0_p4 - 6 * a0_a0 * (2 * j * vf + af_af)
                  - 3 * (4 * jj * (vf_vf - v0_v0) + 4 * af_af * j * vf + af_p4))
                     * V);
        const double s = (j > 0 ? 1.0 : -1.0) * std::sqrt(Q);
        const double t2 =
            (s + 12 * jj * pd - 4 * a0_p3 - 2 * af_p3 + 6 * a0_a0 * af - 12 * (af - a0) * j * v0) / (2 * j * V);
        if (try_candidate((4 * af_p3 + 2 * a0_p3 - 6 * a0 * af_af + 12 * jj * pd + 12 * (af - a0) * j * vf + s)
                              / (2 * j * V),
                          -s / (V * j), t2, 0, t2)) {
            return;
        }
    }
    {
        // Falls from aMax straight to aMin and rises to af, so the hold at aMax alone absorbs the
        // velocity.
        const double S = (aMax - aMin) / j;
        try_candidate((aMax - a0) / j, (vf - v0 + j * S * S) / aMax + (a0_a0 - af_af) / (2 * aMax * j) - 2 * S, S,
                      (af - aMin) / j, S);
    }
}

void PositionStep1::time_vel_two_step(double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    // Falling for h and rising for h + af / j takes the velocity from vMax to vf. With vMax = 4,
    // vf = af = 0 and j = 1, h is 2.
    const double h = std::sqrt(af_af / (2 * jj) + (vMax - vf) / j);

    const double T3 = (a0 * v0 - af * vf + af_af * h / 2) / (vMax * j) + (af_p3 - a0_p3) / (3 * jj * vMax)
                      - (vf / vMax + 1) * h + pd / vMax;
    Profile& first = slot();
    first.set_durations(-a0 / j, 0, 0, T3, h, 0, af / j + h);
    if (first.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::VEL, j, vMax, vMin, aMax, aMin)) {
        accept();
        return;
    }

    // Relies on v0 + a0^2 / (2 j) being vMax once the ramp from a0 to zero ends.
    const double T3b = (a0 * v0 - af * vf + (af_af * h + a0_p3 / j) / 2) / (vMax * j)
                       + (af_p3 - a0_p3) / (3 * jj * vMax) - (a0 / j) * (v0 / vMax + 1) - (vf / vMax + 1) * h
                       + pd / vMax;
    Profile& second = slot();
    second.set_durations(0, 0, a0 / j, T3b, h, 0, af / j + h);
    if (second.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::VEL, j, vMax, vMin, aMax, aMin)) {
        accept();
    }
}

void PositionStep1::time_acc1_vel_two_step(double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    // Hold at aMin between vMax and vf: with j = 1, aMin = -1, af = vf = 0 and vMax = 5 it lasts
    // 4.
    const double t5 = -(af_af / 2 - aMin * aMin - (vf - vMax) * j) / (aMin * j);
    const double T3 = -(3 * af_p4 - 8 * aMin * (af_p3 - a0_p3) - 24 * aMin * j * (a0 * v0 - af * vf)
                        + 6 * af_af * (aMin * aMin - 2 * j * vf)
                        - 12 * j
                              * (2 * aMin * j * pd + aMin * aMin * (vf + vMax) + j * (vMax * vMax - vf_vf)
                                 + aMin * (a0 / j) * (a0_a0 - 2 * j * (v0 + vMax))))
                      / (24 * aMin * jj * vMax);
    Profile& profile = slot();
    profile.set_durations(0, 0, a0 / j, T3, -aMin / j, t5, (af - aMin) / j);
    if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC1_VEL, j, vMax, vMin, aMax, aMin)) {
        accept();
    }
}

}  // namespace orvalt::mirvek
