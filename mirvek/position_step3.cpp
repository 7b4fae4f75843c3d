/*
 * Computes how the duration of an already solved profile changes with its start and end velocity
 * and acceleration. The entry point picks the formula set by the limits the profile reached and
 * orients limits and jerk by its direction. Profiles that cruise combine one helper for the start
 * and one for the end; the others have formulas of their own, which also need the shape parameter
 * stored in the profile. That profile must therefore be solved for the same boundary state and
 * limits this object was built with.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/steps.hpp"

namespace orvalt::mirvek {

namespace {

// Gives 1 or -1 as a factor. J must not be zero, since 0 / 0 is NaN.
double jerk_sign(double J) { return std::abs(J) / J; }

}  // namespace

// Members are initialised in the order of their declaration in the class, not of this list. a0_p4
// and af_p4 read the members a0_a0 and af_af, so those squares have to be declared before them.
PositionStep3::PositionStep3(double p0, double v0, double a0, double pf, double vf, double af, double vMax, double vMin,
                             double aMax, double aMin, double jMax)
    : p0(p0), v0(v0), a0(a0), pf(pf), vf(vf), af(af), vMax(vMax), vMin(vMin), aMax(aMax), aMin(aMin), jMax(jMax),
      pd(pf - p0), v0_v0(v0 * v0), vf_vf(vf * vf), a0_a0(a0 * a0), a0_p3(a0 * a0 * a0), a0_p4(a0_a0 * a0_a0),
      af_af(af * af), af_p3(af * af * af), af_p4(af_af * af_af), jMax_jMax(jMax * jMax) {}

// For a downward profile the limits swap places and the jerk turns negative, so one set of
// formulas serves both directions.
DurationGradient PositionStep3::get_gradient(const Profile& profile) const {
    const bool up = profile.direction == Profile::Direction::UP;
    const double vUpp = up ? vMax : vMin;
    const double vLow = up ? vMin : vMax;
    const double aUpp = up ? aMax : aMin;
    const double aLow = up ? aMin : aMax;
    const double J = up ? jMax : -jMax;
    const double h = profile.shape_parameter;
    switch (profile.limits) {
    case ReachedLimits::ACC0_ACC1_VEL:
        return time_acc0_acc1_vel_grad(vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::VEL:
        return time_vel_grad(vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::ACC0:
        return time_acc0_grad(h, vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::ACC1:
        return time_acc1_grad(h, vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::ACC0_ACC1:
        return time_acc0_acc1_grad(h, vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::ACC0_VEL:
        return time_acc0_vel_grad(vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::ACC1_VEL:
        return time_acc1_vel_grad(vUpp, vLow, aUpp, aLow, J);
    case ReachedLimits::NONE:
        return time_none_grad(h, vUpp, vLow, aUpp, aLow, J);
    }
    // A limits value without a case above ends here with a value-initialised gradient.
    return {};
}

// The start part (velocity ramp up to vMax) and the end part (ramp down from vMax) of the profiles that
// cruise at vMax are independent of each other: the cruise absorbs the position difference, so each end's
// derivatives only depend on that end's shape.
namespace {

//! Start part that reaches the acceleration limit: derivatives by v0 and a0.
void start_with_plateau(DurationGradient& g, double v0, double a0, double vMax, double aMax, double J) {
    // Besides shortening the ramp, a higher v0 alters the distance it covers, which the cruise
    // makes up for at vMax; hence vMax in the divisors. With v0 = a0 = 0, vMax = 2 and aMax = J =
    // 1, F0 = 4 and dt_dv0 = -5 / 4 = -1.25.
    const double F0 = 2 * J * (vMax - v0);
    g.dt_dv0 = -((aMax - 2 * a0) * aMax + a0 * a0 + F0) / (2 * aMax * J * vMax);
    g.dt_da0 = (a0 - aMax) * (F0 + a0 * a0 - a0 * aMax) / (2 * aMax * J * J * vMax);
}

//! Start part without an acceleration plateau.
void start_without_plateau(DurationGradient& g, double v0, double a0, double vMax, double J) {
    // The root is the peak acceleration of a ramp from v0 and a0 to vMax, and jerk_sign gives it
    // the direction of motion. With v0 = a0 = 0 and vMax = J = 1, S0 = 1.5 and dt_dv0 = -1.5.
    const double S0 = 1.5 * std::sqrt((vMax - v0) * J + a0 * a0 / 2) * jerk_sign(J);
    g.dt_dv0 = (a0 - S0) / (vMax * J);
    g.dt_da0 = ((v0 - vMax) * J - a0 * a0 + S0 * a0) / (J * J * vMax);
}

//! End part that reaches the acceleration limit: derivatives by vf and af.
void end_with_plateau(DurationGradient& g, double vf, double af, double vMax, double aMin, double J) {
    // Mirrors start_with_plateau, with aMin in place of aMax and both signs reversed. The two
    // should be edited together.
    const double Ff = 2 * J * (vMax - vf);
    g.dt_dvf = ((aMin - 2 * af) * aMin + af * af + Ff) / (2 * aMin * J * vMax);
    g.dt_daf = -(af * af - af * aMin + Ff) * (af - aMin) / (vMax * 2 * aMin * J * J);
}

//! End part without an acceleration plateau.
void end_without_plateau(DurationGradient& g, double vf, double af, double vMax, double J) {
    // Sf is a divisor below and its root is zero when vf equals vMax and af is zero. The tiny
    // addend keeps that case from becoming 0 / 0; S0 in the start part needs none because nothing
    // is divided by it.
    const double Sf = 4 * std::sqrt(af * af / 2 + (vMax - vf) * J) * jerk_sign(J) + 1e-14;
    g.dt_dvf = (6 * J * (vf - vMax) - 3 * af * af) / (vMax * J * Sf) - af / (vMax * J);
    g.dt_daf =
        ((vMax - vf) * J * Sf + 3 * af * af * af - 6 * af * J * (vf - vMax) + af * af * Sf) / (Sf * J * J * vMax);
}

}  // namespace

// In this and the following methods the parameters hide the members of the same name. vMax, aMax
// and aMin here are the values already swapped for the direction, not the constructor's limits.
DurationGradient PositionStep3::time_acc0_acc1_vel_grad(double vMax, double, double aMax, double aMin, double J) const {
    DurationGradient g;
    start_with_plateau(g, v0, a0, vMax, aMax, J);
    end_with_plateau(g, vf, af, vMax, aMin, J);
    return g;
}

DurationGradient PositionStep3::time_vel_grad(double vMax, double, double, double, double J) const {
    DurationGradient g;
    start_without_plateau(g, v0, a0, vMax, J);
    end_without_plateau(g, vf, af, vMax, J);
    return g;
}

DurationGradient PositionStep3::time_acc0_vel_grad(double vMax, double, double aMax, double, double J) const {
    DurationGradient g;
    start_with_plateau(g, v0, a0, vMax, aMax, J);
    // The end part has no plateau, as in a VEL profile.
    end_without_plateau(g, vf, af, vMax, J);
    return g;
}

DurationGradient PositionStep3::time_acc1_vel_grad(double vMax, double, double, double aMin, double J) const {
    DurationGradient g;
    start_without_plateau(g, v0, a0, vMax, J);
    end_with_plateau(g, vf, af, vMax, aMin, J);
    return g;
}

DurationGradient PositionStep3::time_acc0_grad(double h, double, double, double aMax, double, double J) const {
    DurationGradient g;
    const double H = 2 * J * v0;
    const double R = 2 * J * (J * h * h + vf);
    // All four derivatives divide by D, so h must come from the same solution as the boundary
    // values.
    const double D = aMax * aMax - af_af - 3 * aMax * J * h + R;
    g.dt_dv0 = (-(a0_a0 - 2 * a0 * aMax + aMax * aMax - H) / D - 1) / aMax;
    g.dt_dvf = ((af_af - 2 * af * aMax + aMax * aMax - R) / D + 1) / aMax;
    g.dt_da0 = (a0 - aMax + (a0_a0 - a0 * aMax - H) * (a0 - aMax) / D) / (J * aMax);
    g.dt_daf = (aMax - af - (af_p3 - 2 * af_af * aMax + 2 * aMax * J * vf + (aMax * aMax - R) * af) / D) / (J * aMax);
    return g;
}

DurationGradient PositionStep3::time_acc1_grad(double h, double, double, double, double aMin, double J) const {
    DurationGradient g;
    const double R = 2 * J * (v0 + J * h * h);
    const double T = (aMin - 4 * J * h) * a0;
    const double delta = a0 - aMin;
    // q and all derivatives except dt_da0 divide by U directly; dt_da0 depends on it through q.
    const double U = 2 * (a0_a0 - aMin * J * h - T + R) * (delta + J * h);
    const double q = -(2 * J * (J * h * h - aMin * h + v0) + a0_a0 - T) * (delta + 2 * J * h) / U;
    g.dt_dv0 =
        (-2 * (a0_a0 + aMin * aMin - 4 * J * aMin * h - 2 * a0 * (aMin - 2 * J * h) + R) * (aMin - a0 - J * h) / U - 1)
        / aMin;
    g.dt_dvf = (-2 * (aMin - a0 - J * h) * (af_af - 2 * af * aMin + aMin * aMin - 2 * J * vf) / U + 1) / aMin;
    g.dt_da0 = -(2 * J * h * (q + 1) + delta * (2 * q + 1)) / (aMin * J);
    g.dt_daf = (aMin - af - 2 * (af - aMin) * (af_af - af * aMin - 2 * J * vf) * (delta + J * h) / U) / (aMin * J);
    return g;
}

DurationGradient PositionStep3::time_acc0_acc1_grad(double h, double, double, double aMax, double aMin,
                                                    double J) const {
    DurationGradient g;
    const double W = 3 * (aMax - aMin)
                     * (6 * af_af * aMax * (aMin * aMin - 2 * J * vf) + 24 * aMax * aMin * J * (vf * af - v0 * a0)
                        + 3 * (af_p4 * aMax - a0_p4 * aMin) + 8 * aMax * aMin * (a0_p3 - af_p3)
                        - 6 * a0_a0 * aMin * (aMax * aMax - 2 * J * v0)
                        + 3
                              * (aMax * aMax * aMax * aMin * aMin - 4 * aMin * J * J * v0_v0
                                 - aMax * aMax * aMin * (aMin * aMin - 4 * J * v0)
                                 + 4 * aMax * J * (J * vf_vf - 2 * aMin * J * pd - aMin * aMin * vf)));
    // The two candidates of this kind are mirror images in the shape parameter h; the root enters with the
    // orientation of the profile, which is the sign of h relative to the direction of motion.
    const double orientation = (h * J < 0) ? -1.0 : 1.0;
    // J and aMax - aMin change sign together in a downward profile, so B takes its sign from
    // orientation alone. An h of exactly 0 counts as positive.
    const double B = orientation * std::abs(J) * std::sqrt(W) / (3 * (aMax - aMin) * J);
    g.dt_dv0 = -1 / aMax - ((aMax - 2 * a0) * aMax + a0_a0 - 2 * J * v0) / (aMax * B);
    g.dt_dvf = ((aMin - 2 * af) * aMin + af_af - 2 * J * vf) / (aMin * B) + 1 / aMin;
    g.dt_da0 = a0 / (aMax * J) - 1 / J + (a0_a0 - aMax * a0 - 2 * J * v0) * (a0 - aMax) / (aMax * J * B);
    g.dt_daf = 1 / J - af / (J * aMin) - (af - aMin) * (af_af - aMin * af - 2 * J * vf) / (J * aMin * B);
    return g;
}

DurationGradient PositionStep3::time_none_grad(double h, double, double, double, double, double J) const {
    DurationGradient g;
    const double J2 = jMax_jMax;
    // M is the slope of the position condition with respect to h, so dividing by it below turns a
    // change in a boundary value into a change in h.
    const double M = 4
                     * (J2 * (J * h * h * h - pd + 2 * h * (vf + v0)) + (a0_p3 - af_p3) / 3
                        + J * (af * vf - a0 * v0 - (a0_a0 + af_af) * h));
    // With a vanishing slope, h is treated as constant. The duration is 2 * h + (af - a0) / J, so
    // just the two direct acceleration terms remain, and the other fields keep their initial
    // values.
    if (std::abs(M) < DBL_EPSILON) {
        g.dt_da0 = -1 / J;
        g.dt_daf = 1 / J;
        return g;
    }
    const double w = (af_af - a0_a0 - 2 * J * (2 * h * (h * J - a0) - v0 + vf)) / M;
    const double gf = (a0_a0 - af_af - 2 * J * (2 * h * (h * J + af) + v0 - vf)) / M;
    g.dt_dv0 = 2 * w;
    g.dt_dvf = 2 * gf;
    g.dt_da0 = 2 * (-w * a0 / J + 4 * J * h * v0 / M) - 1 / J;
    g.dt_daf = 1 / J + 2 * (-af * gf / J - 4 * J * h * vf / M);

    // o is an eighth of the total duration; t_start, h and u are the first, middle and last jerk
    // phases. With J = 1, h = 4, a0 = af = 0 and vf - v0 = 12, o = 1, t = 1.5, u = 0.5 and t_start
    // = 3.5.
    const double o = (2 * h + (af - a0) / J) / 8;
    const double t = (vf - v0 + (a0_a0 - af_af) / (2 * J)) / (2 * J * h);
    const double u = af / J + h / 2 - t;
    const double t_start = h / 2 + t - a0 / J;
    // An end phase shorter than o scales its factor down in proportion, to 0.5 in the example
    // above. The lower clamp keeps the factor positive even when the phase length comes out as
    // zero or negative.
    if (o > u) {
        g.end_factor = std::clamp(u / o, 1e-4, 1.0);
    }
    if (o > t_start) {
        g.start_factor = std::clamp(t_start / o, 1e-4, 1.0);
    }
    return g;
}

}  // namespace orvalt::mirvek
