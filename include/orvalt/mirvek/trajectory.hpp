#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek {

//! Lowest and highest position of one DoF over a trajectory, with the times they are reached.
struct PositionExtrema {
    double min;
    double max;
    double t_min;
    double t_max;
};

//! The generator's result: one profile per section and DoF, sampled at any time.
struct Trajectory {
    std::size_t degrees_of_freedom {0};
    double duration {0.0};
    std::vector<std::vector<Profile>> profiles;
    std::vector<double> cumulative_times;

    Trajectory() = default;
    explicit Trajectory(std::size_t dofs) : Trajectory(dofs, 0) {}
    Trajectory(std::size_t dofs, std::size_t max_number_of_waypoints) : degrees_of_freedom(dofs) {
        resize(max_number_of_waypoints);
    }

    //! One section per gap between current, intermediate and target positions.
    void resize(std::size_t max_number_of_waypoints) {
        profiles.resize(max_number_of_waypoints + 1);
        cumulative_times.resize(max_number_of_waypoints + 1);
        for (auto& section : profiles) {
            section.resize(degrees_of_freedom);
        }
    }

    //! Where a sample fell. The next sample, when it comes later, steps on from there to its section
    //! and pieces instead of searching for them. A hint only saves time: it is checked against the
    //! trajectory it is used with, and one from another trajectory or a later time leads to the same
    //! section and pieces.
    struct SampleHint {
        std::size_t section {0};
        //! Per DoF, the piece of the section's profile.
        std::vector<std::size_t> pieces;
    };

    //! The position within a constant-jerk piece, t after its start.
    static double piece_position(double t, double p, double v, double a, double j) {
        return p + t * (v + t * (a / 2 + j * t / 6));
    }

    //! Calls visit(dof, t, p, v, a, j) with the constant-jerk piece that covers time, t measured from the
    //! piece's start. A time that is not a number is treated like one past the end. Hinted, the
    //! section and pieces are found by stepping on from the hint, which moves to this time.
    template <bool Hinted = false, class Visit>
    void state_to_integrate_from(double time, std::size_t& section, Visit&& visit, SampleHint* hint = nullptr) const {
        const std::size_t sections = profiles.size();
        if (sections == 0) {
            section = 0;
            return;
        }
        if (time >= duration || std::isnan(time)) {
            section = sections;
            for (std::size_t dof = 0; dof < degrees_of_freedom; ++dof) {
                const Profile& profile = profiles.back()[dof];
                const double start = (sections > 1) ? cumulative_times[sections - 2] : profile.brake.duration;
                const double t_end = start + profile.t_sum[6];
                visit(dof, time - t_end, profile.p[7], profile.v[7], profile.a[7], 0.0);
            }
            return;
        }

        // The first section that ends after the time: stepping on from the hint gives what the search
        // gives while every end before the hint's section lies at or before the time.
        if constexpr (Hinted) {
            if (cumulative_times.size() != sections) {
                return state_to_integrate_from<false>(time, section, visit);
            }
        }
        std::size_t n = 0;
        if constexpr (!Hinted) {
            n = static_cast<std::size_t>(std::upper_bound(cumulative_times.begin(), cumulative_times.end(), time)
                                         - cumulative_times.begin());
        } else {
            n = hint->section;
            if (n > sections || (n > 0 && !(cumulative_times[n - 1] <= time))) {
                n = 0;
            }
            while (n < sections && cumulative_times[n] <= time) {
                ++n;
            }
        }
        n = std::min(n, sections - 1);
        section = n;
        if constexpr (Hinted) {
            if (hint->pieces.size() != degrees_of_freedom || hint->section != n) {
                hint->pieces.assign(degrees_of_freedom, 0);
            }
            hint->section = n;
        }
        const double t_section = (n > 0) ? time - cumulative_times[n - 1] : time;

        for (std::size_t dof = 0; dof < degrees_of_freedom; ++dof) {
            const Profile& profile = profiles[n][dof];
            double t = t_section;
            if (n == 0 && profile.brake.duration > 0) {
                if (t < profile.brake.duration) {
                    const std::size_t k = (t < profile.brake.t[0]) ? 0 : 1;
                    const double elapsed = (k == 0) ? t : t - profile.brake.t[0];
                    visit(dof, elapsed, profile.brake.p[k], profile.brake.v[k], profile.brake.a[k], profile.brake.j[k]);
                    continue;
                }
                t -= profile.brake.duration;
            }
            if (t >= profile.t_sum[6]) {
                visit(dof, t - profile.t_sum[6], profile.p[7], profile.v[7], profile.a[7], 0.0);
                continue;
            }
            // The first piece that ends after t, stepping on from the hint as for the section.
            std::size_t k = 0;
            if constexpr (!Hinted) {
                k = static_cast<std::size_t>(std::upper_bound(profile.t_sum.begin(), profile.t_sum.end(), t)
                                             - profile.t_sum.begin());
            } else {
                k = hint->pieces[dof];
                if (k > 6 || (k > 0 && !(profile.t_sum[k - 1] <= t))) {
                    k = 0;
                }
                while (k < 6 && profile.t_sum[k] <= t) {
                    ++k;
                }
                hint->pieces[dof] = k;
            }
            if (k > 0) {
                t -= profile.t_sum[k - 1];
            }
            visit(dof, t, profile.p[k], profile.v[k], profile.a[k], profile.j[k]);
        }
    }

    //! False, with nothing written, for a time that is not a number or outputs of the wrong size.
    //! With a hint, for samples taken in order.
    bool at_time(double time, std::vector<double>& new_position, std::vector<double>& new_velocity,
                 std::vector<double>& new_acceleration, SampleHint* hint = nullptr) const {
        std::size_t section;
        if (std::isnan(time) || new_position.size() != degrees_of_freedom || new_velocity.size() != degrees_of_freedom
            || new_acceleration.size() != degrees_of_freedom) {
            return false;
        }
        const auto visit = [&](std::size_t dof, double t, double p, double v, double a, double j) {
            new_position[dof] = piece_position(t, p, v, a, j);
            new_velocity[dof] = v + t * (a + j * t / 2);
            new_acceleration[dof] = a + j * t;
        };
        if (hint != nullptr) {
            state_to_integrate_from<true>(time, section, visit, hint);
        } else {
            state_to_integrate_from(time, section, visit);
        }
        return true;
    }

    //! The position alone, as at_time computes it, for the many samples whose motion nobody reads;
    //! with a hint, for samples taken in order. False, with nothing written, for a time that is not a
    //! number or an output of the wrong size.
    bool position_at(double time, std::vector<double>& new_position, SampleHint* hint = nullptr) const {
        std::size_t section;
        if (std::isnan(time) || new_position.size() != degrees_of_freedom) {
            return false;
        }
        const auto visit = [&](std::size_t dof, double t, double p, double v, double a, double j) {
            new_position[dof] = piece_position(t, p, v, a, j);
        };
        if (hint != nullptr) {
            state_to_integrate_from<true>(time, section, visit, hint);
        } else {
            state_to_integrate_from(time, section, visit);
        }
        return true;
    }

    bool at_time(double time, std::vector<double>& new_position, std::vector<double>& new_velocity,
                 std::vector<double>& new_acceleration, std::vector<double>& new_jerk, std::size_t& new_section) const {
        if (std::isnan(time) || new_position.size() != degrees_of_freedom || new_velocity.size() != degrees_of_freedom
            || new_acceleration.size() != degrees_of_freedom || new_jerk.size() != degrees_of_freedom) {
            return false;
        }
        state_to_integrate_from(time, new_section,
                                [&](std::size_t dof, double t, double p, double v, double a, double j) {
                                    new_position[dof] = piece_position(t, p, v, a, j);
                                    new_velocity[dof] = v + t * (a + j * t / 2);
                                    new_acceleration[dof] = a + j * t;
                                    new_jerk[dof] = j;
                                });
        return true;
    }

    std::vector<PositionExtrema> get_position_extrema() const;

    //! Appends the sections of other, shifted by this trajectory's duration.
    void append(const Trajectory& other);

    //! Velocity and acceleration at each intermediate position.
    void get_intermediate_states(std::vector<std::vector<double>>& velocities,
                                 std::vector<std::vector<double>>& accelerations) const;
};

}  // namespace orvalt::mirvek
