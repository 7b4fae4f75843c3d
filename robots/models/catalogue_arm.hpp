#pragma once

// The one implementation of every catalogue model, over the model's table (catalogue_table.hpp).
// A model's source file specialises catalogue::Data<Model>, includes this file and instantiates
// CatalogueArm for its model. The chain is unrolled at compile time with the table's constants
// in place: no loop over joints, no table lookup and no allocation in the forward operations.

#include <cmath>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include <orvalt/robots/catalogue.hpp>
#include <orvalt/robots/kinematics/ik.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "catalogue_table.hpp"

namespace orvalt::robots {

namespace catalogue {

using Matrix3 = Eigen::Matrix<double, 3, 3>;
using Vector3 = Eigen::Matrix<double, 3, 1>;

//! r ← r · R_axis(c, s), touching only the two columns the rotation mixes.
inline void rotate(Matrix3& r, Axis axis, double c, double s) {
    const int i = axis == Axis::X ? 1 : axis == Axis::Y ? 2 : 0;
    const int j = axis == Axis::X ? 2 : axis == Axis::Y ? 0 : 1;
    const Vector3 a = r.col(i);
    const Vector3 b = r.col(j);
    r.col(i) = c * a + s * b;
    r.col(j) = c * b - s * a;
}

template <Offset offset>
void apply_rotations(Matrix3& r) {
    if constexpr (offset.rotation_count > 0) {
        rotate(r, offset.rotations[0].axis, offset.rotations[0].cos, offset.rotations[0].sin);
    }
    if constexpr (offset.rotation_count > 1) {
        rotate(r, offset.rotations[1].axis, offset.rotations[1].cos, offset.rotations[1].sin);
    }
}

// Frame operations on a frame's 4 × 4 column-major matrix, for forward_position, which runs at
// every pose a collision check looks at: the products and sums of the frames' own operations
// (rotate above, and a frame's translation plus its rotation times the offset) in the same order,
// element by element, so that every frame comes out bit for bit as they give it, without an
// expression to evaluate or a temporary to copy.

//! Columns i and j of the matrix's rotation, mixed as rotate mixes them.
[[gnu::always_inline]] inline void rotate_columns(double* m, Axis axis, double c, double s) {
    const int i = axis == Axis::X ? 1 : axis == Axis::Y ? 2 : 0;
    const int j = axis == Axis::X ? 2 : axis == Axis::Y ? 0 : 1;
    double* a = m + 4 * i;
    double* b = m + 4 * j;
    for (int k = 0; k < 3; ++k) {
        const double ak = a[k];
        const double bk = b[k];
        a[k] = c * ak + s * bk;
        b[k] = c * bk - s * ak;
    }
}

//! out = in · Trans(offset) · rotations(offset) on the rows the frame's product writes; the bottom
//! rows stay.
template <Offset offset>
[[gnu::always_inline]] inline void offset_matrix(const double* in, double* out) {
    constexpr auto p = offset.translation;
    if constexpr (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0) {
        out[12] = in[12];
        out[13] = in[13];
        out[14] = in[14];
    } else {
        // The product sums the first two rows from the left and the third from the right.
        out[12] = in[12] + ((in[0] * p[0] + in[4] * p[1]) + in[8] * p[2]);
        out[13] = in[13] + ((in[1] * p[0] + in[5] * p[1]) + in[9] * p[2]);
        out[14] = in[14] + (in[2] * p[0] + (in[6] * p[1] + in[10] * p[2]));
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = in[k];
        out[4 + k] = in[4 + k];
        out[8 + k] = in[8 + k];
    }
    if constexpr (offset.rotation_count > 0) {
        rotate_columns(out, offset.rotations[0].axis, offset.rotations[0].cos, offset.rotations[0].sin);
    }
    if constexpr (offset.rotation_count > 1) {
        rotate_columns(out, offset.rotations[1].axis, offset.rotations[1].cos, offset.rotations[1].sin);
    }
}

template <Offset offset>
Vector3 translation_of() {
    return Vector3(offset.translation[0], offset.translation[1], offset.translation[2]);
}

//! Rotation of the next link frame relative to the previous one: fixed rotations, then the joint.
template <Joint joint>
Matrix3 relative_rotation(double q) {
    Matrix3 r = Matrix3::Identity();
    apply_rotations<joint.offset>(r);
    double s, c;
    ::sincos(q, &s, &c);
    rotate(r, joint.axis, c, joint.sign > 0 ? s : -s);
    return r;
}

template <Joint joint>
Vector3 unit_axis() {
    Vector3 a = Vector3::Zero();
    a[static_cast<int>(joint.axis)] = static_cast<double>(joint.sign);
    return a;
}

//! [R⁻¹ (v − p × w); R⁻¹ w] for a rotation R, whose inverse is its transpose.
inline void transform_twist(const Twist& in, const Matrix3& r, const Vector3& p, Vector3& v, Vector3& w) {
    const Vector3 vi = in.template head<3>();
    const Vector3 wi = in.template tail<3>();
    v = r.transpose() * (vi - p.cross(wi));
    w = r.transpose() * wi;
}

inline void store(Twist& out, const Vector3& v, const Vector3& w) {
    out.template head<3>() = v;
    out.template tail<3>() = w;
}

//! Carries the twist of the last link (index n) on to the flange (n + 1) and the tool centre point (n + 2).
template <Offset flange>
void carry_to_tool(std::vector<Twist>& twists, std::size_t n, const Frame& flange_to_tcp) {
    Vector3 v, w;
    Matrix3 rotation = Matrix3::Identity();
    apply_rotations<flange>(rotation);
    transform_twist(twists[n], rotation, translation_of<flange>(), v, w);
    store(twists[n + 1], v, w);
    transform_twist(twists[n + 1], flange_to_tcp.linear(), flange_to_tcp.translation(), v, w);
    store(twists[n + 2], v, w);
}

template <class Model>
constexpr const auto& table() {
    return Data<Model>::table;
}

template <class Model, std::size_t N>
std::vector<double> column(double JointLimits::*field) {
    std::vector<double> values(N);
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = table<Model>().limits[i].*field;
    }
    return values;
}

inline Convex make_hull(const HullPart& part) {
    std::vector<std::array<float, 3>> vertices(part.vertices.size() / 3);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {part.vertices[3 * i], part.vertices[3 * i + 1], part.vertices[3 * i + 2]};
    }
    std::vector<std::array<std::uint64_t, 3>> triangles(part.triangles.size() / 3);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        triangles[i] = {part.triangles[3 * i], part.triangles[3 * i + 1], part.triangles[3 * i + 2]};
    }
    return Convex(vertices, triangles);
}

inline Obstacle make_link_obstacle(const LinkHull& link) {
    const std::string name(link.name);
    if (link.parts.size() == 1) {
        return Obstacle(name, make_hull(link.parts[0]), Frame::Identity(), "000000", 0.0f);
    }
    ConvexVector hulls;
    hulls.reserve(link.parts.size());
    for (const auto& part : link.parts) {
        hulls.push_back(make_hull(part));
    }
    return Obstacle(name, hulls, Frame::Identity(), "000000", 0.0f);
}

template <std::size_t Count, std::size_t... I>
std::array<Obstacle, Count> make_link_obstacles(std::span<const LinkHull> links, std::index_sequence<I...>) {
    return {make_link_obstacle(links[I])...};
}

//! Every candidate value moved by whole turns into [-π, π]. The selection shifts a value by at most
//! one turn toward the reference, so a joint with more than a turn each way (the wrist of the
//! GP12 reaches ±455°) is only matched to its reference when its candidates start there.
inline kinematics::Candidates within_half_turn(kinematics::Candidates candidates) {
    constexpr double pi = std::numbers::pi;
    for (auto& candidate : candidates) {
        for (double& value : candidate) {
            if (std::abs(value) > pi) {
                value = std::remainder(value, 2.0 * pi);
            }
        }
    }
    return candidates;
}

//! The eight candidates of a closed-form solver; the UR solver also takes the reference, which
//! splits the wrist angles at its singular wrist.
template <class Solver>
kinematics::Candidates closed_form(const Solver& solver, const Frame& flange, const std::vector<double>& reference) {
    if constexpr (std::is_same_v<Solver, kinematics::URAnalyticIK>) {
        return solver.inverse(flange, reference);
    } else {
        return solver.inverse(flange);
    }
}

template <class Solver>
constexpr IKType ik_type_of() {
    if constexpr (std::is_same_v<Solver, kinematics::URAnalyticIK>) {
        return IKType::URAnalytic;
    } else if constexpr (std::is_same_v<Solver, kinematics::AnalyticIK>) {
        return IKType::Analytic;
    } else {
        static_assert(std::is_same_v<Solver, kinematics::NumericIK>, "unknown inverse-kinematics solver");
        return IKType::Numeric;
    }
}

//! Adds the model to the model factory under its id.
template <class Model>
bool register_model() {
    return register_arm_model(std::string(table<Model>().id), &make_model<Model>);
}

//! The model's entry in the model factory. A model's source file instantiates it explicitly
//! (`template const bool catalogue::registered<Model>;`), so that its static initialiser adds the
//! model when the library loads.
template <class Model>
const bool registered = register_model<Model>();

}  // namespace catalogue

template <class Model, class Solver, std::size_t N>
const std::array<Obstacle, N + 1> CatalogueArm<Model, Solver, N>::default_link_obstacles =
    catalogue::make_link_obstacles<N + 1>(catalogue::table<Model>().links, std::make_index_sequence<N + 1> {});

template <class Model, class Solver, std::size_t N>
CatalogueArm<Model, Solver, N>::CatalogueArm()
    : RobotArm(N, catalogue::column<Model, N>(&catalogue::JointLimits::default_position)) {
    constexpr const auto& data = catalogue::table<Model>();
    static_assert(data.limits.size() == N && data.chain.size() == N);
    model = std::string(data.id);
    name = std::string(data.name);
    control_rate = data.control_rate;
    min_position = catalogue::column<Model, N>(&catalogue::JointLimits::min);
    max_position = catalogue::column<Model, N>(&catalogue::JointLimits::max);
    nominal_max_velocity = catalogue::column<Model, N>(&catalogue::JointLimits::velocity);
    nominal_max_acceleration = catalogue::column<Model, N>(&catalogue::JointLimits::acceleration);
    nominal_max_jerk = catalogue::column<Model, N>(&catalogue::JointLimits::jerk);
    set_speed(1.0);
    for (std::size_t i = 0; i <= N; ++i) {
        link_obstacles[i] = default_link_obstacles[i];
    }
    for (auto& obstacle : link_obstacles) {
        obstacle.robot = this;
    }
    ik_type = static_cast<std::int32_t>(catalogue::ik_type_of<Solver>());
    ik = std::make_shared<Solver>(data.solver);
    // The frames, and so the TCP, describe the position the arm starts at.
    forward_position(position.data());
}

template <class Model, class Solver, std::size_t N>
std::shared_ptr<Robot> CatalogueArm<Model, Solver, N>::clone() const {
    return std::make_shared<Model>(static_cast<const Model&>(*this));
}

template <class Model, class Solver, std::size_t N>
void CatalogueArm<Model, Solver, N>::forward_position(const double* q) {
    constexpr const auto& data = catalogue::table<Model>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr catalogue::Joint joint = data.chain[I];
                double* joint_frame = joint_frames[I].matrix().data();
                catalogue::offset_matrix<joint.offset>(link_frames[I].matrix().data(), joint_frame);
                double s, c;
                ::sincos(q[I], &s, &c);
                // The link frame: the joint frame turned about the joint's axis.
                double* link = link_frames[I + 1].matrix().data();
                for (int k = 0; k < 3; ++k) {
                    link[k] = joint_frame[k];
                    link[4 + k] = joint_frame[4 + k];
                    link[8 + k] = joint_frame[8 + k];
                    link[12 + k] = joint_frame[12 + k];
                }
                catalogue::rotate_columns(link, joint.axis, c, joint.sign > 0 ? s : -s);
            }(),
            ...);
    }
    (std::make_index_sequence<N> {});
    catalogue::offset_matrix<data.flange>(link_frames[N].matrix().data(), link_frames[N + 1].matrix().data());
    link_frames[N + 2] = link_frames[N + 1] * flange_to_tcp;
}

template <class Model, class Solver, std::size_t N>
void CatalogueArm<Model, Solver, N>::forward_velocity(const double* q, const double* dq) {
    constexpr const auto& data = catalogue::table<Model>();
    catalogue::Vector3 v, w;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr catalogue::Joint joint = data.chain[I];
                const catalogue::Matrix3 r = catalogue::relative_rotation<joint>(q[I]);
                catalogue::transform_twist(link_velocities[I], r, catalogue::translation_of<joint.offset>(), v, w);
                w += catalogue::unit_axis<joint>() * dq[I];
                catalogue::store(link_velocities[I + 1], v, w);
            }(),
            ...);
    }
    (std::make_index_sequence<N> {});
    catalogue::carry_to_tool<data.flange>(link_velocities, N, flange_to_tcp);
}

template <class Model, class Solver, std::size_t N>
void CatalogueArm<Model, Solver, N>::forward_acceleration(const double* q, const double* dq, const double* ddq) {
    constexpr const auto& data = catalogue::table<Model>();
    catalogue::Vector3 v, w;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr catalogue::Joint joint = data.chain[I];
                const catalogue::Matrix3 r = catalogue::relative_rotation<joint>(q[I]);
                const catalogue::Vector3 axis = catalogue::unit_axis<joint>();
                catalogue::transform_twist(link_accelerations[I], r, catalogue::translation_of<joint.offset>(), v, w);
                w += axis * ddq[I];
                // The velocity-product term of spatial accelerations: V_{i+1} × [0; axis · dq].
                const Twist& velocity = link_velocities[I + 1];
                const catalogue::Vector3 turn = axis * dq[I];
                v += catalogue::Vector3(velocity.template head<3>()).cross(turn);
                w += catalogue::Vector3(velocity.template tail<3>()).cross(turn);
                catalogue::store(link_accelerations[I + 1], v, w);
            }(),
            ...);
    }
    (std::make_index_sequence<N> {});
    catalogue::carry_to_tool<data.flange>(link_accelerations, N, flange_to_tcp);
}

template <class Model, class Solver, std::size_t N>
kinematics::Jacobian CatalogueArm<Model, Solver, N>::calculate_jacobian() const {
    constexpr const auto& data = catalogue::table<Model>();
    const catalogue::Vector3 tcp = tcp_position().translation();
    kinematics::Jacobian jacobian(6, static_cast<Eigen::Index>(N));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr catalogue::Joint joint = data.chain[I];
                const Frame& frame = joint_frames[I];
                const catalogue::Vector3 axis =
                    static_cast<double>(joint.sign) * frame.linear().col(static_cast<int>(joint.axis));
                jacobian.col(I).template head<3>() = axis.cross(tcp - frame.translation());
                jacobian.col(I).template tail<3>() = axis;
            }(),
            ...);
    }
    (std::make_index_sequence<N> {});
    return jacobian;
}

template <class Model, class Solver, std::size_t N>
kinematics::Result CatalogueArm<Model, Solver, N>::_inverse_kinematics(const Frame& target,
                                                                       const std::vector<double>& reference,
                                                                       const kinematics::DistanceFunction& distance) {
    check_joint_vector(reference, "reference joint position");
    if constexpr (std::is_same_v<Solver, kinematics::NumericIK>) {
        return ik->solve(this, target, reference, true, min_position, max_position);
    } else {
        const Frame flange =
            Frame(link_frames[0].inverse(Eigen::Isometry) * target) * Frame(flange_to_tcp.inverse(Eigen::Isometry));
        const auto candidates = catalogue::within_half_turn(catalogue::closed_form(*ik, flange, reference));
        return kinematics::IK::find_best(candidates, reference, distance, min_position, max_position);
    }
}

template <class Model, class Solver, std::size_t N>
kinematics::Result CatalogueArm<Model, Solver, N>::_inverse_kinematics(const Frame& target,
                                                                       const std::vector<double>& reference,
                                                                       const kinematics::DistanceFunction& distance,
                                                                       const kinematics::CheckFunction& check) {
    check_joint_vector(reference, "reference joint position");
    if constexpr (std::is_same_v<Solver, kinematics::NumericIK>) {
        return ik->solve(this, target, reference, true, min_position, max_position, check);
    } else {
        const Frame flange =
            Frame(link_frames[0].inverse(Eigen::Isometry) * target) * Frame(flange_to_tcp.inverse(Eigen::Isometry));
        const auto candidates = catalogue::within_half_turn(catalogue::closed_form(*ik, flange, reference));
        return kinematics::IK::find_best(candidates, reference, distance, min_position, max_position, check);
    }
}

}  // namespace orvalt::robots
