#pragma once

// An outside look at a sampled trajectory: how much of a robot's position, velocity,
// acceleration and jerk limits it uses, measured from its samples alone. Velocity and
// acceleration come both from the positions' divided differences and as reported; jerk is the
// change of the reported accelerations per sample period. The reported values must also agree
// with the positions: a velocity within what the acceleration limit allows in one sample period
// of the central first difference, an acceleration likewise of the central second difference with
// the jerk limit. Kept apart from the library's own measure so that tests do not restate it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::testing {

struct SampleLimitReport {
    std::size_t samples = 0;
    //! Samples at which some limit or agreement is breached.
    std::size_t samples_beyond = 0;
    //! Largest distance past a position limit (0 when none is passed).
    double position_excess = 0.0;
    //! Largest ratios to the limits over all samples and joints.
    double velocity = 0.0;
    double acceleration = 0.0;
    double jerk = 0.0;
    //! Largest ratio of a reported value's distance from the divided difference to its allowance.
    double velocity_mismatch = 0.0;
    double acceleration_mismatch = 0.0;
    //! The first breach found, for a readable failure.
    std::string first_breach;

    bool keeps_limits() const { return samples_beyond == 0; }
};

inline SampleLimitReport measure_sample_limits(const Trajectory& trajectory, const Robot& robot,
                                               double relative_allowance = 1e-6) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    const auto vmax = robot.get_max_velocity();
    const auto amax = robot.get_max_acceleration();
    const auto jmax = robot.get_max_jerk();
    const double within = 1.0 + relative_allowance;

    // A junction's state appears twice at one time; only the first of equal times is kept.
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < trajectory.times.size(); ++i) {
        if (kept.empty() || trajectory.times[i] > trajectory.times[kept.back()]) {
            kept.push_back(i);
        }
    }
    const auto& t = trajectory.times;
    const auto& q = trajectory.positions;
    const auto& v = trajectory.velocities;
    const auto& a = trajectory.accelerations;
    const std::size_t dofs = min.size();

    SampleLimitReport report;
    report.samples = kept.size();
    std::vector<bool> beyond(kept.size(), false);
    const auto breach = [&](std::size_t k, std::size_t j, const std::string& what, double value) {
        if (!beyond[k]) {
            beyond[k] = true;
            ++report.samples_beyond;
        }
        if (report.first_breach.empty()) {
            std::ostringstream text;
            text << what << " " << value << " at sample " << kept[k] << " (t = " << t[kept[k]] << "), joint " << j;
            report.first_breach = text.str();
        }
    };
    const auto ratio = [&](double value, double limit, double& largest, std::size_t k, std::size_t j,
                           const std::string& what) {
        const double r = std::abs(value) / limit;
        largest = std::max(largest, r);
        if (!(r <= within)) {
            breach(k, j, what + " ratio", r);
        }
    };

    for (std::size_t k = 0; k < kept.size(); ++k) {
        const std::size_t i = kept[k];
        for (std::size_t j = 0; j < dofs; ++j) {
            const double allowance = relative_allowance * std::max(1.0, std::max(std::abs(min[j]), std::abs(max[j])));
            const double excess = std::max(min[j] - q[i][j], q[i][j] - max[j]);
            report.position_excess = std::max(report.position_excess, excess);
            if (!(excess <= allowance)) {
                breach(k, j, "position excess", excess);
            }
            ratio(v[i][j], vmax[j], report.velocity, k, j, "reported velocity");
            ratio(a[i][j], amax[j], report.acceleration, k, j, "reported acceleration");
            if (k + 1 < kept.size()) {
                const std::size_t n = kept[k + 1];
                const double h = t[n] - t[i];
                ratio((q[n][j] - q[i][j]) / h, vmax[j], report.velocity, k, j, "sampled velocity");
                ratio((a[n][j] - a[i][j]) / h, jmax[j], report.jerk, k, j, "jerk");
            }
            if (k > 0 && k + 1 < kept.size()) {
                const std::size_t p = kept[k - 1];
                const std::size_t n = kept[k + 1];
                const double h1 = t[i] - t[p];
                const double h2 = t[n] - t[i];
                const double forward = q[n][j] - q[i][j];
                const double backward = q[i][j] - q[p][j];
                const double first = (h1 * h1 * forward + h2 * h2 * backward) / (h1 * h2 * (h1 + h2));
                const double second = 2.0 * (h1 * forward - h2 * backward) / (h1 * h2 * (h1 + h2));
                ratio(second, amax[j], report.acceleration, k, j, "sampled acceleration");
                const double period = std::max(h1, h2);
                ratio((v[i][j] - first) / (amax[j] * period), 1.0, report.velocity_mismatch, k, j, "velocity mismatch");
                ratio((a[i][j] - second) / (jmax[j] * period), 1.0, report.acceleration_mismatch, k, j,
                      "acceleration mismatch");
            }
        }
    }
    return report;
}

}  // namespace orvalt::testing
