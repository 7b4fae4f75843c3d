#pragma once

// A sampled trajectory as a controller fed its positions sees it. Velocity, acceleration and jerk
// are the first, second and third divided differences of the positions (k! times f[t0 … tk]),
// which for any motion within its limits stay within them, however unequal the intervals (the
// short last step included): each is a weighted mean of the derivative over its samples. A
// junction's repeated sample (one at the time of the one before) is dropped. Positions are taken
// as exact to `position_resolution`; what that rounding can add to a difference is allowed for.
// Where two pieces meet, the one before ends on the state the next starts from to the trajectory
// generator's precision (`junction_gap`): the kept sample of a junction is taken as exact to that,
// and pieces that meet further apart are a fault.
// Beside the limits: a joint whose position holds over an interval while the velocity reported at
// both its ends points the same way, which a controller fed the positions stops dead.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orvalt/motions/trajectory.hpp>

namespace orvalt::test {

//! The positions' resolution, radians: the generator's own sampling is exact to about this.
inline constexpr double position_resolution = 1e-9;
//! Relative allowance on a limit.
inline constexpr double limit_allowance = 1e-6;
//! How far apart, radians, the samples of a junction may lie: the generator reaches a target
//! position to this.
inline constexpr double junction_gap = 1e-8;

struct ControllerLimits {
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;
};

//! The first fault the controller meets in joints [first, first + limits' size) of the
//! trajectory's samples [begin, end] (all samples when `end` is past them), in words; nothing
//! when none.
inline std::optional<std::string> controller_fault(const Trajectory& trajectory, const ControllerLimits& limits,
                                                   std::size_t first = 0, std::size_t begin = 0,
                                                   std::size_t end = static_cast<std::size_t>(-1)) {
    const auto& t = trajectory.times;
    const auto& q = trajectory.positions;
    const auto& v = trajectory.velocities;
    std::vector<std::size_t> kept;
    // How exact each kept sample's positions are taken to be.
    std::vector<double> resolution;
    for (std::size_t i = begin; i < t.size() && i <= end; ++i) {
        if (kept.empty() || t[i] > t[kept.back()] + 1e-12) {
            kept.push_back(i);
            resolution.push_back(position_resolution);
            continue;
        }
        resolution.back() = junction_gap;
        for (std::size_t j = 0; j < limits.velocity.size(); ++j) {
            const double gap = std::abs(q[i][first + j] - q[kept.back()][first + j]);
            if (!(gap <= junction_gap)) {
                std::ostringstream text;
                text << "joint " << j << " jumps by " << gap << " where two pieces meet, at sample " << i
                     << " (t = " << t[i] << ")";
                return text.str();
            }
        }
    }
    const std::vector<double>* bounds[] = {&limits.velocity, &limits.acceleration, &limits.jerk};
    const char* names[] = {"velocity", "acceleration", "jerk"};
    for (std::size_t order = 1; order <= 3; ++order) {
        const double factorial = order == 3 ? 6.0 : static_cast<double>(order);
        for (std::size_t k = 0; k + order < kept.size(); ++k) {
            for (std::size_t j = 0; j < bounds[order - 1]->size(); ++j) {
                double value = 0.0;
                double noise = 0.0;
                for (std::size_t a = 0; a <= order; ++a) {
                    double weight = 1.0;
                    for (std::size_t b = 0; b <= order; ++b) {
                        if (b != a) {
                            weight *= t[kept[k + a]] - t[kept[k + b]];
                        }
                    }
                    value += q[kept[k + a]][first + j] / weight;
                    noise += resolution[k + a] / std::abs(weight);
                }
                const double limit = (*bounds[order - 1])[j];
                const double measured = factorial * std::abs(value) - factorial * noise;
                if (!(measured <= limit * (1.0 + limit_allowance))) {
                    std::ostringstream text;
                    text << names[order - 1] << " from the positions " << measured / limit
                         << " times the limit at joint " << j << ", samples " << kept[k] << " to " << kept[k + order]
                         << " (t = " << t[kept[k]] << ")";
                    return text.str();
                }
            }
        }
    }
    for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
        const std::size_t a = kept[k];
        const std::size_t b = kept[k + 1];
        for (std::size_t j = 0; j < limits.velocity.size(); ++j) {
            const double va = v[a][first + j];
            const double vb = v[b][first + j];
            if (std::abs(q[b][first + j] - q[a][first + j]) <= 1e-12 && std::abs(va) > 1e-6 && std::abs(vb) > 1e-6 &&
                (va > 0) == (vb > 0)) {
                std::ostringstream text;
                text << "joint " << j << " holds its position from sample " << a << " to " << b << " (t = " << t[a]
                     << ") while its velocity is " << va;
                return text.str();
            }
        }
    }
    return std::nullopt;
}

//! The junctions of a trajectory joined from pieces: the index of each sample whose time repeats
//! the one before, which starts the next piece.
inline std::vector<std::size_t> junctions(const Trajectory& trajectory) {
    std::vector<std::size_t> found;
    for (std::size_t i = 1; i < trajectory.times.size(); ++i) {
        if (!(trajectory.times[i] > trajectory.times[i - 1])) {
            found.push_back(i);
        }
    }
    return found;
}

}  // namespace orvalt::test
