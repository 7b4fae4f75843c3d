/*
 * Turns one point of a Cartesian path, given as position, Euler angles and their rates, into joint
 * position, velocity and acceleration. The Euler rates are first converted to a twist, linear part
 * before angular, and that twist and its rate are the velocity and acceleration the tracking step
 * expects. Tracking solves the inverse kinematics near a reference, inverts the Jacobian there and
 * corrects the acceleration for the Jacobian's own change. The arm object carries its pose as
 * shared state: a Jacobian belongs to the last forward_position call, so the order of those two
 * calls matters.
 */
#include <orvalt/planner/sections/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <Eigen/Core>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::motion {

namespace {

using TrackingJointMatrix =
    Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::ColMajor, kinematics::max_degrees_of_freedom, 6>;
using TrackingJointVector =
    Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kinematics::max_degrees_of_freedom, 1>;

template <typename Container>
bool tracking_all_finite(const Container& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

template <typename Container>
void tracking_check_finite(const Container& values, const std::string& what) {
    if (!tracking_all_finite(values)) {
        throw OrvaltError("planner", "The tracked " + what + " (" + join(values, 4) + ") is not finite.");
    }
}

// The length is checked before the values because callers index six entries or map them as a fixed
// six-vector, neither of which checks bounds.
void tracking_check_cartesian(const std::vector<double>& values, const std::string& what) {
    if (values.size() != 6) {
        throw OrvaltError("planner", "The tracked " + what + " (" + join(values, 4) + ") has " +
                                         std::to_string(values.size()) + " values, but needs 6.");
    }
    tracking_check_finite(values, what);
}

//! J⁺ = V · Σ⁺ · Uᵀ from the thin SVD, dropping singular values at or under
//! ε · max(6, n) · σ₀.
TrackingJointMatrix tracking_pseudo_inverse(const kinematics::Jacobian& jacobian) {
    // Dynamic storage: the decomposition's preconditioner cannot resize the fixed six rows of a
    // Jacobian that has fewer columns than rows.
    const Eigen::MatrixXd matrix = jacobian;
    const Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto& sigma = svd.singularValues();
    const double columns = static_cast<double>(jacobian.cols());
    // The cutoff scales with the largest singular value, so it does not depend on the Jacobian's
    // units: with seven joints and a largest value of 2 it is about 3e-15. An empty decomposition
    // gives a cutoff of zero.
    const double threshold =
        std::numeric_limits<double>::epsilon() * std::max(6.0, columns) * (sigma.size() > 0 ? std::abs(sigma(0)) : 0.0);
    TrackingJointVector inverted(sigma.size());
    for (Eigen::Index i = 0; i < sigma.size(); ++i) {
        // A dropped direction gets zero instead of a huge reciprocal, so the result stays finite
        // at a singularity and motion along the lost direction is left out. With more joints than
        // six, the product yields the joint velocity of least norm.
        inverted(i) = std::abs(sigma(i)) > threshold ? 1.0 / sigma(i) : 0.0;
    }
    return svd.matrixV() * inverted.asDiagonal() * svd.matrixU().transpose();
}

//! J̇ q̇ at q, by a central difference of the Jacobian along q̇. Leaves the arm posed at q.
Eigen::Matrix<double, 6, 1> jacobian_rate_times(const std::shared_ptr<RobotArm>& robot, const std::vector<double>& q,
                                                const TrackingJointVector& dq) {
    Eigen::Matrix<double, 6, 1> rate = Eigen::Matrix<double, 6, 1>::Zero();
    const double speed = dq.norm();
    // A resting arm has no direction to difference along, and dividing by its speed would fail;
    // its rate is zero anyway. For a joint speed of 2 the step is 5e-7 s, which moves the joints
    // 1e-6 to either side.
    if (speed > 0.0) {
        // A joint step of about 1e-6 rad keeps both truncation and rounding near 1e-10 relative.
        const double tracking_rate_step = 1e-6 / speed;
        TrackingJointVector ahead(dq.size());
        TrackingJointVector behind(dq.size());
        for (Eigen::Index j = 0; j < dq.size(); ++j) {
            ahead(j) = q[static_cast<std::size_t>(j)] + tracking_rate_step * dq(j);
            behind(j) = q[static_cast<std::size_t>(j)] - tracking_rate_step * dq(j);
        }
        robot->forward_position(ahead.data());
        const kinematics::Jacobian forward = robot->calculate_jacobian();
        robot->forward_position(behind.data());
        const kinematics::Jacobian backward = robot->calculate_jacobian();
        rate = (forward - backward) * dq / (2.0 * tracking_rate_step);
    }
    robot->forward_position(q.data());
    return rate;
}

}  // namespace

// Returns the triple describing the same rotation that lies closest to the reference by squared
// distance, so angles run on without jumps. Both equivalent triples are shifted by whole turns,
// angle by angle. For a reference of (3.1, 0, 0), the angles (-3.1, 0, 0) become (3.183, 0, 0).
// For a reference of (3.1, 3.1, 3.1), the angles (0, 0, 0) become (π, π, π), so the middle angle
// may leave ±π/2.
std::array<double, 3> nearest_euler_angles(const std::array<double, 3>& reference,
                                           const std::array<double, 3>& angles) {
    const auto unwrap = [](double angle, double near) {
        return angle + 2.0 * M_PI * std::round((near - angle) / (2.0 * M_PI));
    };
    // Rx(a) Ry(b) Rz(c) = Rx(a + π) Ry(π − b) Rz(c + π).
    const std::array<std::array<double, 3>, 2> triples {
        angles, std::array<double, 3> {angles[0] + M_PI, M_PI - angles[1], angles[2] + M_PI}};
    std::array<double, 3> best {};
    double best_distance = std::numeric_limits<double>::infinity();
    for (const auto& triple : triples) {
        std::array<double, 3> candidate {};
        double distance = 0.0;
        for (std::size_t k = 0; k < 3; ++k) {
            candidate[k] = unwrap(triple[k], reference[k]);
            distance += (candidate[k] - reference[k]) * (candidate[k] - reference[k]);
        }
        // The strict comparison keeps the triple as given when both are equally near.
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

// Multiplies the angle rates by the matrix whose columns are the current rotation axes, then turns
// both parts into the outer frame of the offset. The offset is taken as constant, so its rotation
// adds no rate term and its translation plays no part. At b = π/2 the first and third axes
// coincide, and the two rates act about one axis.
void euler_rates_to_twist(const std::array<double, 6>& pose, const std::vector<double>& rates,
                          const std::vector<double>& rate_derivatives, const Frame& offset,
                          std::vector<double>& velocity, std::vector<double>& acceleration) {
    tracking_check_cartesian(rates, "rates");
    tracking_check_cartesian(rate_derivatives, "rate derivatives");
    const double a = pose[3];
    const double b = pose[4];
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    // Angular velocity of Rx(a) Ry(b) Rz(c): ȧ x + ḃ Rx(a) y + ċ Rx(a) Ry(b) z.
    Eigen::Matrix3d e;
    e << 1, 0, sb, 0, ca, -sa * cb, 0, sa, ca * cb;
    const double da = rates[3], db = rates[4];
    // Product rule on the axes, which themselves turn. At a = b = 0 with rates (1, 0, 1) and no
    // rate derivatives, this term alone gives the angular acceleration (0, -1, 0).
    Eigen::Matrix3d e_dot;
    e_dot << 0, 0, cb * db, 0, -sa * da, -ca * cb * da + sa * sb * db, 0, ca * da, -sa * cb * da - ca * sb * db;
    const Eigen::Vector3d angle_rates(rates[3], rates[4], rates[5]);
    const Eigen::Vector3d angle_accelerations(rate_derivatives[3], rate_derivatives[4], rate_derivatives[5]);
    const Eigen::Matrix3d r = offset.linear();
    const Eigen::Vector3d linear = r * Eigen::Vector3d(rates[0], rates[1], rates[2]);
    const Eigen::Vector3d angular = r * (e * angle_rates);
    const Eigen::Vector3d linear_dot =
        r * Eigen::Vector3d(rate_derivatives[0], rate_derivatives[1], rate_derivatives[2]);
    const Eigen::Vector3d angular_dot = r * (e * angle_accelerations + e_dot * angle_rates);
    velocity = {linear.x(), linear.y(), linear.z(), angular.x(), angular.y(), angular.z()};
    acceleration = {linear_dot.x(), linear_dot.y(), linear_dot.z(), angular_dot.x(), angular_dot.y(), angular_dot.z()};
}

// Malformed arguments throw, while a pose that cannot be followed returns false and leaves the
// three outputs untouched. The pose is given in the offset's frame, but velocity and acceleration
// are used as they come, so they must already be turned by the same offset, as
// euler_rates_to_twist does.
bool track_cartesian_path(const std::shared_ptr<RobotArm>& robot, const std::array<double, 6>& pose,
                          const std::vector<double>& velocity, const std::vector<double>& acceleration,
                          const std::vector<double>& reference, std::vector<double>& position,
                          std::vector<double>& joint_velocity, std::vector<double>& joint_acceleration,
                          const Frame& offset) {
    if (!robot) {
        throw OrvaltError("planner", "Path tracking needs an arm, but none was given.");
    }
    tracking_check_finite(pose, "pose");
    tracking_check_cartesian(velocity, "velocity");
    tracking_check_cartesian(acceleration, "acceleration");
    const std::size_t dofs = robot->get_degrees_of_freedom();
    if (reference.size() != dofs) {
        throw OrvaltError("planner", "The tracking reference (" + join(reference, 4) + ") has " +
                                         std::to_string(reference.size()) + " entries, but robot '" + robot->name +
                                         "' has " + std::to_string(dofs) + " degrees of freedom.");
    }
    tracking_check_finite(reference, "reference");
    tracking_check_finite(offset.to_matrix(), "offset");

    const Frame target = offset * Frame::from_euler(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]);
    const kinematics::Result solved = robot->_inverse_kinematics(target, reference);
    // A solution from a random restart need not lie near the reference, and accepting it could
    // make the joints jump between neighbouring samples.
    if (!solved.best || solved.random_restart) {
        return false;
    }
    const std::vector<double>& solution = solved.best->joint_position;

    // Poses the arm at the solution so that the Jacobian is taken there and not at whatever pose
    // the arm held before.
    robot->forward_position(solution.data());
    const kinematics::Jacobian jacobian = robot->calculate_jacobian();
    TrackingJointMatrix inverse;
    // Six joints give a square Jacobian and a plain inverse, which has no cutoff and shows a
    // singularity as non-finite values below. Other joint counts take the pseudo-inverse, which
    // drops lost directions instead.
    if (dofs == 6) {
        inverse = Eigen::Matrix<double, 6, 6>(jacobian).inverse();
    } else {
        inverse = tracking_pseudo_inverse(jacobian);
    }
    const Eigen::Map<const Eigen::Matrix<double, 6, 1>> v(velocity.data());
    const Eigen::Map<const Eigen::Matrix<double, 6, 1>> a(acceleration.data());
    const TrackingJointVector dq = inverse * v;
    // The twist's rate is J q̈ + J̇ q̇: without the second term the joint accelerations would not be
    // those of the joint positions followed.
    const Eigen::Matrix<double, 6, 1> bias = jacobian_rate_times(robot, solution, dq);
    const TrackingJointVector ddq = inverse * (a - bias);
    // At an exact singularity the plain inverse breaks down into inf or NaN; such a sample
    // cannot be followed, so it fails like an unsolvable pose rather than poisoning the path.
    if (!dq.allFinite() || !ddq.allFinite()) {
        return false;
    }

    // Written last, after the inputs have been read, so the caller may pass the same vector as
    // reference and position to step along a path.
    position = solution;
    joint_velocity.assign(dq.data(), dq.data() + dq.size());
    joint_acceleration.assign(ddq.data(), ddq.data() + ddq.size());
    return true;
}

}  // namespace orvalt::motion
