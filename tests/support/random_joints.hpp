#pragma once

// Seeded random joint positions and numbers for the property tests and benchmarks of whole plans.

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt::test {

//! Centres of the drawn positions: a UR10e reaching forward, and a bent iiwa7.
inline const std::vector<double> ur_centre {0.0, -1.4, 1.6, -1.8, -1.57, 0.0};
inline const std::vector<double> iiwa_centre {0.0, 0.6, 0.0, -1.2, 0.0, 0.8, 0.0};

inline std::vector<double> joints_around(const std::vector<double>& centre, double spread, std::mt19937& random) {
    std::uniform_real_distribution<double> offset(-spread, spread);
    std::vector<double> q = centre;
    for (double& value : q) {
        value += offset(random);
    }
    return q;
}

//! A position drawn around the centre and held within the arm's limits, often right on one.
inline std::vector<double> joints_within(const std::vector<double>& centre, double spread, const Robot& robot,
                                         std::mt19937& random) {
    std::uniform_real_distribution<double> offset(-spread, spread);
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    std::vector<double> q = centre;
    for (std::size_t j = 0; j < q.size(); ++j) {
        q[j] = std::clamp(q[j] + offset(random), min[j], max[j]);
    }
    return q;
}

inline double uniform_in(double low, double high, std::mt19937& random) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

}  // namespace orvalt::test
