#pragma once

// Shared by the motion-model tests.

#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt::test {

//! "topic: message" of the OrvaltError the call throws, or "no error".
template <class Call>
std::string orvalt_message(Call call) {
    try {
        call();
    } catch (const OrvaltError& error) {
        return error.type + ": " + error.message;
    }
    return "no error";
}

//! Velocity and acceleration rows are the positions times 10 and 100, so each list is told apart.
inline Trajectory make_trajectory(const std::vector<double>& times, const std::vector<std::vector<double>>& positions,
                                  double duration) {
    Trajectory trajectory {positions.empty() ? 0 : positions.front().size()};
    trajectory.duration = duration;
    trajectory.times = times;
    trajectory.positions = positions;
    for (const auto& row : positions) {
        std::vector<double> velocity;
        std::vector<double> acceleration;
        for (double value : row) {
            velocity.push_back(value * 10.0);
            acceleration.push_back(value * 100.0);
        }
        trajectory.velocities.push_back(velocity);
        trajectory.accelerations.push_back(acceleration);
    }
    return trajectory;
}

}  // namespace orvalt::test
