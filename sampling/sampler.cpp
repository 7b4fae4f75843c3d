/*
 * Draws joint positions either from a box over the joint space, with some draws returning the goal
 * itself, or from the ellipsoid of points that a path of at most the best known length can visit.
 * The constructors check the limits and derive from them the float limits and a first box. After
 * that set_start_goal fixes the ellipsoid's centre and axes and set_max_cost its size, and
 * sample_ellipse needs both, in that order. All draws advance one generator, so a seeded sequence
 * depends on the order of calls.
 */
#include <orvalt/sampling/sampler.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <Eigen/LU>
#include <Eigen/SVD>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

namespace orvalt::sampling_based {

namespace {

void check_limits(const std::vector<double>& min_position, const std::vector<double>& max_position) {
    if (min_position.empty()) {
        throw OrvaltError("sampling", "The sampler needs at least one joint, but the joint limits are empty.");
    }
    if (min_position.size() != max_position.size()) {
        throw OrvaltError("sampling", "The sampler's lower limits have " + std::to_string(min_position.size()) +
                                          " entries, but its upper limits have " + std::to_string(max_position.size()) +
                                          ".");
    }
    for (std::size_t k = 0; k < min_position.size(); ++k) {
        // NaN is tested by itself because each comparison with it is false, so min > max would let
        // it pass. Equal limits are accepted, and so is an infinite limit, which set_box later
        // replaces by a finite span.
        if (std::isnan(min_position[k]) || std::isnan(max_position[k]) || min_position[k] > max_position[k]) {
            throw OrvaltError("sampling", "The joint limits of joint " + std::to_string(k) + " ([" +
                                              std::to_string(min_position[k]) + ", " + std::to_string(max_position[k]) +
                                              "]) are not an interval.");
        }
    }
}

void check_joint_vector(const std::vector<float>& q, std::size_t dofs, const std::string& what) {
    if (q.size() != dofs) {
        throw OrvaltError("sampling", "The sampler's " + what + " has " + std::to_string(q.size()) +
                                          " entries, but the robot has " + std::to_string(dofs) + " joints.");
    }
    for (float value : q) {
        if (!std::isfinite(value)) {
            std::vector<double> wide(q.begin(), q.end());
            throw OrvaltError("sampling", "The sampler's " + what + " (" + join(wide, 4) + ") is not finite.");
        }
    }
}

//! The float nearest to the limit on its inner side: a limit narrowed to float may round outward
//! (-2.8973 becomes -2.8973000049591064), and a position beyond it cannot be timed.
float inner_float(double limit, bool lower) {
    // For a lower limit of -2.8973 the narrowed value lies below the limit, so the next float
    // upward, about -2.8972998, is returned.
    const auto narrowed = static_cast<float>(limit);
    const bool inside = lower ? double(narrowed) >= limit : double(narrowed) <= limit;
    if (std::isinf(limit) || inside) {
        return narrowed;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    return std::nextafter(narrowed, lower ? inf : -inf);
}

//! 1 for an empty matrix, as the determinant of the identity of size 0.
float determinant(const Eigen::MatrixXf& m) { return m.size() == 0 ? 1.0f : m.partialPivLu().determinant(); }

}  // namespace

Sampler::Sampler(const std::vector<double>& min_position, const std::vector<double>& max_position)
    : dofs(min_position.size()), min_position(min_position), max_position(max_position) {
    // Must come before the derived limits and the box, which index both vectors up to dofs.
    check_limits(min_position, max_position);
    set_inner_limits();
    std::random_device device("default");
    generator = std::mt19937(device());
    set_box(nullptr, nullptr);
}

// Repeats its draws for the same seed, limits and order of calls, unlike the constructor that
// seeds from the random device.
Sampler::Sampler(const std::vector<double>& min_position, const std::vector<double>& max_position, std::uint32_t seed)
    : generator(seed), dofs(min_position.size()), min_position(min_position), max_position(max_position) {
    check_limits(min_position, max_position);
    set_inner_limits();
    set_box(nullptr, nullptr);
}

void Sampler::set_inner_limits() {
    inner_min.resize(dofs);
    inner_max.resize(dofs);
    for (std::size_t k = 0; k < dofs; ++k) {
        inner_min[k] = inner_float(min_position[k], true);
        inner_max[k] = inner_float(max_position[k], false);
        // Limits closer than one float apart: no float lies between them, the lower one serves
        // (and its double in joint_position).
        inner_max[k] = std::max(inner_max[k], inner_min[k]);
    }
}

void Sampler::clamp_to_limits(std::vector<float>& q) const {
    for (std::size_t k = 0; k < dofs && k < q.size(); ++k) {
        q[k] = std::min(inner_max[k], std::max(inner_min[k], q[k]));
    }
}

std::vector<double> Sampler::joint_position(const std::vector<float>& sample) const {
    check_joint_vector(sample, dofs, "sample");
    std::vector<double> q(sample.begin(), sample.end());
    for (std::size_t k = 0; k < dofs; ++k) {
        // True only where no float fits between the limits. With both limits at 0.1 the inner
        // float is about 0.1000000015, above the upper limit, so the exact double 0.1 is returned
        // whatever the sample holds.
        if (double(inner_min[k]) > max_position[k]) {
            q[k] = min_position[k];
        }
    }
    return q;
}

// Both pointers or neither: without them an unlimited joint spans -pi to pi, and with start 1 and
// goal 2 it spans 1 - pi to 2 + pi. The box is rebuilt from the limits each time, so nothing of an
// earlier start and goal remains.
void Sampler::set_box(const std::vector<float>* start, const std::vector<float>* goal) {
    constexpr double half_turn = std::numbers::pi;
    box_min = min_position;
    box_max = max_position;
    for (std::size_t k = 0; k < dofs; ++k) {
        double low = 0.0, high = 0.0;
        if (start && goal) {
            low = std::min((*start)[k], (*goal)[k]);
            high = std::max((*start)[k], (*goal)[k]);
        }
        // The span stays on the finite side of a one-sided limit.
        if (std::isinf(box_min[k])) {
            box_min[k] = std::min(low, std::isinf(max_position[k]) ? low : max_position[k]) - half_turn;
        }
        if (std::isinf(box_max[k])) {
            box_max[k] = std::max(high, std::isinf(min_position[k]) ? high : min_position[k]) + half_turn;
        }
    }
}

float Sampler::draw_uniform() {
    const float u = uniform(generator);
    // Keeps the result below 1 even if the distribution rounds up to it, so a goal_bias of 1 gives
    // the goal on each draw.
    return u < 1.0f ? u : std::nextafter(1.0f, 0.0f);
}

void Sampler::set_start_goal(const std::vector<float>& start, const std::vector<float>& goal) {
    check_joint_vector(start, dofs, "start");
    check_joint_vector(goal, dofs, "goal");
    const Eigen::Map<const Eigen::VectorXf> s(start.data(), Eigen::Index(dofs));
    const Eigen::Map<const Eigen::VectorXf> g(goal.data(), Eigen::Index(dofs));
    const Eigen::VectorXf direction = g - s;

    c_min_squared = direction.squaredNorm();
    center = (s + g) * 0.5f;
    // With start equal to goal the direction stays zero instead of becoming NaN by division, and
    // the decomposition below still yields a rotation.
    const Eigen::VectorXf a1 = c_min_squared > 0.0f ? Eigen::VectorXf(direction / std::sqrt(c_min_squared)) : direction;

    const auto m = Eigen::Index(dofs);
    Eigen::MatrixXf first_axis = Eigen::MatrixXf::Zero(m, m);
    first_axis.col(0) = a1;
    const Eigen::JacobiSVD<Eigen::MatrixXf> svd(first_axis, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::VectorXf d = Eigen::VectorXf::Ones(m);
    // Flips the last axis if needed so that the product is a rotation and not a reflection. From
    // two joints on, the first column of the result is the direction from start to goal.
    d(m - 1) = determinant(svd.matrixU()) * determinant(svd.matrixV());
    rotation = svd.matrixU() * d.asDiagonal() * svd.matrixV().transpose();
    // An earlier cost belongs to the earlier start and goal, so sample_ellipse throws until
    // set_max_cost is called again.
    ellipse_transform.resize(0, 0);

    set_box(&start, &goal);
}

void Sampler::set_max_cost(float cost) {
    if (rotation.size() == 0) {
        throw OrvaltError("sampling", "The sampler's best cost is set before its start and goal.");
    }
    if (!std::isfinite(cost) || cost < 0.0f) {
        throw OrvaltError("sampling", "The sampler's best cost (" + std::to_string(cost) + ") is not a length.");
    }
    // A path length may fall below the straight-line distance by rounding only.
    const float r = std::sqrt(std::max(0.0f, cost * cost - c_min_squared));
    // Half the cost is the semi-axis along start to goal, r / 2 the one across it. For a distance
    // of 3 and a cost of 5, r is 4 and the semi-axes are 2.5 and 2.
    Eigen::VectorXf l = Eigen::VectorXf::Constant(Eigen::Index(dofs), r / 2.0f);
    l(0) = cost / 2.0f;
    ellipse_transform = rotation * l.asDiagonal();
}

// Normalised normal draws give a direction without a preferred axis, and the radius then spreads
// the points evenly over the volume.
Eigen::VectorXf Sampler::sample_unit_ball() {
    Eigen::VectorXf x(static_cast<Eigen::Index>(dofs));
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        x(i) = normal(generator);
    }
    const float norm = x.norm();
    if (norm > 0.0f) {
        x /= norm;
    }
    const float u = draw_uniform();
    // Volume grows with the radius to the power dofs, hence the root: for six joints, u = 0.5
    // gives a radius of about 0.89, while u itself would crowd the points near the centre.
    const auto radius = float(std::pow(double(u), 1.0 / double(dofs)));
    return radius * x;
}

std::vector<float> Sampler::sample_ellipse() {
    if (ellipse_transform.size() == 0) {
        throw OrvaltError("sampling", "The sampler draws from the informed set before a best cost is set.");
    }
    const Eigen::VectorXf y = ellipse_transform * sample_unit_ball() + center;
    std::vector<float> out(y.begin(), y.end());
    // The ellipsoid knows nothing of the joint limits, so a point outside them is moved onto the
    // nearest limit, joint by joint.
    clamp_to_limits(out);
    return out;
}

std::vector<float> Sampler::sample_goal_biased(const std::vector<float>& goal) {
    if (goal.size() != dofs) {
        throw OrvaltError("sampling", "The sampler's goal has " + std::to_string(goal.size()) +
                                          " entries, but the robot has " + std::to_string(dofs) + " joints.");
    }
    // One draw decides between box and goal, then the box takes one more per joint. The goal is
    // returned as given, without clamping.
    if (draw_uniform() > goal_bias) {
        std::vector<float> out(dofs);
        for (std::size_t k = 0; k < dofs; ++k) {
            const double u = draw_uniform();
            out[k] = float(u * (box_max[k] - box_min[k]) + box_min[k]);
        }
        // Narrowed to float, a draw next to a limit may round beyond it.
        clamp_to_limits(out);
        return out;
    }
    return goal;
}

}  // namespace orvalt::sampling_based
