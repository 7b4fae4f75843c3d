#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>

#include "orvalt/mirvek/roots.hpp"
#include "orvalt/mirvek/steps.hpp"
#include "shared.hpp"

namespace orvalt::mirvek {

namespace {

//! True when t^4 + a t^3 + b t^2 + c t + d provably has no root in [max(lo, 0), hi], nor within a wide margin
//! around it: the Taylor expansion about the middle of the range is bounded over the widened range, and the
//! value there must exceed that bound by far more than rounding (or an inexact root of the solver) could
//! account for. A shape whose roots are only used within that range then need not solve its quartic. Ranges
//! that are not numbers are never ruled out.
bool quartic_misses_range(double a, double b, double c, double d, double lo, double hi) {
    if (std::isnan(lo) || std::isnan(hi)) {
        return false;
    }
    lo = std::max(lo, 0.0);
    if (!(hi >= lo)) {
        return true;
    }
    const double margin = 1e-7 * (1.0 + std::abs(hi));
    const double m = (lo + hi) / 2;
    const double r = (hi - lo) / 2 + margin;
    const double c0 = (((m + a) * m + b) * m + c) * m + d;
    const double c1 = ((4 * m + 3 * a) * m + 2 * b) * m + c;
    const double c2 = (6 * m + 3 * a) * m + b;
    const double c3 = 4 * m + a;
    const double variation = (((r + std::abs(c3)) * r + std::abs(c2)) * r + std::abs(c1)) * r;
    // Adding the rounding allowance, which is not negative, never lowers the bound: a value within the
    // variation alone is not ruled out, and the allowance need not be computed.
    const double bound = variation * (1 + 1e-9);
    if (!(std::abs(c0) > bound)) {
        return false;
    }
    const double am = std::abs(m);
    const double size = (((am + std::abs(a)) * am + std::abs(b)) * am + std::abs(c)) * am + std::abs(d);
    return std::abs(c0) > bound + 1e-9 * size;
}

}  // namespace

PositionStep1::PositionStep1(double p0, double v0, double a0, double pf, double vf, double af, double vMax, double vMin,
                             double aMax, double aMin, double jMax)
    : v0(v0), a0(a0), vf(vf), af(af), vMax(vMax), vMin(vMin), aMax(aMax), aMin(aMin), jMax(jMax), pd(pf - p0),
      v0_v0(v0 * v0), vf_vf(vf * vf), a0_a0(a0 * a0), a0_p3(a0 * a0 * a0), a0_p4(a0_a0 * a0_a0), af_af(af * af),
      af_p3(af * af * af), af_p4(af_af * af_af), jMax_jMax(jMax * jMax) {
    // The slots are not zero-filled; the shape parameter is set here as well, since the shapes with a cruise do
    // not write it.
    for (auto& profile : valid_profiles) {
        profile.brake.duration = 0.0;
        profile.shape_parameter = 0.0;
    }
    overflow.brake.duration = 0.0;
    overflow.shape_parameter = 0.0;
}

void PositionStep1::accept() {
    if (count >= slot_count) {
        return;
    }
    const Profile& accepted = valid_profiles[count];
    // Several shapes coincide where a boundary value sits on a limit (a DoF already at a target with the
    // acceleration on its limit has six of them); a copy in the same direction carries no information and
    // would only exhaust the slots.
    for (std::size_t i = 0; i < count; ++i) {
        const Profile& stored = valid_profiles[i];
        if (stored.direction == accepted.direction
            && std::abs(stored.t_sum[6] - accepted.t_sum[6])
                   < 5.684341886080802e-14 * std::max(1.0, accepted.t_sum[6])) {
            return;
        }
    }
    ++count;
    slot().copy_boundary_from(accepted);
}

bool PositionStep1::get_profile(const Profile& input, Block& block) {
    count = 0;
    valid_profiles[0].copy_boundary_from(input);

    // A DoF at its target that is moving (or accelerating) cannot stand still: besides taking no time at all, it
    // can only leave and come back, so every duration shorter than its shortest loop is blocked. A DoF at rest at
    // its target can wait for any duration and is served by the ordinary search below.
    std::optional<Profile> standstill;
    const bool at_rest = std::abs(v0) < eps && std::abs(a0) < eps && std::abs(vf) < eps && std::abs(af) < eps;
    const bool at_target = !at_rest && standstill_profile(input, standstill);

    auto run = [&](bool direct, auto builder, auto... flags) {
        if (direct) {
            (this->*builder)(vMax, vMin, aMax, aMin, jMax, flags...);
        } else {
            (this->*builder)(vMin, vMax, aMin, aMax, -jMax, flags...);
        }
    };

    if (std::abs(vf) < eps && std::abs(af) < eps) {
        const bool primary = pd >= 0;
        if (std::abs(v0) < eps && std::abs(a0) < eps && std::abs(pd) < eps) {
            run(primary, &PositionStep1::time_all_none_acc0_acc1, true);
        } else {
            for (bool direction : {primary, !primary}) {
                run(direction, &PositionStep1::time_all_vel, true);
                if (count > 0) {
                    break;
                }
                run(direction, &PositionStep1::time_all_none_acc0_acc1, true);
                if (count > 0) {
                    break;
                }
                run(direction, &PositionStep1::time_acc0_acc1, true);
                if (count > 0) {
                    break;
                }
            }
        }
    } else {
        run(true, &PositionStep1::time_all_vel, false);
        run(false, &PositionStep1::time_all_vel, false);
        run(true, &PositionStep1::time_all_none_acc0_acc1, false);
        run(false, &PositionStep1::time_all_none_acc0_acc1, false);
        run(true, &PositionStep1::time_acc0_acc1, false);
        run(false, &PositionStep1::time_acc0_acc1, false);
    }

    using Fallback = void (PositionStep1::*)(double, double, double, double, double);
    constexpr std::array<Fallback, 4> fallbacks {&PositionStep1::time_none_two_step, &PositionStep1::time_acc0_two_step,
                                                 &PositionStep1::time_vel_two_step,
                                                 &PositionStep1::time_acc1_vel_two_step};
    if (count == 0) {
        for (Fallback fallback : fallbacks) {
            run(true, fallback);
            if (count > 0) {
                break;
            }
            run(false, fallback);
            if (count > 0) {
                break;
            }
        }
    }

    if (at_target) {
        std::size_t moving = keep_moving_profiles();
        if (moving == 0) {
            // Rounding can hide the loops from the regular shapes (a duration of -1e-17 where 0 is meant); the
            // fallback shapes hold the simplest loops in closed form.
            for (Fallback fallback : fallbacks) {
                run(true, fallback);
                run(false, fallback);
            }
            moving = keep_moving_profiles();
        }
        return standstill_block(block, *standstill, moving);
    }

    return Block::calculate_block(block, valid_profiles, count);
}

bool PositionStep1::standstill_profile(const Profile& input, std::optional<Profile>& standstill) {
    if (!(std::abs(pd) < Profile::position_precision && std::abs(vf - v0) < Profile::velocity_precision
          && std::abs(af - a0) < Profile::acceleration_precision)) {
        return false;
    }
    Profile& profile = standstill.emplace(input);
    profile.set_durations(0, 0, 0, 0, 0, 0, 0);
    if (!profile.check(ControlSigns::UDDU, ReachedLimits::NONE, jMax, vMax, vMin, aMax, aMin)) {
        return false;
    }
    profile.shape_parameter = 0.0;
    return true;
}

std::size_t PositionStep1::keep_moving_profiles() {
    // Durations this short are the standstill itself, found again by a shape with a rounding residue.
    constexpr double standstill_duration = 5.684341886080802e-14;
    std::size_t moving = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (valid_profiles[i].t_sum[6] > standstill_duration) {
            if (moving != i) {
                valid_profiles[moving] = valid_profiles[i];
            }
            ++moving;
        }
    }
    count = moving;
    slot().copy_boundary_from(valid_profiles[0]);
    return moving;
}

bool PositionStep1::standstill_block(Block& block, const Profile& standstill, std::size_t moving) {
    block.set_min_profile(standstill);
    if (moving == 0) {
        return true;
    }
    Block loops;
    if (!Block::calculate_block(loops, valid_profiles, moving)) {
        // The loops do not form a block: block everything up to the longest one, which is valid.
        std::size_t longest = 0;
        for (std::size_t i = 1; i < moving; ++i) {
            if (valid_profiles[i].t_sum[6] > valid_profiles[longest].t_sum[6]) {
                longest = i;
            }
        }
        block.a = Block::Interval(standstill, valid_profiles[longest]);
        return true;
    }
    block.a = Block::Interval(standstill, loops.p_min);
    if (loops.a && loops.b) {
        // Only two intervals fit: the two of the loops are merged, which blocks some durations that would work.
        block.b = loops.b;
        block.b->left = std::min(loops.a->left, loops.b->left);
        block.b->right = std::max(loops.a->right, loops.b->right);
        if (loops.a->right > loops.b->right) {
            block.b->profile = loops.a->profile;
        }
    } else if (loops.a) {
        block.b = loops.a;
    }
    return true;
}

void PositionStep1::time_all_vel(double vMax, double vMin, double aMax, double aMin, double j, bool /*stop_at_first*/) {
    // At most one profile cruises at vMax, so the builder ends at its first success.
    const double t0 = (aMax - a0) / j;
    const double t1 = (a0_a0 / 2 - aMax * aMax - (v0 - vMax) * j) / (aMax * j);
    const double t2 = aMax / j;
    const double t4 = -aMin / j;
    const double t5 = -(af_af / 2 - aMin * aMin - (vf - vMax) * j) / (aMin * j);
    const double t6 = (af - aMin) / j;
    const double g = std::sqrt((vMax - v0) / j + a0_a0 / (2 * j * j));
    const double h = std::sqrt((vMax - vf) / j + af_af / (2 * j * j));
    const double jj = j * j;

    auto try_candidate = [&](ReachedLimits kind, double c0, double c1, double c2, double c3, double c4, double c5,
                             double c6) {
        // Every candidate here cruises: one whose cruise is shorter than this (or not a number) fails its check,
        // which is not worth writing the slot for. The ramps were tested not to be negative.
        if (!(c3 >= DBL_EPSILON)) {
            return false;
        }
        Profile& profile = slot();
        profile.set_durations(c0, c1, c2, c3, c4, c5, c6);
        if (profile.check<Pins::ZeroAcc3>(ControlSigns::UDDU, kind, j, vMax, vMin, aMax, aMin)) {
            accept();
            return true;
        }
        return false;
    };

    // A candidate with a negative duration fails its check at once: its cruise is not worth computing then.
    auto negative = [](double x) { return x < 0; };
    const bool acc0_ramp_fails = negative(t0) || negative(t1) || negative(t2);
    const bool acc1_ramp_fails = negative(t4) || negative(t5) || negative(t6);
    const bool vel0_ramp_fails = negative(g - a0 / j) || negative(g);
    const bool vel1_ramp_fails = negative(h) || negative(af / j + h);

    if (!acc0_ramp_fails && !acc1_ramp_fails) {
        const double T3a =
            (8 * aMax * aMin * (af_p3 - a0_p3 + 3 * j * (a0 * v0 - af * vf)) + 3 * (a0_p4 * aMin - af_p4 * aMax)
             + 6 * a0_a0 * aMin * (aMax * aMax - 2 * j * v0) - 6 * af_af * aMax * (aMin * aMin - 2 * j * vf)
             - 12 * j
                   * (aMax * aMin * ((v0 + vMax) * aMax - (vf + vMax) * aMin - 2 * j * pd)
                      + j * vMax * vMax * (aMin - aMax) + j * (vf_vf * aMax - v0_v0 * aMin)))
            / (24 * aMax * aMin * jj * vMax);
        if (try_candidate(ReachedLimits::ACC0_ACC1_VEL, t0, t1, t2, T3a, t4, t5, t6)) {
            return;
        }
    }

    if (!vel0_ramp_fails && !acc1_ramp_fails) {
        const double T3b = -(3 * af_p4 - 8 * aMin * (af_p3 - a0_p3) - 24 * aMin * j * (a0 * v0 - af * vf)
                             + 6 * af_af * (aMin * aMin - 2 * j * vf)
                             - 12 * j
                                   * (2 * aMin * j * pd + aMin * aMin * (vf + vMax) + j * (vMax * vMax - vf_vf)
                                      + aMin * g * (a0_a0 - 2 * j * (v0 + vMax))))
                           / (24 * aMin * jj * vMax);
        if (try_candidate(ReachedLimits::ACC1_VEL, g - a0 / j, 0, g, T3b, t4, t5, t6)) {
            return;
        }
    }

    if (!acc0_ramp_fails && !vel1_ramp_fails) {
        const double T3c = (8 * aMax * (af_p3 - a0_p3) + 3 * a0_p4 + 24 * aMax * j * (a0 * v0 - af * vf)
                            + 6 * a0_a0 * (aMax * aMax - 2 * j * v0)
                            - 12 * j
                                  * (aMax * h * (2 * j * (vf + vMax) - af_af) + aMax * aMax * (v0 + vMax)
                                     - 2 * aMax * j * pd + j * (vMax * vMax - v0_v0)))
                           / (24 * aMax * jj * vMax);
        if (try_candidate(ReachedLimits::ACC0_VEL, t0, t1, t2, T3c, h, 0, af / j + h)) {
            return;
        }
    }

    if (vel0_ramp_fails || vel1_ramp_fails) {
        return;
    }
    const double T3d = ((af_af * h + a0_a0 * g) / 2 + a0 * v0 - af * vf) / (j * vMax)
                       + (af_p3 - a0_p3) / (3 * jj * vMax) - (v0 / vMax + 1) * g - (vf / vMax + 1) * h + pd / vMax;
    try_candidate(ReachedLimits::VEL, g - a0 / j, 0, g, T3d, h, 0, af / j + h);
}

void PositionStep1::time_acc0_acc1(double vMax, double vMin, double aMax, double aMin, double j, bool stop_at_first) {
    const double jj = j * j;
    const double D =
        4 * (vf_vf * aMax - v0_v0 * aMin - 2 * aMax * aMin * pd) / (aMax - aMin)
        + (aMax * aMin * (3 * aMax * aMin * (aMax - aMin) + 8 * (a0_p3 - af_p3) + 6 * aMin * af_af - 6 * aMax * a0_a0)
           + 3 * (af_p4 * aMax - a0_p4 * aMin)
           + 12 * j
                 * (aMax * aMin * ((aMax - 2 * a0) * v0 - (aMin - 2 * af) * vf) + a0_a0 * aMin * v0
                    - af_af * aMax * vf))
              / (3 * jj * (aMax - aMin));
    if (D < 0) {
        return;
    }
    const double h = std::sqrt(D) / 2;
    const double u1 = a0_a0 / (2 * aMax * j) + (aMin - 2 * aMax) / (2 * j) - v0 / aMax;
    const double u5 = -af_af / (2 * aMin * j) - (aMax - 2 * aMin) / (2 * j) + vf / aMin;
    const double t0 = (aMax - a0) / j;
    const double t2 = aMax / j;
    const double t4 = -aMin / j;
    const double t6 = (af - aMin) / j;

    if (u1 > h / aMax && u5 > -h / aMin) {
        Profile& profile = slot();
        profile.set_durations(t0, u1 - h / aMax, t2, 0, t4, u5 + h / aMin, t6);
        if (profile.check<Pins::Acc0Acc1>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = -h;
            accept();
            if (stop_at_first) {
                return;
            }
        }
    }
    if (u1 > -h / aMax && u5 > h / aMin) {
        Profile& profile = slot();
        profile.set_durations(t0, u1 + h / aMax, t2, 0, t4, u5 - h / aMin, t6);
        if (profile.check<Pins::Acc0Acc1>(ControlSigns::UDDU, ReachedLimits::ACC0_ACC1, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = h;
            accept();
        }
    }
}

void PositionStep1::time_all_none_acc0_acc1(double vMax, double vMin, double aMax, double aMin, double j,
                                            bool stop_at_first) {
    const double jj = j * j;
    const double jjj = jj * j;
    const double j4 = jj * jj;
    const double e = (a0_a0 - af_af) / (2 * j) + vf - v0;

    // Quartic of the profile without any limit, in t2.
    const double bN = -2 * (a0_a0 + af_af - 2 * j * (v0 + vf)) / jj;
    const double cN = 4 * (a0_p3 - af_p3 + 3 * j * (af * vf - a0 * v0)) / (3 * jjj) - 4 * pd / j;
    const double dN = -e * e / jj;

    // Quartic of the profile that reaches aMax in its first ramp, in t2.
    const double A = aMax * aMax - af_af + 2 * j * vf;
    const double E0 = 24 * aMax * j * (af * vf - a0 * v0) + 3 * (af_p4 - a0_p4) + 8 * aMax * (a0_p3 - af_p3)
                      - 6 * a0_a0 * (aMax * aMax - 2 * j * v0) + 6 * af_af * (aMax * aMax - 2 * j * vf)
                      + 12 * j * (j * (vf_vf - v0_v0 - 2 * aMax * pd) - aMax * aMax * (vf - v0));
    const double p3 = -2 * aMax / j;
    const double p2 = A / jj;
    const double p0 = E0 / (12 * j4);
    auto P = [&](double t) { return (((t + p3) * t + p2) * t) * t + p0; };
    auto dP = [&](double t) { return ((4 * t + 3 * p3) * t + 2 * p2) * t; };

    // Quartic of the profile that reaches aMin in its second ramp, in t0.
    const double E1 = j
                          * (vf * af_af + v0 * a0_a0 + 2 * aMin * (j * pd - a0 * v0 - af * vf) + aMin * aMin * (vf + v0)
                             + j * (v0_v0 - vf_vf))
                      + 2 * aMin * (af_p3 - a0_p3) / 3 + (a0_p4 - af_p4) / 4 + aMin * aMin * (a0_a0 - af_af) / 2;
    const double c3 = 2 * (2 * a0 - aMin) / j;
    const double c2 = (5 * a0_a0 + aMin * aMin - 6 * a0 * aMin + 2 * j * v0) / jj;
    const double c1 = 2 * (a0 - aMin) * (a0_a0 - a0 * aMin + 2 * j * v0) / jjj;
    const double c0 = E1 / j4;

    // Every root of a shape is used only within its range of the middle phase below.
    RootSet<4> roots_none;
    if (!quartic_misses_range(0.0, bN, cN, dN, (a0 - af) / j, (aMax - aMin) / j)) {
        roots_none = roots::solveQuartMonic(0.0, bN, cN, dN);
    }

    RootSet<4> roots_acc0;
    const double u = (aMax - af) / j;
    const bool acc0_has_no_root = 4 * u - 2 * aMax / j >= 0 && 6 * u * u - 6 * (aMax / j) * u + A / jj >= 0
                                  && u * (4 * u * u - 6 * (aMax / j) * u + 2 * A / jj) >= 0 && P(u) > 0;
    if (!acc0_has_no_root && !quartic_misses_range(p3, p2, 0.0, p0, (aMax - af) / j, (aMax - aMin) / j)) {
        roots_acc0 = roots::solveQuartMonic(p3, p2, 0.0, p0);
    }

    RootSet<4> roots_acc1;
    if (!(c3 >= 0 && c2 >= 0 && c1 >= 0 && c0 > 0)
        && !quartic_misses_range(c3, c2, c1, c0, (aMin - a0) / j, (aMax - a0) / j)) {
        roots_acc1 = roots::solveQuartMonic(c3, c2, c1, c0);
    }

    roots_none.sort();
    roots_acc0.sort();
    roots_acc1.sort();

    for (double t : roots_none) {
        if (t < (a0 - af) / j || t > (aMax - aMin) / j) {
            continue;
        }
        if (t > eps) {
            const double residual = -e * e / (4 * j * t) + (af / j + t) * e
                                    + (3 * jj * t * (8 * v0 + j * t * t) - 12 * jj * pd + 2 * af_p3 + 4 * a0_p3
                                       - 6 * a0_a0 * (2 * j * t + af) + 12 * j * v0 * (af - a0))
                                          / (12 * jj);
            const double slope = 2 * v0 + e - a0_a0 / j + e * e / (4 * j * t * t) + 3 * j * t * t / 4;
            t -= residual / slope;
        }
        Profile& profile = slot();
        const double h = e / (2 * j * t);
        profile.set_durations(t / 2 + h - a0 / j, 0, t, 0, 0, 0, af / j + t / 2 - h);
        if (profile.check(ControlSigns::UDDU, ReachedLimits::NONE, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = t;
            accept();
            if (stop_at_first) {
                return;
            }
        }
    }

    for (double t : roots_acc0) {
        if (t < (aMax - af) / j || t > (aMax - aMin) / j) {
            continue;
        }
        if (t > eps) {
            t -= P(t) / dP(t);
        }
        Profile& profile = slot();
        profile.set_durations((aMax - a0) / j,
                              (j / aMax) * t * t + (a0_a0 - af_af) / (2 * aMax * j) + (vf - v0) / aMax - 2 * t, t, 0, 0,
                              0, (af - aMax) / j + t);
        if (profile.check(ControlSigns::UDDU, ReachedLimits::ACC0, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = t;
            accept();
            if (stop_at_first) {
                return;
            }
        }
    }

    auto R = [&](double t) {
        return -(j * t
                     * ((5 * j * t / 2 - 2 * aMin) * a0_a0 + (aMin - 2 * j * t) * a0 * (aMin - j * t) + 2 * j * a0 * v0
                        + a0_p3 + aMin * aMin * j * t / 2 + (j * t / 2 - aMin) * j * (j * t * t + 2 * v0))
                 + E1 / 2)
               / j;
    };
    auto dR = [&](double t) {
        return ((2 * j * t + 4 * a0 - aMin) * j * t + a0_a0 - a0 * aMin + 2 * j * v0) * (aMin - a0 - j * t);
    };
    const double K = aMin / j - (a0_a0 + af_af) / (2 * j * aMin) + (vf - v0) / aMin;

    for (double t : roots_acc1) {
        if (t < (aMin - a0) / j || t > (aMax - a0) / j) {
            continue;
        }
        if (t > eps) {
            // The first step never takes the duration below zero.
            t -= std::min(t, R(t) / dR(t));
            for (int step = 0; step < 2; ++step) {
                const double residual = R(t);
                if (std::abs(residual) > 1e-9) {
                    t -= residual / dR(t);
                }
            }
        }
        Profile& profile = slot();
        profile.set_durations(t, 0, t + (a0 - aMin) / j, 0, 0, K - (2 * a0 + j * t) * t / aMin, (af - aMin) / j);
        if (profile.check<Pins::MinAcc3>(ControlSigns::UDDU, ReachedLimits::ACC1, j, vMax, vMin, aMax, aMin)) {
            profile.shape_parameter = t;
            accept();
            if (stop_at_first) {
                return;
            }
        }
    }
}

}  // namespace orvalt::mirvek
