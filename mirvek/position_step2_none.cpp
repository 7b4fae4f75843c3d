/*
 * Searches for the seven segment durations of a motion that must last exactly tf, either with a
 * constant-velocity middle part or with no limit reached. An attempt gets one unknown from a
 * polynomial or a closed formula, derives the remaining durations from the total time and the end
 * conditions, writes the set into the caller's profile and lets the profile's own check decide.
 * The first set that passes ends the search and stays in the profile. A rejected set is
 * overwritten by the next attempt, so the durations must not be used after a false result.
 * Boundary values are members that are read but not changed here.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/roots.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "position_balance.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

// Takes profiles whose segment 3 runs at zero acceleration, with x, the length of segment 0, as
// the unknown. UDDU, where the second ramp works against the first, is tried before UDUD, where
// both push the same way. The UDUD part at the end is also reached from rest when the cubic gave
// nothing usable.
bool PositionStep2::time_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    using detail::sqrt;
    using std::sqrt;
    const double jj = j * j;
    // Bounds for x. Segment 2 lasts x + a0 / j and must not be negative, the peak acceleration a0
    // + j * x must stay within aMax, and the first ramp, 2 * x + a0 / j long, must fit into tf.
    // With j = 1, a0 = 0.5, aMax = 2 and tf = 4 the interval is [0, 1.5].
    const double lo = std::max(-a0 / j, 0.0);
    const double hi = std::min((aMax - a0) / j, (tf - a0 / j) / 2);

    // The durations are stored before the check because check reads them from the profile and is
    // not handed them.
    auto accept = [&](const auto& durations, ControlSigns signs) {
        profile.t = durations;
        return profile.check<Pins::ZeroAcc3>(signs, ReachedLimits::VEL, j, vMax, vMin, aMax, aMin);
    };

    const bool at_rest = std::abs(v0) < eps && std::abs(a0) < eps && std::abs(vf) < eps && std::abs(af) < eps;
    if (at_rest) {
        // Four equal jerk phases of length x reach the speed j * x^2 and cover j * x^2 * (tf - 2 *
        // x), which set equal to pd gives this cubic. For j = 1, tf = 4 and pd = 0.75 one root is
        // x = 0.5, so the durations are 0.5, 0, 0.5, 2, 0.5, 0, 0.5.
        auto roots = solve_cubic(1.0, -tf / 2, 0.0, pd / (2 * j));
        roots.sort();
        for (double x : roots) {
            // The cruise lasts tf - 4 * x, which would be negative for such a root.
            if (x > tf / 4) {
                continue;
            }
            // One Newton step on the distance error. Its slope, 2 * j * x * (tf - 3 * x), vanishes
            // at x = 0, hence the guard; the tf / 4 bound above already keeps the other factor
            // away from zero.
            if (x > eps) {
                x -= ((tf - 2 * x) * x * x * j - pd) / (2 * j * x * (tf - 3 * x));
            }
            if (accept(std::array<double, 7> {x, 0, x, tf - 4 * x, x, 0, x}, ControlSigns::UDDU)) {
                return true;
            }
        }
    } else {
        const double F = a0 * (af - j * tf);
        const double G = j * (j * tf - ad);
        const double O = af_af - 2 * j * (3 * vd + j * tf_tf - 2 * af * tf);
        const double S = af_p3 - 3 * jj * g1 - 3 * j * af * vd;
        const double N = 12 * j * (3 * j * vd_vd - vd * af_af + 2 * af * j * (g1 - tf * vd) - 2 * jj * tf * g1)
                         + 8 * j * tf * af_p3 + af_p4;
        // Coefficients run from the fifth power down to the constant term and are divided by G so
        // that the leading one is 1. A change to F, G, O, S or N therefore touches several of them
        // at once.
        const std::array<double, 6> quintic {
            1.0,
            (4 * af * j * tf + 15 * a0_a0 + af_af - 16 * F - 2 * j * (j * tf_tf + 3 * vd)) / (4 * G),
            (29 * a0_p3 - 2 * af_p3 - 33 * a0 * F + 6 * jj * g1 + 6 * j * af * vd + 6 * a0 * O) / (6 * j * G),
            (61 * a0_p4 - 76 * a0_a0 * F - 16 * a0 * S + 30 * a0_a0 * O + N) / (24 * jj * G),
            a0 * (N + 7 * a0_p4 - 10 * a0_a0 * F - 4 * a0 * S + 6 * a0_a0 * O) / (12 * jj * j * G),
            (3 * a0_a0 * N + 9 * a0_p4 * O + 36 * jj * af_af * vd_vd + 7 * a0_p6 + af_p6 - 12 * a0_p4 * F
             + 48 * jj * af_p3 * g1 - 8 * a0_p3 * S - 72 * jj * j * (j * g1 * g1 + vd_vd * vd + 2 * af * g1 * vd)
             - 6 * j * af_p4 * vd)
                / (144 * jj * jj * G),
        };
        // Generic because the refinement functions receive the function itself, not its result.
        // With both detail::sqrt and std::sqrt in scope, the unqualified sqrt is picked by the
        // type of x.
        auto durations = [&](auto x) {
            using T = decltype(x);
            // h follows from the velocity balance: the first ramp adds j * x^2 + 2 * a0 * x + a0^2
            // / (2 * j), the second changes the velocity by af^2 / (2 * j) - j * h^2, and together
            // they must give vd.
            const T h = sqrt((a0_a0 + af_af) / (2 * jj) + (x * (2 * a0 + j * x) - vd) / j);
            // Segment 2 removes exactly the acceleration that segment 0 left, so the cruise starts
            // at zero, and segment 6 outlasts segment 4 by af / j to end at af. Segment 3 receives
            // whatever time remains of tf.
            return std::array<T, 7> {x, T {0.0}, x + a0 / j, tf - 2 * (h + x) - (a0 + af) / j, h, T {0.0}, h + af / j};
        };
        const auto roots = roots_in_interval<5>(quintic, lo, hi, true);
        for (double x : roots) {
            // durations(x) meets the total time, the end velocity and the end acceleration by
            // construction, so an inexact root shows up as a position error. That is why x is
            // refined against pd alone.
            x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
            x = detail::polish(x, pd, ControlSigns::UDDU, j, v0, a0, durations, true);
            // Written as a negation so that a NaN from the refinement is skipped too; x > tf would
            // let it through.
            if (!(x <= tf)) {
                continue;
            }
            if (accept(durations(x), ControlSigns::UDDU)) {
                return true;
            }
        }
    }

    const double b = af + j * tf;
    const double r = af_af - 2 * j * (j * tf_tf + 2 * af * tf - 3 * vd);
    const double l = af_p3 - 3 * jj * g1 + 3 * j * af * vd;
    const double H = 12 * j * (vd * af_af + j * (3 * vd_vd + 2 * j * tf * g1) + 2 * af * j * (g1 - tf * vd)) + af_p4
                     - 8 * j * tf * af_p3;
    const double j3 = jj * j;
    const std::array<double, 7> sextic {
        1.0,
        (5 * a0 - b) / j,
        (39 * a0_a0 - r - 16 * a0 * b) / (4 * jj),
        (55 * a0_p3 - 33 * a0_a0 * b - 6 * a0 * r + 2 * l) / (6 * j3),
        (16 * a0 * l + H + 101 * a0_p4 - 76 * a0_p3 * b - 30 * a0_a0 * r) / (24 * jj * jj),
        a0 * (H + 11 * a0_p4 - 10 * a0_p3 * b - 6 * a0_a0 * r + 4 * a0 * l) / (12 * jj * j3),
        (11 * a0_p6 - af_p6 - 12 * a0_p5 * b - 48 * jj * g1 * af_p3 - 9 * a0_p4 * r
         + 72 * j3 * (j * g1 * g1 - vd_vd * vd - 2 * af * vd * g1) - 6 * j * vd * af_p4 - 36 * jj * af_af * vd_vd
         + 8 * a0_p3 * l + 3 * a0_a0 * H)
            / (144 * j3 * j3),
    };
    auto durations = [&](auto x) {
        using T = decltype(x);
        // Both ramps now add velocity, so h^2 is the share of vd that the first one leaves. With
        // a0 = af = 0, j = 1 and vd = 5, x = 1 gives h = 2, while x = 3 makes the argument -4 and
        // h NaN.
        const T h = sqrt((af_af - a0_a0) / (2 * jj) - (x * (j * x + 2 * a0) - vd) / j);
        return std::array<T, 7> {x, T {0.0}, x + a0 / j, tf - 2 * (h + x) + ad / j, h, T {0.0}, h - af / j};
    };
    const auto roots = roots_in_interval<6>(sextic, lo, hi);
    for (double x : roots) {
        x = detail::newton_step(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true);
        // The residual is a distance, not an error in x. The extra step is spent just on roots
        // that still miss pd by more than 1e-9.
        if (std::abs(detail::position_balance(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true)) > 1e-9) {
            x = detail::newton_step(x, pd, ControlSigns::UDUD, j, v0, a0, durations, true);
        }
        if (accept(durations(x), ControlSigns::UDUD)) {
            return true;
        }
    }
    return false;
}

// The order of the shapes decides the result: the first one accepted wins, so renumbering the
// cases can change which profile comes back. none_shape_count has to match the switch below,
// because an index past the last case yields false and a smaller count leaves out the final
// shapes.
bool PositionStep2::time_none(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j) {
    for (std::size_t shape = 0; shape + 1 < none_shape_count; ++shape) {
        if (time_none_shape(shape, profile, vMax, vMin, aMax, aMin, j)) {
            return true;
        }
    }
    return time_none_shape(none_shape_count - 1, profile, vMax, vMin, aMax, aMin, j);
}

// Runs one numbered attempt. Under UDDU, segments 0 and 6 change the acceleration at rate +j and
// segments 2 and 4 at -j; under UDUD, 0 and 4 use +j, and 2 and 6 use -j. Segments 1, 3 and 5 hold
// it constant. A new case must choose durations that add up to tf and end at af under the pattern
// it passes on.
bool PositionStep2::time_none_shape(std::size_t shape, Profile& profile, double vMax, double vMin, double aMax,
                                    double aMin, double j) {
    using detail::sqrt;
    using std::sqrt;
    const double jj = j * j;
    const double j3 = jj * j;
    const double j4 = jj * jj;

    auto accept = [&](const auto& durations, ControlSigns signs) {
        profile.t = durations;
        return profile.check(signs, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin);
    };

    switch (shape) {
    case 0: {
        // 1. Symmetric three-segment shape from rest acceleration and velocity, jerk solved.
        if (std::abs(v0) < eps && std::abs(a0) < eps && std::abs(af) < eps) {
            // The jerk is the unknown here because the durations are fixed fractions of tf. With
            // vf = 0, pd = 2 and tf = 4 this gives 4 * (8 + 8) / 64 = 1, and a jerk of 1 over 1, 2
            // and 1 time units covers a distance of 2.
            const double jf =
                4 * (4 * pd - 2 * tf * vf + std::sqrt(vf_vf * tf_tf + (4 * pd - vf * tf) * (4 * pd - vf * tf))) / tf_p3;
            profile.set_durations(tf / 4, 0, tf / 2, 0, 0, 0, tf / 4);
            if (profile.check_with_jerk(ControlSigns::UDDU, ReachedLimits::NONE, jf, j, vMax, vMin, aMax, aMin)) {
                return true;
            }
        }
        return false;
    }
    case 1: {
        // 2. Plateau below the limit in segment 3, from and to zero acceleration.
        if (std::abs(a0) < eps && std::abs(af) < eps) {
            // x is the length of segment 0. The four arguments are the coefficients from the cubic
            // term down to the constant; the leading 1 is implied.
            auto roots =
                roots::solveQuartMonic(-2 * tf, tf_tf + 2 * vd / j, 4 * (pd - vf * tf) / j, (j * tf * g2 + vd_vd) / jj);
            roots.sort();
            auto durations = [&](auto x) {
                using T = decltype(x);
                // Solves the velocity balance for t2, leaving position to the quartic. With j = 1,
                // tf = 4, vd = 2 and x = 1, t2 = (-3 + 2) / -2 = 0.5, and the durations 1, 0, 0.5,
                // 2, 0.5 add up to tf.
                const T t2 = (j * x * (x - tf) + vd) / (j * (2 * x - tf));
                return std::array<T, 7> {x, T {0.0}, t2, tf - 2 * x, x - t2, T {0.0}, T {0.0}};
            };
            for (double x : roots) {
                // Beyond tf / 2 the plateau tf - 2 * x would be negative; beyond the second bound
                // the peak a0 + j * x would pass aMax.
                if (x > tf / 2 || x > (aMax - a0) / j) {
                    continue;
                }
                x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations);
                if (accept(durations(x), ControlSigns::UDDU)) {
                    return true;
                }
            }
        }
        return false;
    }
    case 2: {
        // 3. Four jerk phases without plateaus.
        {
            const double q = j * tf + af;
            const double M = 3 * jj * (8 * pd + j * tf_p3 - 8 * tf * vf);
            const double U =
                a0_p3 - af_p3 - 3 * af_af * j * tf + 9 * af * jj * tf_tf - 3 * a0_a0 * q + 3 * a0 * q * q + M;
            const double I = 6 * af_af * jj * tf_tf + a0_p4 + af_p4 + 4 * af_p3 * j * tf - 3 * j4 * tf_p4
                             - 4 * a0_p3 * q + 6 * a0_a0 * q * q - 12 * af * jj * (8 * pd + j * tf_p3 - 8 * tf * v0)
                             + 48 * jj * vd_vd + 48 * j3 * tf * g2
                             - 4 * a0 * (3 * af_af * j * tf + af_p3 - 9 * af * jj * tf_tf - M);
            const double E = 3 * (a0_a0 + af_af - 2 * af * j * tf - 2 * a0 * q - j * (j * tf_tf + 4 * v0 - 4 * vf));
            const double D = 2 * jj * (2 * U * U - I * E);
            // S takes the sign of j, as does the leading factor of Z. In a mirrored motion, with
            // j, velocities, accelerations and pd negated, the quotients therefore keep their
            // values.
            const double S = std::sqrt(D) / j;
            const double B = 48 * jj * pd + 12 * a0_a0 * af + 4 * af_p3 - 4 * a0_p3 - 12 * a0 * af_af
                             + 12 * j * tf * (a0_a0 - af_af) - 24 * jj * tf * (v0 + vf) + 24 * j * ad * vd;
            const double Z = 12 * j * (-a0_a0 - af_af + 2 * af * j * tf + 2 * a0 * q + jj * tf_tf + 4 * j * (v0 - vf));
            const double Cc = 2 * a0_p3 - 2 * af_p3 - 6 * a0_a0 * af + 6 * a0 * af_af;
            // t2 and t4 share the same root, so their sum is 2 * S / Z and their difference 2 * B
            // / Z. A negative D turns S, and with it all four durations, into NaN.
            const double t2 = (S + B) / Z;
            const double t4 = (S - B) / Z;
            const double t0 = (Cc - 48 * jj * (vf * tf - pd) - 6 * j * tf * (a0_a0 + af_af) + 12 * j * tf * a0 * af
                               + 6 * jj * tf_tf * (3 * af + a0 + j * tf) - S)
                              / Z;
            const double t6 = (12 * j * tf * a0 * af + 48 * jj * g1 - Cc - 6 * j * tf * (a0_a0 + af_af)
                               + 6 * jj * tf_tf * (3 * a0 + af + j * tf) - S)
                              / Z;
            if (accept(std::array<double, 7> {t0, 0, t2, 0, t4, 0, t6}, ControlSigns::UDUD)) {
                return true;
            }
        }
        return false;
    }
    case 3: {
        // 4. Quartic in t0 with a plateau below the limit in segment 3.
        {
            const double k = af + j * tf;
            const double K = 3 * af_af * j * tf;
            const double R = 6 * jj * (vf * tf - pd);
            const double c3 = -2 * (j * tf + ad) / j;
            const double c2 = 2 * (af_af + a0_a0 + j * (af * tf + vd) - 2 * a0 * k) / jj + tf_tf;
            const double c1 = 2 * (3 * a0 * k * (k - a0) + a0_p3 - af_p3 - K - R) / (3 * j3);
            // Generalises case 1 to arbitrary a0 and af. With both at zero, the four coefficients
            // and t2 reduce to the expressions used there, which is a handy test after an edit.
            const double c0 =
                (4 * af_p3 * j * tf + a0_p4 + af_p4 - 4 * a0_p3 * k + 6 * a0_a0 * k * k + 24 * jj * af * g1
                 - 4 * a0 * (af_p3 + K + R) + 6 * jj * af_af * tf_tf + 12 * jj * (j * tf * g2 + vd_vd))
                / (12 * j4);
            auto roots = roots::solveQuartMonic(c3, c2, c1, c0);
            roots.sort();
            auto durations = [&](auto x) {
                using T = decltype(x);
                const T t2 =
                    (2 * j * (j * x * (x - tf) - a0 * tf - ad * x + vd) + ad_ad) / (2 * j * (j * (2 * x - tf) - ad));
                const T t3 = ad / j + tf - 2 * x;
                return std::array<T, 7> {x, T {0.0}, t2, t3, tf - (x + t2 + t3), T {0.0}, T {0.0}};
            };
            const double hi = std::min((ad / j + tf) / 2, (aMax - a0) / j);
            for (double x : roots) {
                // Segment 4 lasts x - t2 - ad / j, so x cannot be below ad / j, and above (ad / j
                // + tf) / 2 the plateau t3 would be negative. With a0 = 0, af = 1, j = 1 and tf =
                // 4, x has to lie in [1, 2.5], or lower if aMax demands it.
                if (x < ad / j || x > hi) {
                    continue;
                }
                x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations);
                if (accept(durations(x), ControlSigns::UDDU)) {
                    return true;
                }
            }
        }
        return false;
    }
    case 4: {
        // 5. Plateaus at a0 and below it, closed form.
        {
            const double Q = 3 * a0 * (2 * af_af - 2 * j * af * tf + jj * tf_tf) + 2 * (a0_p3 - af_p3)
                             - 6 * a0_a0 * (af - j * tf) + 6 * jj * g1 + 6 * j * ad * vd;
            const double W = 2 * j * (a0 * tf - vd) + ad_ad;
            const double delta = 4 * Q * Q - 18 * W * W * W;
            const double Y = 3 * j * W;
            const double t3 =
                (3 * j * tf * (af_af - a0_a0) + af_p3 - a0_p3 - 3 * ad * (2 * j * vd + a0 * af) - 6 * jj * g2) / Y;
            // Y contains the factor j, so the explicit sign cancels it and t5 takes the sign of W
            // in either direction of motion. A negative delta makes t5, and the two durations
            // built on it, NaN.
            const double t5 = (j > 0 ? 1.0 : -1.0) * std::sqrt(delta) / Y;
            // t4 and t6 split the time left after t3 and t5, with t6 longer by ad / j so that the
            // motion ends at af. If 1 is left and ad / j = 0.2, they are 0.4 and 0.6.
            const double t4 = (tf - t3 - t5) / 2 - ad / (2 * j);
            const double t6 = (tf - t3 - t5) / 2 + ad / (2 * j);
            if (accept(std::array<double, 7> {0, 0, 0, t3, t4, t5, t6}, ControlSigns::UDDU)) {
                return true;
            }
        }
        return false;
    }
    case 5: {
        // 6. Quartic in t2.
        {
            const double Dz = 2 * j * tf * (a0 + af) + ad_ad - j * (4 * vd + j * tf_tf);
            const double Uq =
                5 * af_p3 - 9 * af_af * j * tf - 6 * af * j * vd + 6 * jj * (3 * tf * vf - v0 * tf - 2 * pd);
            const double Dr = 2 * j * (2 * j * tf_tf - vd) + 5 * af_af - 8 * af * j * tf;
            const double Dt = j * tf * (3 * tf * v0 - vf * tf - 2 * pd) - vd_vd - g2 * af;
            const double DA = j * tf_tf * g1 - vd * (3 * tf * vf - v0 * tf - 2 * pd);
            const double DK = 24 * af * jj * (j * tf_p3 - 2 * pd + 2 * vf * tf) + 5 * af_p4 - 8 * af_p3 * j * tf
                              - 12 * af_af * j * (j * tf_tf + vd)
                              - 6 * jj * (8 * j * tf * (vf * tf - pd) + jj * tf_p4 - 2 * vd_vd);
            const double Eb = 4 * af_p3 * j * (j * tf_tf + vd);
            const double c3 = -(6 * a0 * (2 * af_af - 2 * af * j * tf + j * (j * tf_tf - 2 * vd)) + 4 * (a0_p3 - af_p3)
                                - 12 * a0_a0 * (af - j * tf) + 6 * af * j * (3 * j * tf_tf + 2 * vd)
                                - 6 * jj * (j * tf_p3 - 4 * pd - 2 * tf * v0 + 6 * tf * vf))
                              / (3 * j * Dz);
            const double c2 = -(2 * a0
                                    * (af * j * (-3 * j * tf_tf - 4 * vd) + 2 * af_p3 - 2 * af_af * j * tf
                                       + jj * (j * tf_p3 - 6 * pd - 4 * tf * v0 + 10 * tf * vf))
                                + a0_a0 * (-6 * af_af + 8 * af * j * tf - 4 * j * (j * tf_tf - vd)) - a0_p4 - af_p4
                                + 4 * a0_p3 * (af - j * tf) + 2 * af_af * j * (2 * vd + j * tf_tf)
                                - 4 * af * jj * (j * tf_p3 - 3 * pd + 2 * tf * v0 + vf * tf)
                                + jj * (jj * tf_p4 - 8 * vd_vd + 4 * j * tf * (2 * vf * tf + v0 * tf - 3 * pd)))
                              / (jj * Dz);
            const double c1 = -(Eb + af_p4 * j * tf + a0_p5 - af_p5 - 5 * a0_p4 * (af - j * tf) + 2 * a0_p3 * Dr
                                + 12 * af * jj * Dt - 2 * a0_a0 * Uq - 12 * j3 * DA + a0 * DK)
                              / (3 * j3 * Dz);
            const double c0 = -(6 * af_p4 * j * vd - a0_p6 - af_p6 + 6 * a0_p5 * (af - j * tf) - 48 * af_p3 * jj * g1
                                + 72 * j3 * (2 * af * g1 * vd + j * g1 * g1 + vd_vd * vd) - 3 * a0_p4 * Dr
                                - 36 * af_af * jj * vd_vd + 4 * a0_p3 * Uq - 3 * a0_a0 * DK
                                + 6 * a0 * (12 * jj * (j * DA - af * Dt) + af_p5 - af_p4 * j * tf - Eb))
                              / (18 * j4 * Dz);
            // x is the length of segment 2 here, as segments 0 and 1 are empty. All four
            // coefficients are divided by a multiple of Dz.
            auto roots = roots::solveQuartMonic(c3, c2, c1, c0);
            roots.sort();
            const double abs_j = std::abs(j);
            auto durations = [&](auto x) {
                using T = decltype(x);
                // w comes from the velocity balance and equals twice the acceleration change in
                // segment 4. Dividing by abs_j keeps t4 from turning negative when j is.
                const T w = sqrt(2 * ad_ad + 4 * j * (a0 * tf + ad * x + j * x * (x - tf) - vd));
                const T t3 = tf - 2 * x - ad / j - w / abs_j;
                const T t4 = w / (2 * abs_j);
                return std::array<T, 7> {T {0.0}, T {0.0}, x, t3, t4, T {0.0}, tf - (x + t3 + t4)};
            };
            for (double x : roots) {
                // Segment 2 lowers the acceleration to a0 - j * x, and this bound keeps that value
                // from passing aMin.
                if (x > (a0 - aMin) / j) {
                    continue;
                }
                x = detail::newton_step(x, pd, ControlSigns::UDDU, j, v0, a0, durations);
                if (accept(durations(x), ControlSigns::UDDU)) {
                    return true;
                }
            }
        }
        return false;
    }
    case 6: {
        // 7. Quartic in t0 with a plateau below the limit in segment 1.
        {
            const double u = af - j * tf;
            const double P0 = 3 * tf * vf - 2 * pd - v0 * tf;
            const double P2 = j * tf - ad;
            const double P3 = j * tf_tf * g1 - P0 * vd;
            const double P6 = 8 * af_p3 * j * tf;
            const double P7 = 2 * j * (2 * j * tf_tf - vd - 4 * af * tf) + 5 * af_af;
            const double Pf = 12 * af_af * j * (j * tf_tf + vd);
            const double Ph = 24 * af * jj * (j * tf_p3 - 2 * pd + 2 * vf * tf);
            const double Pi = 6 * jj * (8 * j * tf * (vf * tf - pd) + jj * tf_p4 - 2 * vd_vd);
            const double Pj = af_p4 * j * tf;
            const double Pk = 3 * jj * P2 * P2;
            const double PU = 4 * af_p3 * j * (j * tf_tf + vd);
            const double Po = 5 * af_p3 - 9 * af_af * j * tf - 6 * af * j * vd + 6 * jj * P0;
            const double Pe = j * tf * (3 * tf * v0 - 2 * pd - vf * tf) - vd_vd;
            // The coefficients are scaled by powers of P2, which is j * tf - ad. Pk already holds
            // its square together with 3 * jj, so c3 is the one divided by P2 itself.
            const double c3 = (4 * af * tf - 2 * j * tf_tf - 4 * vd) / P2;
            const double c2 = (8 * a0_p3 * u + 6 * af_af * jj * tf_tf - 2 * (af_p4 + a0_p4) + P6 - 12 * a0_a0 * u * u
                               - 12 * af * jj * (j * tf_p3 - pd - 2 * tf * v0 + 3 * tf * vf)
                               + 2 * a0
                                     * (9 * jj * af * tf_tf + 4 * af_p3 - 12 * af_af * j * tf
                                        - 3 * jj * (2 * pd + j * tf_p3 - 2 * vf * tf))
                               + 3 * jj * (4 * vd_vd + jj * tf_p4 - 4 * j * tf * (v0 * tf + pd - 2 * vf * tf)))
                              / Pk;
            const double c1 =
                (a0 * (-5 * af_p4 + P6 + Pf - Ph + Pi) + 5 * a0_p4 * u + af_p5 - a0_p5 - Pj - 2 * a0_p3 * P7 - PU
                 + 12 * af_af * jj * g2 - 12 * af * jj * Pe + 2 * a0_a0 * Po + 12 * j3 * P3)
                / (Pk * j);
            const double c0 = -(36 * af_af * jj * vd_vd + 48 * af_p3 * jj * g1 + a0_p6 + af_p6 - 6 * a0_p5 * u
                                - 72 * j3 * (2 * af * g1 * vd + vd_vd * vd + j * g1 * g1) + 3 * a0_p4 * P7
                                - 6 * af_p4 * j * vd - 4 * a0_p3 * Po + 3 * a0_a0 * (5 * af_p4 - P6 - Pf + Ph - Pi)
                                - 6 * a0 * (af_p5 - Pj - PU + 12 * jj * (g2 * af_af - Pe * af + P3 * j)))
                              / (6 * jj * Pk);
            auto roots = roots::solveQuartMonic(c3, c2, c1, c0);
            roots.sort();
            for (double x : roots) {
                if (x > tf || x > (aMax - a0) / j) {
                    continue;
                }
                // The velocity balance gives t2. With a0 = af = 0, j = 1, tf = 4, vd = 1.75 and x
                // = 1, t2 = sqrt(4 - 1.75) = 1.5, so the durations are 1, 1, 1.5, 0, 0.5 and add
                // up to tf.
                const double t2 = std::sqrt((a0 * (x + tf) - af * x + j * tf * x - vd) / j + ad_ad / (2 * jj));
                if (accept(std::array<double, 7> {x, tf - ad / j - 2 * t2, t2, 0, ad / j + t2 - x, 0, 0},
                           ControlSigns::UDUD)) {
                    return true;
                }
            }
        }
        return false;
    }
    case 7: {
        // 8. Two jerk phases around a plateau below the limit.
        {
            // Time, end velocity and end acceleration already fix the three durations, so pd does
            // not appear in them. With a0 = af = 0, j = 1, tf = 4 and vd = 3, t1 = sqrt(-12 + 16)
            // = 2 and t0 = t2 = 1.
            const double t1 = std::sqrt(j * (2 * tf * (a0 + af) - 4 * vd + j * tf_tf) - ad_ad) / std::abs(j);
            const double t0 = (tf - t1 + ad / j) / 2;
            const double t2 = (tf - t1 - ad / j) / 2;
            if (accept(std::array<double, 7> {t0, t1, t2, 0, 0, 0, 0}, ControlSigns::UDDU)) {
                return true;
            }
        }
        return false;
    }
    case 8: {
        // 9. Two jerk phases around one plateau, jerk solved.
        {
            const double C9 =
                (a0_a0 + af_af + 10 * a0 * af) * tf_tf + 24 * ((v0 * af - vf * a0) * tf - pd * ad) + 12 * vd_vd;
            const double D9 = -3 * tf * (tf_tf * (a0 + af) * (a0 + af) - 4 * tf * vd * (a0 + af) + 4 * vd_vd);
            // x is the length of the plateau. Unlike the quartics, this cubic is passed with its
            // leading coefficient, ad_ad, instead of being divided by it.
            auto roots = solve_cubic(ad_ad, ad_ad * tf, C9, D9);
            roots.sort();
            for (double x : roots) {
                if (x > tf) {
                    continue;
                }
                // Both jerk phases push the same way and share tf - x, in which the acceleration
                // must change by ad. With a0 = 0, af = 1, tf = 3, vd = 1.5 and x = 1, jf = 0.5 and
                // t0 = (3 - 2) / 1 = 1, leaving 1 for segment 6.
                const double jf = ad / (tf - x);
                const double t0 = (2 * (vd - a0 * tf) + ad * (x - tf)) / (2 * jf * x);
                profile.set_durations(t0, x, 0, 0, 0, 0, tf - t0 - x);
                if (profile.check_with_jerk(ControlSigns::UDDU, ReachedLimits::NONE, jf, j, vMax, vMin, aMax, aMin)) {
                    return true;
                }
            }
        }
        return false;
    }
    case 9: {
        // 10. Three jerk phases, closed form.
        const double t0 = (2 * tf * (a0 + af) + ad_ad / j - j * tf_tf - 4 * vd) / (4 * (ad - j * tf));
        // Phases 0 and 6 must outlast phase 2 by ad / j while all three fill tf, which fixes t2.
        // The velocity balance then gives t0; pd is not used. With j = 1, tf = 4 and a0, af and vd
        // all zero, the result is 1, 2, 1.
        const double t2 = tf / 2 - ad / (2 * j);
        return accept(std::array<double, 7> {t0, 0, t2, 0, 0, 0, tf - t0 - t2}, ControlSigns::UDDU);
    }
    default:
        return false;
    }
}

}  // namespace orvalt::mirvek
