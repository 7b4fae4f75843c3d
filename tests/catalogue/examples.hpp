#pragma once

// Records of the makers' stated data and worked examples, so that each maker's tables can live in
// a header of their own (fanuc.hpp, flexiv.hpp) and be checked by the shared catalogue tests.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt::test {

using Vec = std::array<double, 3>;

//! A quarter turn, as the worked examples write it.
constexpr double h = 1.5707963267948966;
//! Tolerances of worked values: exact sums, and the makers' four-place roundings.
constexpr double tight = 1e-12;
constexpr double rounded = 5e-5;

//! A model's identity and joint tables as the maker states them.
struct Identity {
    std::string id;
    std::string name;
    std::optional<double> control_rate;
    IKType ik_type;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> max_velocity;
    std::vector<double> max_acceleration;
    std::vector<double> max_jerk;
    std::vector<double> default_position;
};

struct ExpectedPart {
    std::size_t vertices;
    std::array<double, 3> min;
    std::array<double, 3> max;
};

//! A link hull: its name and, per convex part, the vertex count and bounds (to the millimetre).
struct ExpectedLink {
    std::string name;
    std::vector<ExpectedPart> parts;
};

//! The pose of one link frame (index into link_frames) with identity base and tool; the rotation
//! by rows, when stated. Values rounded to four places are compared to 5e-5.
struct PoseExample {
    std::string model;
    std::vector<double> q;
    std::size_t frame;
    Vec position;
    std::optional<std::array<Vec, 3>> rows;
    double tolerance;
};

//! Jacobian columns (linear part first) at q, identity base and tool; columns stated to four
//! places are compared to 5e-5.
struct JacobianExample {
    std::string model;
    std::vector<double> q;
    std::vector<std::array<double, 6>> columns;
    double tolerance {1e-12};
};

//! The twist of one link frame in its own axes after forward_velocity(q, dq) or, with ddq given,
//! after forward_acceleration(q, dq, ddq); identity base and tool.
struct TwistExample {
    std::string model;
    std::vector<double> q;
    std::vector<double> dq;
    std::optional<std::vector<double>> ddq;
    std::size_t frame;
    Vec linear;
    Vec angular;
};

}  // namespace orvalt::test
