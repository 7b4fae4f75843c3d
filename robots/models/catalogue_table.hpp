#pragma once

// The read-only table every catalogue model is written as: identity, joint limits, kinematic
// chain, solver parameters and link hulls. One generic implementation (catalogue_arm.hpp) turns
// a table into an arm; a model's source file holds nothing but its table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvalt::robots::catalogue {

enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };

//! A rotation about a coordinate axis given by its exact cosine and sine, so quarter and half
//! turns leave no rounding residue.
struct Rotation {
    Axis axis {Axis::X};
    double cos {1.0};
    double sin {0.0};
};

//! A fixed transform: translation (in the axes of the frame it starts from), then up to two
//! rotations applied left to right.
struct Offset {
    std::array<double, 3> translation {0.0, 0.0, 0.0};
    std::array<Rotation, 2> rotations {};
    std::size_t rotation_count {0};
};

//! One row of a chain: the joint frame is the previous link frame times the offset; the link
//! turns by sign · q about the joint frame's axis.
struct Joint {
    Offset offset;
    Axis axis {Axis::Z};
    std::int8_t sign {1};
};

//! One row of a limits table; the values are the decimals the maker states, not multiples of π.
struct JointLimits {
    double min;
    double max;
    double velocity;
    double acceleration;
    double jerk;
    double default_position;
};

//! One convex hull: flat float x, y, z triples and flat 1-based vertex-index triples.
struct HullPart {
    std::span<const float> vertices;
    std::span<const std::uint32_t> triangles;
};

//! The collision geometry of one link: one hull, or several for a link made of parts.
struct LinkHull {
    std::string_view name;
    std::span<const HullPart> parts;
};

template <std::size_t N, class Solver>
struct ModelTable {
    std::string_view id;
    std::string_view name;
    std::optional<double> control_rate;
    std::array<JointLimits, N> limits;
    std::array<Joint, N> chain;
    Offset flange;
    //! The solver's parameter record; a numeric solver keeps its defaults.
    Solver solver;
    //! Link 0 (the base) to link N.
    std::span<const LinkHull> links;
};

//! Specialised in each model's source file with `static constexpr ModelTable table`.
template <class Model>
struct Data;

constexpr Rotation rx(double cos, double sin) { return {Axis::X, cos, sin}; }
constexpr Rotation ry(double cos, double sin) { return {Axis::Y, cos, sin}; }
constexpr Rotation rz(double cos, double sin) { return {Axis::Z, cos, sin}; }

constexpr Offset at(double x, double y, double z) { return {{x, y, z}, {}, 0}; }
constexpr Offset at(double x, double y, double z, Rotation first) { return {{x, y, z}, {first, Rotation {}}, 1}; }
constexpr Offset at(double x, double y, double z, Rotation first, Rotation second) {
    return {{x, y, z}, {first, second}, 2};
}

}  // namespace orvalt::robots::catalogue
