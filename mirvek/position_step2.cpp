/*
 * Searches for a motion of seven phases that takes exactly tf from the start state to the end
 * state. The constructor prepares differences and powers, and get_profile() runs eight shape
 * solvers over them, first in the direction that pd suggests and then in the opposite one. A
 * solver turns the velocity and position balances into durations, writes them into the caller's
 * profile and lets a check accept or reject them; the first accepted candidate ends the search.
 * The solvers share that one profile, so a later attempt overwrites an earlier one. Where rounding
 * of a root would spoil the end position, the free duration is refined on the position balance.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/roots.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "position_balance.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

namespace {

// Picks the square root that belongs to the direction of the call, since j is negative in a
// mirrored one. Zero would count as negative, but the solvers divide by j and so need it nonzero.
double sign_of(double j) { return j > 0 ? 1.0 : -1.0; }

}  // namespace

// In the initializer list v0, a0 and tf mean the parameters, while pd, tf_tf and a0_a0 are
// members. C++ initializes members in the order in which the class declares them, so pd and the
// squares must be declared before the values built from them. g1 is the distance by which constant
// v0 overshoots pd, and g2 is twice the overshoot at the mean of v0 and vf: with v0 = vf = 1, tf =
// 4 and pd = 6 they are -2 and -4.
PositionStep2::PositionStep2(double tf, double p0, double v0, double a0, double pf, double vf, double af, double vMax,
                             double vMin, double aMax, double aMin, double jMax)
    : v0(v0), a0(a0), tf(tf), vf(vf), af(af), vMax(vMax), vMin(vMin), aMax(aMax), aMin(aMin), jMax(jMax), pd(pf - p0),
      tf_tf(tf * tf), tf_p3(tf_tf * tf), tf_p4(tf_tf * tf_tf), vd(vf - v0), vd_vd(vd * vd), ad(af - a0), ad_ad(ad * ad),
      v0_v0(v0 * v0), vf_vf(vf * vf), a0_a0(a0 * a0), a0_p3(a0_a0 * a0), a0_p4(a0_a0 * a0_a0), a0_p5(a0_p4 * a0),
      a0_p6(a0_p3 * a0_p3), af_af(af * af), af_p3(af_af * af), af_p4(af_af * af_af), af_p5(af_p4 * af),
      af_p6(af_p3 * af_p3), jMax_jMax(jMax * jMax), g1(v0 * tf - pd), g2((v0 + vf) * tf - 2 * pd) {}

// On true, profile holds the accepted durations. On false it may still hold those of a rejected
// candidate, so its contents must not be used.
bool PositionStep2::get_profile(Profile& profile) {
    const bool up = pd > tf * v0;
    using Case = bool (PositionStep2::*)(Profile&, double, double, double, double, double);
    // Order matters when more than one shape fits, because the first match wins.
    static constexpr Case cases[] = {&PositionStep2::time_acc0_acc1_vel, &PositionStep2::time_vel,
                                     &PositionStep2::time_acc0_vel,      &PositionStep2::time_acc1_vel,
                                     &PositionStep2::time_acc0_acc1,     &PositionStep2::time_acc0,
                                     &PositionStep2::time_acc1,          &PositionStep2::time_none};
    // Both directions get a turn. With tf = 4 and v0 = 1, pd = 6 exceeds 4 and starts with the
    // direct one; pd = 3 would start with the mirrored one.
    for (bool direct : {up, !up}) {
        for (Case step : cases) {
            // Mirroring swaps the upper and lower limits and negates the jerk. Inside a solver
            // aMax can thus be negative and aMin positive, but quotients such as aMax / j keep
            // their sign. Bounds in the solvers are therefore compared as times, not as
            // accelerations.
            const bool found = direct ? (this->*step)(profile, vMax, vMin, aMax, aMin, jMax)
                                      : (this->*step)(profile, vMin, vMax, aMin, aMax, -jMax);
            if (found) {
                return true;
            }
        }
    }
    return false;
}

bool PositionStep2::time_acc0_acc1_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    // The right side is t0 + t2 + t4 + t6, the time of the four ramps. A shorter tf leaves no room
    // for the plateaus and the cruise. With a0 = af = 0, aMax = 2, aMin = -2 and j = 1 the ramps
    // take 8.
    if (tf > (ad + 2 * (aMax - aMin)) / j) {
        const double D =
            (2 * af_af * (2 * j * (tf * aMax - vd) + aMin * aMin)
             + (af_af - 2 * af * aMin + (aMin - aMax) * aMin + 2 * j * (tf * aMin - vd)) * (4 * a0 * aMax - 2 * a0_a0)
             + 2 * (a0_a0 - af_af) * aMax * aMax + a0_p4 + af_p4 - (4.0 / 3) * a0_p3 * (2 * aMax + aMin)
             - (4.0 / 3) * af_p3 * (2 * aMin + aMax)
             + 4 * j * (2 * aMin * (j * g1 + af * vd) + (aMax * aMax - aMin * aMin) * vd + j * vd_vd)
             + 8 * aMax * jj * (pd - vf * tf))
                / (aMax * aMin)
            + 4 * af_af + 2 * a0_a0 + (aMax - aMin) * (4 * af + aMax - aMin)
            + 4 * j * tf * (aMin - aMax + j * tf - 2 * af);
        const double s = sign_of(j) * std::sqrt(D);
        const double t0 = (aMax - a0) / j;
        const double t2 = aMax / j;
        const double t3 = (aMin - aMax + s) / (2 * j);
        const double t4 = -aMin / j;
        const double t6 = (af - aMin) / j;
        // With t3 from the root, the two plateaus follow from the duration and the velocity balance, which
        // are linear in them. Solving that pair (instead of the closed form of t1 with t5 as the rest) keeps
        // the final velocity exact for long durations, where the closed form loses it to cancellation.
        const double ramps = ((a0 + aMax) * t0 + aMax * t2 + aMin * t4 + (aMin + af) * t6) / 2;
        // Generic in its number type: the assignments to profile.t use it with double, and polish
        // can call it with another type. Example with the ramps above, tf = 20, vd = 0 and a
        // cruise of 4: ramps is 0, rest is 20 - 8 - 4 = 8, t1 is 16 / 4 = 4 and t5 is the other 4.
        auto durations = [&](auto cruise) {
            using T = decltype(cruise);
            const T rest = tf - (t0 + t2 + t4 + t6) - cruise;
            const T t1 = (vd - ramps - aMin * rest) / (aMax - aMin);
            return std::array<T, 7> {T {t0}, t1, T {t2}, cruise, T {t4}, rest - t1, T {t6}};
        };
        profile.t = durations(t3);
        if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1_VEL, j, vMax, vMin, aMax,
                                          aMin)) {
            return true;
        }
        // Over a cruise of thousands of seconds the rounding of the root moves the end position beyond the
        // target tolerance: one Newton step of the cruise on the position balance brings it back.
        const double refined = detail::polish(t3, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
        // An unchanged cruise would give the same durations and fail the same check again.
        if (refined != t3) {
            profile.t = durations(refined);
            if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1_VEL, j, vMax, vMin, aMax,
                                              aMin)) {
                return true;
            }
        }
    }

    // Ramp time of the shape with two humps on the same side, both reaching aMax.
    if (tf > (4 * aMax - a0 - af) / j) {
        const double aMax_aMax = aMax * aMax;
        const double N = 3 * (a0_p4 + af_p4) - 4 * aMax * (a0_p3 + 2 * af_p3) + 24 * aMax_aMax * aMax * (a0 + af)
                         - 6 * (a0_a0 + af_af) * (aMax_aMax - 2 * j * vd)
                         + 6 * a0_a0 * (af_af - 2 * af * aMax - 2 * aMax * j * tf)
                         - 12 * aMax_aMax * (2 * aMax_aMax - 2 * aMax * j * tf + j * vd) - 24 * af * aMax * j * vd
                         + 12 * jj * (2 * aMax * g1 + vd_vd);
        const double M =
            12 * aMax * j * (2 * (j * vd + aMax_aMax - aMax * j * tf) + a0_a0 + af_af - 2 * aMax * (a0 + af));
        const double t0 = (aMax - a0) / j;
        // Both plateaus run at aMax, so the velocity balance fixes their sum but not how it is
        // split. The split comes from the position balance, as N / M.
        const double t1 = N / M;
        const double t2 = aMax / j;
        // Cruise left over by the velocity balance. With a0 = af = 0, aMax = j = 1, vd = 5 and tf
        // = 12 it is 12 - 14 / 2 = 5; the ramps take 4, which leaves 3 for t1 + t5, and 3 + 4 *
        // 0.5 is the required 5.
        const double t3 = tf + (2 * aMax * (a0 + af - 2 * aMax) - a0_a0 - af_af - 2 * j * vd) / (2 * aMax * j);
        const double t4 = aMax / j;
        const double t6 = (aMax - af) / j;
        const double t5 = tf - (t0 + t1 + t2 + t3 + t4 + t6);
        profile.set_durations(t0, t1, t2, t3, t4, t5, t6);
        if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDUD, ReachedLimits::ACC0_ACC1_VEL, j, vMax, vMin, aMax,
                                          aMin)) {
            return true;
        }
    }
    return false;
}

// With no cruise just two plateaus are free, while duration, velocity and position all have to be
// met. The jerk therefore becomes the third unknown: the ramps are built with the solved jf, and j
// is handed to check_with_jerk beside it.
bool PositionStep2::time_acc0_acc1(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    const double T = (aMax * (aMin * tf - vd) - aMin * vd) * (aMax - aMin);
    const double Q = aMax * (aMin * tf_tf + 2 * pd - 2 * tf * vf) + vd_vd + 2 * aMin * g1;

    // With a0 = af = 0 the general formula below has L = -3 T and delta = 144 T^2, so its root is
    // T / Q or zero depending on signs. The direct quotient avoids that choice.
    if (std::abs(a0) < eps && std::abs(af) < eps) {
        // From rest acceleration to rest acceleration the jerk follows from the position balance alone, and
        // the velocity balance then fixes the first plateau.
        const double jf = T / Q;
        // Example: aMax = 1, aMin = -1, tf = 10, v0 = vf = 0 and pd = 20 give T = -20 and Q = -20,
        // so jf = 1. The four ramps last 1 each, t1 is (10 - 4) / 2 = 3 and t5 is the remaining 3.
        const double t0 = aMax / jf;
        const double t1 = (vd - aMin * tf - (aMax - aMin) * (aMax - aMin) / jf) / (aMax - aMin);
        const double t2 = aMax / jf;
        const double t4 = -aMin / jf;
        const double t6 = -aMin / jf;
        const double t5 = tf - (t0 + t1 + t2 + t4 + t6);
        profile.set_durations(t0, t1, t2, 0, t4, t5, t6);
        return profile.check_with_jerk<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1, jf, j, vMax, vMin,
                                                       aMax, aMin);
    }

    const double T2 = T + 2 * af * aMin * (aMax * tf - vd) - af_af * (aMax * tf - vd) + a0_a0 * (v0 - vf + aMin * tf)
                      - 2 * a0 * aMax * (aMin * tf - vd);
    const double X = 12 * aMax * aMin * (aMin - aMax) + 3 * (a0_p3 - af_p3) + 4 * af_af * (2 * aMin + aMax)
                     + a0 * (8 * af * (aMin - aMax) - 3 * af_af + 6 * (aMax * aMax + 2 * aMax * aMin - aMin * aMin))
                     + 6 * af * (aMax * aMax - 2 * aMax * aMin - aMin * aMin)
                     + a0_a0 * (3 * af - 4 * (2 * aMax + aMin));
    const double delta = 144 * T2 * T2 + 48 * ad * X * Q;
    const double L = 3 * tf * (af_af * aMax - a0_a0 * aMin - 2 * ad * aMax * aMin + aMax * aMin * (aMin - aMax))
                     + 3 * vd * (a0_a0 - af_af + 2 * (af * aMin - a0 * aMax) + aMax * aMax - aMin * aMin);
    // The root of the jerk's quadratic follows the direction of the call, like the other square roots of
    // this step (sgn(j)); with the positive root alone a mirrored call never finds its profile.
    const double jf = -(L + sign_of(j) * std::sqrt(delta) / 4) / (6 * Q);
    const double t0 = (aMax - a0) / jf;
    // Velocity balance solved for the first plateau; for a0 = af = 0 it reduces to the t1 of the
    // branch above. The second plateau then takes the rest of tf, which keeps the total duration
    // fixed.
    const double t1 = (2 * aMin * ad + a0_a0 - af_af - 2 * (aMin * jf * tf + (aMax - aMin) * (aMax - aMin) - vd * jf))
                      / (2 * (aMax - aMin) * jf);
    const double t2 = aMax / jf;
    const double t4 = -aMin / jf;
    const double t6 = (af - aMin) / jf;
    const double t5 = tf - (t0 + t1 + t2 + t4 + t6);
    profile.set_durations(t0, t1, t2, 0, t4, t5, t6);
    return profile.check_with_jerk<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1, jf, j, vMax, vMin,
                                                   aMax, aMin);
}

// Tries the candidates in index order. An index without a case returns false, so a new case is
// reached just when acc1_candidate_count covers it.
bool PositionStep2::time_acc1(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    for (std::size_t candidate = 0; candidate < acc1_candidate_count; ++candidate) {
        if (time_acc1_candidate(candidate, profile, vMax, vMin, aMax, aMin, j)) {
            return true;
        }
    }
    return false;
}

bool PositionStep2::time_acc1_candidate(std::size_t candidate, Profile& profile, double vMax, double vMin, double aMax,
                                        double aMin, double j) {
    const double jj = j * j;
    // Uses the plain check, without ZeroAcc3: where t3 is nonzero in these shapes, it is a hold at
    // a0 - j * t2, which need not be zero acceleration.
    auto try_candidate = [&](ControlSigns signs, double t0, double t1, double t2, double t3, double t4, double t5,
                             double t6) {
        profile.set_durations(t0, t1, t2, t3, t4, t5, t6);
        return profile.check(signs, ReachedLimits::ACC1, j, vMax, vMin, aMax, aMin);
    };

    switch (candidate) {
    case 0: {
        // Shape: rise, fall, hold, rise. The level of the hold results from the balances; aMin
        // does not enter the formulas.
        const double c = af - j * tf;
        const double G =
            (jj / 3)
            * (24 * af * jj * g1 + 6 * af_af * jj * tf_tf + a0_p4 + af_p4 - 4 * af_p3 * j * tf - 4 * a0_p3 * c
               + 6 * a0_a0 * c * c - 4 * a0 * (6 * jj * (vf * tf - pd) + af_p3 - 3 * af_af * j * tf)
               - 12 * jj * (j * tf * g2 - vd_vd));
        // Both roots of the quadratic in u: with u = sqrt(G)/j alone the shape is found only in the mirrored
        // direction, the direct one needs the other root.
        for (const double root : {std::sqrt(G), -std::sqrt(G)}) {
            const double u = root / j;
            const double t5 = std::sqrt(tf_tf + (a0_a0 + af_af - 2 * a0 * af - 2 * ad * j * tf + 2 * u) / jj);
            const double t0 = -(u + a0_a0 + af_af + 2 * a0 * (j * tf - af) - 2 * j * vd) / (2 * j * (j * tf - ad));
            // Makes the final acceleration come out as af: outside the hold, the rising time must
            // exceed the falling time by ad / j. With tf = 10, t5 = 4, ad = 2 and j = 1 the fall
            // lasts 3 - 1 = 2 and the two rises share 4.
            const double t2 = (tf - t5) / 2 - ad / (2 * j);
            const double t6 = tf - (t0 + t2 + t5);
            if (try_candidate(ControlSigns::UDDU, t0, 0, t2, 0, 0, t5, t6)) {
                return true;
            }
        }
        return false;
    }
    case 1: {
        // Shape: fall, rise, hold, fall, with a hold level that is again free of the limits.
        const double G = (jj / 3)
                         * (24 * af * jj * g1 + 4 * j * tf * (af_p3 - a0_p3) + a0_p4 + af_p4 + 6 * af_af * jj * tf_tf
                            + 6 * a0_a0 * (af + j * tf) * (af + j * tf)
                            - 4 * a0 * (af_p3 + a0_a0 * af + 3 * af_af * j * tf + 6 * jj * (vf * tf - pd))
                            + 12 * jj * (j * tf * g2 + vd_vd));
        // Both roots, as for the first candidate.
        for (const double root : {std::sqrt(G), -std::sqrt(G)}) {
            const double w = root / j;
            const double t5 = std::sqrt(tf_tf + (a0_a0 + af_af - 2 * a0 * af + 2 * ad * j * tf + 2 * w) / jj);
            const double t2 = -(2 * j * (vd - a0 * tf) + a0_a0 + af_af - 2 * a0 * af + w) / (2 * j * (j * tf + ad));
            // Here the rise is the single ramp and the falls are two, so ad / (2 j) is added
            // instead of subtracted.
            const double t4 = (tf - t5) / 2 + ad / (2 * j);
            const double t6 = tf - (t2 + t4 + t5);
            if (try_candidate(ControlSigns::UDUD, 0, 0, t2, 0, t4, t5, t6)) {
                return true;
            }
        }
        return false;
    }
    case 2: {
        // Shape: fall from a0, hold at an intermediate level, fall to aMin, hold there, rise to
        // af.
        const double r = 3 * af * aMin * (-aMin - 2 * j * tf);
        const double k = 3 * af_af * (-aMin - j * tf);
        const double y = 2 * tf * vf - 2 * pd - tf_tf * aMin;
        const double O = a0_p3 - af_p3 - 3 * a0_a0 * aMin + 3 * aMin * aMin * (j * tf + a0) + r - k - 3 * jj * y;
        const double V = a0_a0 + af_af - 2 * aMin * (a0 + af) + 2 * (aMin * aMin - j * (vd - tf * aMin));
        const double X = 3 * af_p4 + a0_p4 - 4 * aMin * (2 * af_p3 + a0_p3) + 6 * a0_a0 * aMin * aMin
                         + 6 * af_af * (aMin * aMin - 2 * j * vd)
                         + 12 * j * (2 * aMin * j * g1 - aMin * aMin * vd + j * vd_vd) + 24 * af * aMin * j * vd
                         - 4 * a0 * (af_p3 - r + k + 3 * j * (j * y - aMin * aMin * tf));
        const double delta = 4 * O * O - 6 * X * V;
        const double t2 = (2 * O + sign_of(j) * std::sqrt(delta)) / (6 * j * V);
        // The denominator is 2 * jj times t4, the second fall. The velocity balance determines t3
        // through the difference between the two hold levels, and that difference is j * t4.
        const double t3 = -(2 * (aMin * aMin + j * aMin * tf - j * vd) + a0_a0 + af_af - 2 * aMin * (a0 + af))
                          / (2 * j * (a0 - aMin - j * t2));
        const double t4 = (a0 - aMin) / j - t2;
        const double t6 = (af - aMin) / j;
        const double t5 = tf - (t2 + t3 + t4 + t6);
        if (try_candidate(ControlSigns::UDDU, 0, 0, t2, t3, t4, t5, t6)) {
            return true;
        }
        return false;
    }
    case 3: {
        // The acceleration falls from a0, holds, rises to aMax, holds there and ends at af. With u = t4 the
        // velocity balance gives t3 through u, and the position balance becomes the quadratic
        // u^2 + B u + C = 0 (in t2 it is this quadratic times the square of u).
        const double t6 = (aMax - af) / j;
        // L / (2 j) is the velocity that the dip has to take away compared with running at aMax,
        // after allowing for the end ramps. It equals j * u * (u + t3).
        const double L = (aMax - a0) * (aMax - a0) - (aMax - af) * (aMax - af) + 2 * j * (aMax * tf - vd);
        const double aMax_aMax = aMax * aMax;
        const double B =
            2
            * (2 * a0_p3 - 6 * a0_a0 * aMax + 3 * a0 * aMax_aMax + 6 * a0 * aMax * af + 6 * a0 * aMax * j * tf
               - 3 * a0 * af_af + 6 * a0 * j * v0 - 6 * a0 * j * vf - 3 * aMax_aMax * af - 3 * aMax_aMax * j * tf
               - 6 * aMax * af * j * tf - 3 * aMax * jj * tf_tf - 6 * aMax * j * v0 + 6 * aMax * j * vf + af_p3
               + 3 * af_af * j * tf - 6 * jj * pd + 6 * jj * tf * vf)
            / (3 * j * L);
        // The product of the two roots is C = u * (u + t3), so the other root is u + t3, and t3 is
        // nonnegative just for the smaller of two positive roots. With a0 = af = aMax = 1, j = 1,
        // tf = 10 and vd = 4, L is 12 and C is 6; if pd makes B = -5, the roots are 2 and 3, and u
        // = 2 gives t3 = 1.
        const double C = L / (2 * jj);
        RootSet<3> roots;
        solve_quadratic(1.0, B, C, roots);
        roots.sort();
        for (double u : roots) {
            // Puts the intermediate hold at aMax - j * u, so that the rise of length u ends
            // exactly at aMax.
            const double t2 = u - (aMax - a0) / j;
            const double t3 = (L - 2 * jj * u * u) / (2 * jj * u);
            const double t5 = tf - (t2 + t3 + u + t6);
            if (try_candidate(ControlSigns::UDUD, 0, 0, t2, t3, u, t5, t6)) {
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

bool PositionStep2::time_acc0(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    const double t0 = (aMax - a0) / j;

    {
        // Ramp to aMax, hold, fall for h, then rise to af. The position is not part of this
        // formula and is left to the check. Example: a0 = af = 0, aMax = j = 1, tf = 6 and vd = 2
        // give h = 2 and durations 1, 2, 2 and 1, whose velocity gain is 0.5 + 2 + 0 - 0.5 = 2.
        const double h = std::sqrt(ad_ad / (2 * jj) - ad * (aMax - a0) / jj + (tf * aMax - vd) / j);
        profile.set_durations(t0, tf - ad / j - 2 * h, h, 0, (af - aMax) / j + h, 0, 0);
        if (profile.check(ControlSigns::UDUD, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin)) {
            return true;
        }
    }
    {
        // Ramp to aMax, hold, fall, hold at a lower level, rise to af. Both holds are unknown, so
        // the position balance is needed as well as the velocity balance.
        const double S = 2 * af_p3 + a0_p3 - 6 * af_af * aMax - 3 * a0_a0 * (af - j * tf)
                         - 3 * a0 * aMax * (2 * j * tf + aMax - 2 * af)
                         - 3 * j * (j * (tf_tf * aMax - 2 * pd + 2 * tf * v0) + aMax * (tf * aMax - 2 * vd))
                         + 3 * af * (2 * j * tf * aMax + aMax * aMax - 2 * j * vd);
        const double U = af_af - a0_a0 - 2 * ad * aMax + 2 * j * (tf * aMax - vd);
        const double delta = 4 * S * S - 18 * U * U * U;
        const double w = std::abs(j) * std::sqrt(delta);
        const double t1 = ((3 * j * tf - 6 * aMax) * af_af + af_p3 - a0_p3 + (3 * j * tf + 6 * aMax - 3 * af) * a0_a0
                           + 6 * af * (aMax * aMax - j * vd) + 3 * a0 * (af_af - 2 * (j * vd + aMax * aMax))
                           - 6 * j * (aMax * (tf * aMax - 2 * vd) + j * g2))
                          / (3 * j * U);
        // Uses the magnitude of j through w, so the sign of t3 is the sign of U in both directions
        // of the call.
        const double t3 = w / (3 * jj * U);
        // Chosen so that the last rise, which takes the rest of tf, ends at af.
        const double t2 = tf / 2 - t1 / 2 - (w / (3 * j * U) + ad) / (2 * j);
        const double t6 = tf - (t0 + t1 + t2 + t3);
        profile.set_durations(t0, t1, t2, t3, 0, 0, t6);
        if (profile.check(ControlSigns::UDDU, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin)) {
            return true;
        }
    }
    {
        // Ramp to aMax, hold, and then descend to af in two falls with a hold between them.
        const double H = 2 * af_p3 + a0_p3 - 6 * aMax * (af_af + aMax * aMax) - 6 * j * tf * aMax * (a0 + af)
                         + 9 * aMax * aMax * (af + j * tf) + 3 * a0 * aMax * (3 * aMax - 2 * af)
                         + 3 * a0_a0 * (j * tf + af - 2 * aMax) - 6 * jj * g1 + 6 * j * vd * (af - aMax)
                         - 3 * jj * aMax * tf_tf;
        const double W = 2 * (j * (vd - tf * aMax) + aMax * aMax - aMax * (a0 + af)) + a0_a0 + af_af;
        const double delta = 4 * H * H - 18 * W * W * W;
        const double s = sign_of(j) * std::sqrt(delta);
        const double t3 = (2 * H - s) / (6 * j * W);
        const double t2 = -(2 * H + s) / (6 * j * W);
        // Makes the two falls together last (aMax - af) / j. With a0 = af = 0, aMax = j = 1, tf =
        // 10 and t3 = 2, t1 is 10 - 2 - 2 = 6, which leaves 1 for t2 + t4.
        const double t1 = tf + ad / j - 2 * t0 - t3;
        const double t4 = tf - (t0 + t1 + t2 + t3);
        profile.set_durations(t0, t1, t2, t3, t4, 0, 0);
        if (profile.check(ControlSigns::UDDU, ReachedLimits::ACC0, j, vMax, vMin, aMax, aMin)) {
            return true;
        }
    }
    return false;
}

bool PositionStep2::time_acc1_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    const double jj = j * j;
    const double j4 = jj * jj;

    {
        // First shape: a peak of free height a0 + j * x, a cruise, then a trough that holds aMin.
        // The position balance is a monic quartic in x, the length of the first rise.
        const double K = a0_a0 + af_af - aMin * (a0 + 2 * af - aMin) - 2 * j * (vd - tf * aMin);
        const double c3 = 2 * (2 * a0 - aMin) / j;
        const double c2 = (4 * a0_a0 - 3 * a0 * aMin + K) / jj;
        const double c1 = 2 * a0 * K / (jj * j);
        const double c0 = (3 * (a0_p4 + af_p4) - 4 * aMin * (a0_p3 + 2 * af_p3) + 6 * af_af * (aMin * aMin - 2 * j * vd)
                           + 12 * j * (2 * aMin * (j * g1 + af * vd) - aMin * aMin * vd + j * vd_vd)
                           + 6 * a0_a0 * (af_af + aMin * (aMin - 2 * af) - 2 * j * (vd - tf * aMin)))
                          / (12 * j4);
        auto roots = roots::solveQuartMonic(c3, c2, c1, c0);
        roots.sort();
        // Below lo the fall back to zero acceleration would have negative length.
        const double lo = -a0 / j;
        // The first bound keeps the peak within aMax; the second keeps the ramps of the peak and
        // the trough within tf.
        const double hi = std::min((aMax - a0) / j, (tf + (2 * aMin - a0 - af) / j) / 2);
        auto durations = [&](auto x) {
            using T = decltype(x);
            // Carries the velocity balance for a given x, and the phases add up to tf by
            // construction. With a0 = af = vd = 0, aMin = -1, j = 1 and x = 2, R is 4 and t5 is 3:
            // the peak gains 4 and the trough loses 0.5 + 3 + 0.5.
            const T R = -(j * (j * x * x + 2 * a0 * x - vd) + (a0_a0 + af_af) / 2) / aMin;
            return std::array<T, 7> {x,
                                     T {0.0},
                                     x + a0 / j,
                                     tf - (R - aMin + a0 + af) / j - 2 * x,
                                     T {-aMin / j},
                                     (R + aMin) / j,
                                     T {(af - aMin) / j}};
        };
        for (double x : roots) {
            if (x < lo || x > hi) {
                continue;
            }
            // At x = -a0 / j the peak vanishes and the derivative of the quartic is zero. A Newton
            // step would divide by that vanishing slope, so such a root is used as it is.
            if (std::abs(a0 + j * x) > 3.552713678800501e-15) {
                x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
                x = detail::polish(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
            }
            profile.t = durations(x);
            if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC1_VEL, j, vMax, vMin, aMax, aMin)) {
                return true;
            }
        }
    }
    {
        // Second shape: the trough is replaced by another hump that holds aMax, hence
        // ControlSigns::UDUD and aMax in place of aMin.
        const double B = (2 * af - a0) * aMax + a0_a0 - af_af - aMax * aMax - 2 * j * (vd - tf * aMax);
        const double Y = 2 * j * vd + aMax * aMax;
        const double c3 = (4 * a0 - 2 * aMax) / j;
        const double c2 = (4 * a0_a0 - 3 * a0 * aMax + B) / jj;
        const double c1 = 2 * a0 * B / (jj * j);
        const double c0 = (3 * (a0_p4 + af_p4) - 4 * aMax * (2 * af_p3 + a0_p3) - 24 * af * aMax * j * vd
                           + 12 * j * (2 * aMax * j * g1 + aMax * aMax * vd + j * vd_vd)
                           - 6 * a0_a0 * (Y + af_af - 2 * aMax * (j * tf + af)) + 6 * af_af * Y)
                          / (12 * j4);
        auto roots = roots::solveQuartMonic(c3, c2, c1, c0);
        roots.sort();
        const double lo = -a0 / j;
        const double hi = std::min((aMax - a0) / j, (tf + (ad - 2 * aMax) / j) / 2);
        auto durations = [&](auto x) {
            using T = decltype(x);
            // H plays the part of R. With a0 = af = 0, aMax = j = 1, x = 1, vd = 4 and tf = 10, H
            // is -3, t5 is 2 and the cruise is 4; the humps gain 1 and 3.
            const T H = ((a0_a0 - af_af) / 2 + jj * x * x - j * (vd - 2 * a0 * x)) / aMax;
            return std::array<T, 7> {x,
                                     T {0.0},
                                     x + a0 / j,
                                     tf + (ad + H - aMax) / j - 2 * x,
                                     T {aMax / j},
                                     -(H + aMax) / j,
                                     T {(aMax - af) / j}};
        };
        for (double x : roots) {
            if (x < lo || x > hi) {
                continue;
            }
            x = detail::polish(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true);
            profile.t = durations(x);
            if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDUD, ReachedLimits::ACC1_VEL, j, vMax, vMin, aMax, aMin)) {
                return true;
            }
        }
    }
    return false;
}

bool PositionStep2::time_acc0_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    // Leaves early when tf cannot hold the ramp to aMax and the ramp back to zero; a negative ramp
    // time counts as zero here.
    if (tf < std::max(0.0, (aMax - a0) / j) + std::max(0.0, aMax / j)) {
        return false;
    }
    const double jj = j * j;
    const double j4 = jj * jj;
    const double t0 = (aMax - a0) / j;
    const double t2 = aMax / j;
    // Shared by both quartics below, with opposite signs.
    const double F = 12 * j * (2 * aMax * j * (vf * tf - pd) - aMax * aMax * vd - j * vd_vd);

    {
        const double c3 = 2 * aMax / j;
        const double c2 = (2 * ad * aMax + a0_a0 - af_af + aMax * aMax + 2 * j * (vd - tf * aMax)) / jj;
        // The linear coefficient is zero because the free phase starts at zero acceleration: x
        // enters the velocity just as x^2, which makes x = 0 a stationary point.
        const double c0 = -(6 * af_af * (2 * j * vd + aMax * aMax - 2 * aMax * j * tf) + 4 * aMax * (2 * a0_p3 + af_p3)
                            - 3 * (a0_p4 + af_p4) - 12 * a0 * aMax * (af_af - 2 * j * vd)
                            + 6 * a0_a0 * (af_af - aMax * aMax - 2 * j * vd) + F)
                          / (12 * j4);
        auto roots = roots::solveQuartMonic(c3, c2, 0.0, c0);
        roots.sort();
        const double lo = -af / j;
        // Keeps the trough above aMin in the direct call and lets x fit into what the first two
        // ramps leave of tf.
        const double hi = std::min(-aMin / j, tf - (2 * aMax - a0) / j);
        auto durations = [&](auto x) {
            using T = decltype(x);
            // Velocity that the first hump must gain, scaled by j / aMax. With a0 = af = 0, aMax =
            // j = 1, x = 1 and vd = 3, R is 4 and the hold is 3: the hump gains 4 and the trough
            // takes 1 back.
            const T R = (j * (j * x * x + vd) + (a0_a0 - af_af) / 2) / aMax;
            return std::array<T, 7> {T {t0}, (R - aMax) / j, T {t2},    tf - (R + ad + aMax) / j - 2 * x,
                                     x,      T {0.0},        af / j + x};
        };
        for (double x : roots) {
            if (x < lo || x > hi) {
                continue;
            }
            // Near x = 0 the slope is close to zero too, so the refinement is left out.
            if (x > eps) {
                x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
                x = detail::polish(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
            }
            profile.t = durations(x);
            if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, ReachedLimits::ACC0_VEL, j, vMax, vMin, aMax, aMin)) {
                return true;
            }
        }
    }
    {
        // Second shape: after the cruise comes a further rise to j * x and a fall to af, so the
        // later phases add velocity instead of removing it.
        const double c3 = -2 * aMax / j;
        const double c2 = -(a0_a0 + af_af - 2 * aMax * (a0 + af) + aMax * aMax + 2 * j * (vd - tf * aMax)) / jj;
        const double c0 =
            (3 * (a0_p4 + af_p4) - 4 * aMax * (2 * a0_p3 + af_p3) + 6 * a0_a0 * (aMax * aMax + af_af + 2 * j * vd)
             - 12 * a0 * aMax * (2 * j * vd + af_af) + 6 * af_af * (2 * j * vd + aMax * aMax - 2 * aMax * j * tf) - F)
            / (12 * j4);
        auto roots = roots::solveQuartMonic(c3, c2, 0.0, c0);
        roots.sort();
        // The last phase is x - af / j, which is negative below this bound. The upper bound
        // likewise keeps the second hump within aMax.
        const double lo = af / j;
        const double hi = std::min(aMax / j, tf - aMax / j);
        auto durations = [&](auto x) {
            using T = decltype(x);
            // The second hump already supplies j * x^2, so the first has less to gain: the same
            // numbers as for R give L = 2 and a hold of 1.
            const T L = ((a0_a0 + af_af) / 2 + j * (vd - j * x * x)) / aMax;
            return std::array<T, 7> {T {t0}, (L - aMax) / j, T {t2},    tf - (L - a0 - af + aMax) / j - 2 * x,
                                     x,      T {0.0},        x - af / j};
        };
        for (double x : roots) {
            if (x < lo || x > hi) {
                continue;
            }
            x = detail::newton_step(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true);
            x = detail::polish(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true);
            profile.t = durations(x);
            if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDUD, ReachedLimits::ACC0_VEL, j, vMax, vMin, aMax, aMin)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace orvalt::mirvek
