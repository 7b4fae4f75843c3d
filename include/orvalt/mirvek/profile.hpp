#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace orvalt::mirvek {

//! Which limits a profile reaches; the names follow the step functions that build each kind.
enum class ReachedLimits : std::int32_t {
    ACC0_ACC1_VEL = 0,
    VEL = 1,
    ACC0 = 2,
    ACC1 = 3,
    ACC0_ACC1 = 4,
    ACC0_VEL = 5,
    ACC1_VEL = 6,
    NONE = 7,
};

//! Jerk pattern of the seven segments: UDDU is +j 0 -j 0 -j 0 +j, UDUD is +j 0 -j 0 +j 0 -j.
enum class ControlSigns : std::int32_t {
    UDDU = 0,
    UDUD = 1,
};

//! Knot accelerations that a candidate overwrites with their exact value right after integration.
enum class Pins {
    None,
    ZeroAcc3,  // a[3] := 0
    Acc0Acc1,  // a[1] := aMax, a[3] := 0, a[5] := aMin
    MinAcc3,   // a[3] := aMin
};

//! Up to two constant-jerk segments that bring a start state outside the limits back inside.
struct BrakeProfile {
    double duration {0.0};
    std::array<double, 2> t {};
    std::array<double, 2> j {};
    std::array<double, 2> a {};
    std::array<double, 2> v {};
    std::array<double, 2> p {};

    void get_position_brake_trajectory(double v0, double a0, double vMax, double vMin, double aMax, double aMin,
                                       double jMax);
    void get_velocity_brake_trajectory(double a0, double aMax, double aMin, double jMax);
    void acceleration_brake(double v0, double a0, double vMax, double vMin, double aMax, double aMin, double jMax);
    void velocity_brake(double v0, double a0, double vMax, double vMin, double aMax, double aMin, double jMax);

    //! Records the start state of each segment and advances (p0, v0, a0) to the end of the brake.
    void apply(double& p0, double& v0, double& a0);
};

//! One degree of freedom over one section: a brake pre-phase, then seven constant-jerk segments.
struct Profile {
    enum class Direction : std::int32_t { UP = 0, DOWN = 1 };

    static constexpr double limit_margin {1e-12};
    static constexpr double position_precision {1e-8};
    static constexpr double velocity_precision {1e-8};
    static constexpr double acceleration_precision {1e-10};
    static constexpr double max_duration {1e12};

    ReachedLimits limits {ReachedLimits::ACC0_ACC1_VEL};
    Direction direction {Direction::UP};
    ControlSigns control_signs {ControlSigns::UDDU};
    std::array<double, 7> t {};
    std::array<double, 7> t_sum {};
    std::array<double, 7> j {};
    std::array<double, 8> a {};
    std::array<double, 8> v {};
    std::array<double, 8> p {};
    double shape_parameter {0.0};
    double pf {0.0};
    double vf {0.0};
    double af {0.0};
    BrakeProfile brake {};

    void integrate_segment(std::size_t i) {
        a[i + 1] = a[i] + j[i] * t[i];
        v[i + 1] = v[i] + t[i] * (a[i] + j[i] * t[i] / 2);
        p[i + 1] = p[i] + t[i] * (v[i] + t[i] * (a[i] / 2 + j[i] * t[i] / 6));
    }

    double total_duration() const { return t_sum[6] + brake.duration; }

    template <Pins pins = Pins::None>
    bool check(ControlSigns signs, ReachedLimits kind, double jf, double vMax, double vMin, double aMax, double aMin) {
        if (!sum_durations(kind)) {
            return false;
        }
        set_jerks(signs, jf);
        direction = (vMax > 0) ? Direction::UP : Direction::DOWN;
        const bool up = direction == Direction::UP;
        const double vUpp = (up ? vMax : vMin) + limit_margin;
        const double vLow = (up ? vMin : vMax) - limit_margin;
        const double aUpp = (up ? aMax : aMin) + limit_margin;
        const double aLow = (up ? aMin : aMax) - limit_margin;

        // Accelerations and velocities first: most profiles that fail do so on a limit, and then their
        // positions are not worth integrating. Each value is computed as integrate_segment computes it.
        for (std::size_t i = 0; i < 7; ++i) {
            a[i + 1] = a[i] + j[i] * t[i];
            v[i + 1] = v[i] + t[i] * (a[i] + j[i] * t[i] / 2);
            apply_pin<pins>(i + 1, aMax, aMin);
            if (a[i] * a[i + 1] < -DBL_EPSILON) {
                // The velocity peaks where the acceleration crosses zero inside the segment.
                const double v_peak = v[i] - a[i] * a[i] / (2 * j[i]);
                if (v_peak > vUpp || v_peak < vLow) {
                    return false;
                }
            }
        }
        control_signs = signs;
        limits = kind;

        if (!(std::abs(v[7] - vf) < velocity_precision && std::abs(a[7] - af) < acceleration_precision)) {
            return false;
        }
        for (std::size_t i : {1, 3, 5}) {
            if (!(a[i] >= aLow && a[i] <= aUpp)) {
                return false;
            }
        }
        for (std::size_t i : {3, 4, 5, 6}) {
            if (!(v[i] >= vLow && v[i] <= vUpp)) {
                return false;
            }
        }
        for (std::size_t i = 0; i < 7; ++i) {
            p[i + 1] = p[i] + t[i] * (v[i] + t[i] * (a[i] / 2 + j[i] * t[i] / 6));
        }
        return std::abs(p[7] - pf) < position_precision;
    }

    template <Pins pins = Pins::None>
    bool check_with_jerk(ControlSigns signs, ReachedLimits kind, double jf, double jMax, double vMax, double vMin,
                         double aMax, double aMin) {
        if (!(std::abs(jf) < std::abs(jMax) + limit_margin)) {
            return false;
        }
        return check<pins>(signs, kind, jf, vMax, vMin, aMax, aMin);
    }

    //! Velocity-interface check: no position target, no velocity limits; pf becomes the reached position.
    bool check_velocity(ControlSigns signs, ReachedLimits kind, double jf, double aMax, double aMin) {
        if (!sum_durations(kind)) {
            return false;
        }
        set_jerks(signs, jf);
        direction = (aMax > 0) ? Direction::UP : Direction::DOWN;
        const bool up = direction == Direction::UP;
        const double aUpp = (up ? aMax : aMin) + limit_margin;
        const double aLow = (up ? aMin : aMax) - limit_margin;
        for (std::size_t i = 0; i < 7; ++i) {
            integrate_segment(i);
        }
        control_signs = signs;
        limits = kind;
        if (!(std::abs(v[7] - vf) < velocity_precision && std::abs(a[7] - af) < acceleration_precision)) {
            return false;
        }
        for (std::size_t i : {1, 3, 5}) {
            if (!(a[i] >= aLow && a[i] <= aUpp)) {
                return false;
            }
        }
        pf = p[7];
        return true;
    }

    //! Copies the boundary data (start state, target, brake) that every candidate starts from.
    void copy_boundary_from(const Profile& other) {
        a[0] = other.a[0];
        v[0] = other.v[0];
        p[0] = other.p[0];
        pf = other.pf;
        vf = other.vf;
        af = other.af;
        brake = other.brake;
    }

    void set_durations(double t0, double t1, double t2, double t3, double t4, double t5, double t6) {
        t = {t0, t1, t2, t3, t4, t5, t6};
    }

private:
    bool sum_durations(ReachedLimits kind) {
        double sum = 0.0;
        for (std::size_t i = 0; i < 7; ++i) {
            if (t[i] < 0) {
                return false;
            }
            sum += t[i];
            t_sum[i] = sum;
        }
        switch (kind) {
        case ReachedLimits::ACC0_ACC1_VEL:
        case ReachedLimits::VEL:
        case ReachedLimits::ACC0_VEL:
        case ReachedLimits::ACC1_VEL:
            if (t[3] < DBL_EPSILON) {
                return false;
            }
            break;
        case ReachedLimits::ACC0_ACC1:
            if (t[1] < DBL_EPSILON || t[5] < DBL_EPSILON) {
                return false;
            }
            break;
        case ReachedLimits::ACC0:
            if (t[1] < DBL_EPSILON) {
                return false;
            }
            break;
        case ReachedLimits::ACC1:
            if (t[5] < DBL_EPSILON) {
                return false;
            }
            break;
        case ReachedLimits::NONE:
            break;
        }
        return !(t_sum[6] > max_duration);
    }

    void set_jerks(ControlSigns signs, double jf) {
        if (signs == ControlSigns::UDDU) {
            j = {jf, 0, -jf, 0, -jf, 0, jf};
        } else {
            j = {jf, 0, -jf, 0, jf, 0, -jf};
        }
    }

    template <Pins pins>
    void apply_pin(std::size_t knot, double aMax, double aMin) {
        if constexpr (pins == Pins::ZeroAcc3) {
            if (knot == 3) {
                a[3] = 0.0;
            }
        } else if constexpr (pins == Pins::Acc0Acc1) {
            if (knot == 1) {
                a[1] = aMax;
            } else if (knot == 3) {
                a[3] = 0.0;
            } else if (knot == 5) {
                a[5] = aMin;
            }
        } else if constexpr (pins == Pins::MinAcc3) {
            if (knot == 3) {
                a[3] = aMin;
            }
        } else {
            (void)knot;
            (void)aMax;
            (void)aMin;
        }
    }
};

//! A DoF's fastest profile and the (at most two) open intervals of durations it cannot take.
struct Block {
    struct Interval {
        double left {0.0};
        double right {0.0};
        Profile profile {};

        Interval() = default;
        //! The interval between the totals of two profiles; the longer profile is kept.
        Interval(const Profile& first, const Profile& second);
    };

    Profile p_min {};
    double t_min {0.0};
    std::optional<Interval> a {};
    std::optional<Interval> b {};

    Block() = default;
    Block(const Block&) = default;
    //! Copies only the intervals that are set: the optimiser copies blocks by the thousand, and most have none.
    Block& operator=(const Block& other) {
        p_min = other.p_min;
        t_min = other.t_min;
        if (other.a) {
            a = other.a;
        } else {
            a.reset();
        }
        if (other.b) {
            b = other.b;
        } else {
            b.reset();
        }
        return *this;
    }

    void set_min_profile(const Profile& profile) {
        p_min = profile;
        t_min = profile.total_duration();
        a.reset();
        b.reset();
    }

    //! True when t lies strictly inside one of the blocked intervals.
    bool is_blocked(double t) const { return (a && a->left < t && t < a->right) || (b && b->left < t && t < b->right); }

    template <std::size_t N, bool numerical_robust = true>
    static bool calculate_block(Block& block, std::array<Profile, N>& valid_profiles, std::size_t count);
};

}  // namespace orvalt::mirvek
