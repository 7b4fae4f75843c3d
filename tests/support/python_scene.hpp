#pragma once

// A fixed scene that the Python tests and benchmarks build again in Python: a 6-axis arm among
// six obstacles of every primitive kind and a convex cube, and a deterministic list of joint
// states, so that both sides can be compared state by state.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt::test {

constexpr float python_scene_margin = 0.02f;

inline std::shared_ptr<robots::UniversalUR10e> make_python_scene_arm() {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    arm->name = "arm";
    return arm;
}

inline void add_python_scene_obstacles(Environment& environment) {
    environment.add_obstacle("table", Box(2.0f, 2.0f, 0.1f), Frame::from_translation(0.0, 0.0, -0.06));
    environment.add_obstacle("pillar", Cylinder(0.1f, 1.2f), Frame::from_translation(0.7, 0.3, 0.6));
    environment.add_obstacle("ball", Sphere(0.15f), Frame::from_translation(-0.5, 0.6, 0.8));
    environment.add_obstacle("rail", Capsule(0.05f, 1.0f), Frame::from_euler(0.0, -0.7, 1.0, 1.5, 0.0, 0.0));
    environment.add_obstacle("crate", Box(0.3f, 0.4f, 0.5f), Frame::from_euler(-0.6, -0.5, 0.25, 0.0, 0.0, 0.4));
    const std::vector<std::array<float, 3>> vertices = {
        {-0.1f, -0.1f, -0.1f}, {0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, -0.1f}, {-0.1f, 0.1f, -0.1f},
        {-0.1f, -0.1f, 0.1f},  {0.1f, -0.1f, 0.1f},  {0.1f, 0.1f, 0.1f},  {-0.1f, 0.1f, 0.1f}};
    const std::vector<std::array<std::uint64_t, 3>> triangles = {{1, 3, 2}, {1, 4, 3}, {5, 6, 7}, {5, 7, 8},
                                                                 {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6},
                                                                 {3, 4, 8}, {3, 8, 7}, {4, 1, 5}, {4, 5, 8}};
    environment.add_obstacle("cube", Convex(vertices, triangles), Frame::from_translation(0.5, -0.6, 0.9));
}

//! Joint k of state j spread over [-3, 3) by the golden ratio.
inline std::vector<std::vector<double>> python_scene_states(std::size_t count) {
    std::vector<std::vector<double>> states(count, std::vector<double>(6));
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t j = 0; j < 6; ++j) {
            const double spread = double((k + 1) * (j + 1)) * 0.6180339887498949;
            states[k][j] = -3.0 + 6.0 * std::fmod(spread, 1.0);
        }
    }
    return states;
}

}  // namespace orvalt::test
