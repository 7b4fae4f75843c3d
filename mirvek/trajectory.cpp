/*
 * Answers questions about a finished trajectory and joins trajectories end to end. Position
 * extrema are found analytically: a profile is split into pieces of constant jerk, and the piece
 * starts, the interior points of zero velocity and the section end are compared. Section times
 * come from cumulative_times, which has to stay in step with profiles.
 */
#include <cfloat>
#include <cmath>
#include <limits>

#include "orvalt/mirvek/trajectory.hpp"

namespace orvalt::mirvek {

namespace {

//! Widens the extrema by one constant-jerk piece starting at time t0.
void scan_piece(PositionExtrema& extrema, double t0, double p, double v, double a, double j, double length) {
    // The start of the piece is tested here but not its end, which the next piece, the target
    // position or the explicit tail check covers.
    if (p < extrema.min) {
        extrema.min = p;
        extrema.t_min = t0;
    }
    if (p > extrema.max) {
        extrema.max = p;
        extrema.t_max = t0;
    }

    // Evaluates a moment of zero velocity strictly inside the piece. The negated test also drops a
    // time that is not a number.
    auto consider = [&](double tau) {
        if (!(tau > 0 && tau < length)) {
            return;
        }
        const double position = p + tau * (v + tau * (a / 2 + j * tau / 6));
        const double acceleration = a + j * tau;
        // At zero velocity, positive acceleration means a minimum and negative a maximum. With
        // zero acceleration the position merely pauses and moves on.
        if (acceleration > 0 && position < extrema.min) {
            extrema.min = position;
            extrema.t_min = t0 + tau;
        } else if (acceleration < 0 && position > extrema.max) {
            extrema.max = position;
            extrema.t_max = t0 + tau;
        }
    };

    if (std::abs(j) > DBL_EPSILON) {
        // Velocity is v + a * t + j * t * t / 2, and D is the discriminant of its zeros. For v =
        // -2, a = 0, j = 1 it is 4, giving times -2 and 2; the second is a minimum about 2.67
        // below the start if the piece lasts longer than 2. A negative D means the velocity keeps
        // its sign.
        const double D = a * a - 2 * j * v;
        if (std::abs(D) < DBL_EPSILON) {
            consider(-a / j);
        } else if (D > 0) {
            const double root = std::sqrt(D);
            consider((-a - root) / j);
            consider((root - a) / j);
        }
    } else if (std::abs(a) > DBL_EPSILON) {
        // With no jerk the velocity is linear and has a single zero.
        consider(-v / a);
    }
}

//! Extrema of one profile whose section runs from section_start to section_end, merged strictly into extrema. A
//! profile that ends before its section continues from its final state, as sampling plays it.
void scan_profile(PositionExtrema& extrema, const Profile& profile, double section_start, double section_end,
                  bool with_brake) {
    // Starts inverted so that the first scanned point replaces both bounds.
    PositionExtrema local {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0, 0.0};
    double brake_duration = 0.0;
    if (with_brake) {
        brake_duration = profile.brake.duration;
        if (profile.brake.duration > 0 && profile.brake.t[0] > 0) {
            scan_piece(local, section_start, profile.brake.p[0], profile.brake.v[0], profile.brake.a[0],
                       profile.brake.j[0], profile.brake.t[0]);
            if (profile.brake.t[1] > 0) {
                scan_piece(local, section_start + profile.brake.t[0], profile.brake.p[1], profile.brake.v[1],
                           profile.brake.a[1], profile.brake.j[1], profile.brake.t[1]);
            }
        }
    }
    for (std::size_t k = 0; k < 7; ++k) {
        // t_sum counts from the end of the brake, so the brake's duration is added to place a
        // segment on the trajectory's time axis.
        const double start = section_start + brake_duration + (k > 0 ? profile.t_sum[k - 1] : 0.0);
        scan_piece(local, start, profile.p[k], profile.v[k], profile.a[k], profile.j[k], profile.t[k]);
    }
    const double end = section_start + brake_duration + profile.t_sum[6];
    if (profile.pf < local.min) {
        local.min = profile.pf;
        local.t_min = end;
    }
    if (profile.pf > local.max) {
        local.max = profile.pf;
        local.t_max = end;
    }
    // Past its end the profile keeps its final velocity and acceleration without jerk. The piece
    // scan finds a turning point in this tail, but no further piece starts at section_end, so that
    // position is computed separately.
    if (end < section_end) {
        scan_piece(local, end, profile.p[7], profile.v[7], profile.a[7], 0.0, section_end - end);
        const double tail = section_end - end;
        const double p_end = profile.p[7] + tail * (profile.v[7] + tail * profile.a[7] / 2);
        if (p_end < local.min) {
            local.min = p_end;
            local.t_min = section_end;
        }
        if (p_end > local.max) {
            local.max = p_end;
            local.t_max = section_end;
        }
    }

    // The strict comparison keeps the earliest section when several reach the same extreme.
    if (local.min < extrema.min) {
        extrema.min = local.min;
        extrema.t_min = local.t_min;
    }
    if (local.max > extrema.max) {
        extrema.max = local.max;
        extrema.t_max = local.t_max;
    }
}

}  // namespace

// Scans the sections per DoF. A section runs from the previous cumulative time to its own, and the
// last one to duration; the brake is counted in the first section only. A trajectory without
// sections yields a minimum of plus infinity and a maximum of minus infinity.
std::vector<PositionExtrema> Trajectory::get_position_extrema() const {
    std::vector<PositionExtrema> result(degrees_of_freedom);
    for (std::size_t dof = 0; dof < degrees_of_freedom; ++dof) {
        PositionExtrema& extrema = result[dof];
        extrema = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0, 0.0};
        for (std::size_t s = 0; s < profiles.size(); ++s) {
            const double section_start = (s > 0) ? cumulative_times[s - 1] : 0.0;
            const double section_end = (s + 1 < profiles.size()) ? cumulative_times[s] : duration;
            scan_profile(extrema, profiles[s][dof], section_start, section_end, s == 0);
        }
    }
    return result;
}

// Adds the sections of other after this trajectory, shifting their end times: with a duration of
// 2, a section ending at 1.5 now ends at 3.5. If the DoF counts differ, it returns without
// changing or reporting anything.
void Trajectory::append(const Trajectory& other) {
    if (other.degrees_of_freedom != degrees_of_freedom) {
        return;
    }
    const double offset = duration;
    for (std::size_t i = 0; i < other.profiles.size(); ++i) {
        profiles.push_back(other.profiles[i]);
        cumulative_times.push_back(other.cumulative_times[i] + offset);
    }
    duration += other.duration;
}

// Reports the state at the joints between sections, so n sections give n - 1 entries; the end of
// the last section is left out.
void Trajectory::get_intermediate_states(std::vector<std::vector<double>>& velocities,
                                         std::vector<std::vector<double>>& accelerations) const {
    // The test for empty prevents the unsigned subtraction from wrapping around.
    const std::size_t count = profiles.empty() ? 0 : profiles.size() - 1;
    velocities.resize(count);
    accelerations.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        velocities[i].resize(degrees_of_freedom);
        accelerations[i].resize(degrees_of_freedom);
        for (std::size_t d = 0; d < degrees_of_freedom; ++d) {
            velocities[i][d] = profiles[i][d].vf;
            accelerations[i][d] = profiles[i][d].af;
        }
    }
}

}  // namespace orvalt::mirvek
