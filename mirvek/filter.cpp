#include <algorithm>
#include <cmath>

#include "orvalt/mirvek/mirvek.hpp"

namespace orvalt::mirvek {

namespace {

//! Whether point lies, in every DoF, within its threshold of the stretch from start to end (between the
//! two ends, not beyond them).
bool is_near_stretch(const std::vector<double>& start, const std::vector<double>& end, const std::vector<double>& point,
                     const std::vector<double>& thresholds, std::size_t dofs) {
    double lower = 0.0;
    double upper = 1.0;
    for (std::size_t d = 0; d < dofs; ++d) {
        const double h = end[d] - start[d];
        const double offset = point[d] - start[d];
        if (h == 0.0) {
            // A DoF that does not move along the stretch says nothing about where along it the point lies.
            if (!(std::abs(offset) <= thresholds[d])) {
                return false;
            }
            continue;
        }
        const double m = offset / h;
        const double o = thresholds[d] / std::abs(h);
        lower = std::max(lower, m - o);
        upper = std::min(upper, m + o);
        if (!(lower <= upper)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::vector<double>> Mirvek::filter_intermediate_positions(const InputParameter& input,
                                                                       const std::vector<double>& thresholds) const {
    const auto& positions = input.intermediate_positions;
    const std::size_t n = positions.size();
    if (n == 0) {
        return {};
    }

    const std::size_t dofs = degrees_of_freedom;
    bool usable =
        thresholds.size() >= dofs && input.current_position.size() >= dofs && input.target_position.size() >= dofs;
    for (std::size_t d = 0; usable && d < dofs; ++d) {
        usable = thresholds[d] >= 0;
    }
    for (const auto& position : positions) {
        usable = usable && position.size() >= dofs;
    }
    if (!usable) {
        return positions;
    }

    // Index 0 is the current position, 1 … n the intermediate positions, n + 1 the target position.
    auto point = [&](std::size_t i) -> const std::vector<double>& {
        if (i == 0) {
            return input.current_position;
        }
        return (i <= n) ? positions[i - 1] : input.target_position;
    };

    std::vector<bool> kept(n + 2, true);
    std::size_t anchor = 0;
    for (std::size_t end = 2; end <= n + 1; ++end) {
        bool all_near = true;
        for (std::size_t k = anchor + 1; k < end && all_near; ++k) {
            all_near = is_near_stretch(point(anchor), point(end), point(k), thresholds, dofs);
        }
        if (all_near) {
            kept[end - 1] = false;
        } else {
            anchor = end - 1;
        }
    }

    std::vector<std::vector<double>> result;
    for (std::size_t i = 1; i <= n; ++i) {
        if (kept[i]) {
            result.push_back(positions[i - 1]);
        }
    }
    return result;
}

}  // namespace orvalt::mirvek
