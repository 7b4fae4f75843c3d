/*
 * Turns one sample of a Cartesian path, a pose with its velocity and acceleration, into joint
 * values for an arm. Malformed input throws before the arm is posed, while a pose that cannot be
 * followed returns false. The inverse kinematics, given the reference, yields the joint position;
 * the inverted Jacobian at that position then maps the Cartesian velocity and acceleration to the
 * joints. The outputs are written last, so a call that returns false leaves them as they were.
 */
#include <orvalt/planner/tracking.hpp>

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

using JointMatrix = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::ColMajor, kinematics::max_degrees_of_freedom, 6>;
using JointVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kinematics::max_degrees_of_freedom, 1>;

template <typename Container>
bool all_finite(const Container& values) {
    // An empty container counts as finite, so a size that matters has to be checked separately.
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

template <typename Container>
void check_finite(const Container& values, const std::string& what) {
    if (!all_finite(values)) {
        throw OrvaltError("planner", "The tracked " + what + " (" + join(values, 4) + ") is not finite.");
    }
}

void check_cartesian(const std::vector<double>& values, const std::string& what) {
    // The size is checked first because track_cartesian_path later maps six doubles straight from
    // the data pointer, which a shorter vector does not have.
    if (values.size() != 6) {
        throw OrvaltError("planner", "The tracked " + what + " (" + join(values, 4) + ") has " +
                                         std::to_string(values.size()) + " values, but needs 6.");
    }
    check_finite(values, what);
}

//! J⁺ = V · Σ⁺ · Uᵀ from the thin SVD, dropping singular values at or under
//! ε · max(6, n) · σ₀.
JointMatrix pseudo_inverse(const kinematics::Jacobian& jacobian) {
    // Dynamic storage: the decomposition's preconditioner cannot resize the fixed six rows of a
    // Jacobian that has fewer columns than rows.
    const Eigen::MatrixXd matrix = jacobian;
    const Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto& sigma = svd.singularValues();
    const double columns = static_cast<double>(jacobian.cols());
    // Eigen sorts singular values in decreasing order, so the first is the largest. With 7 joints
    // and σ₀ = 1.5 the threshold is 2.2e-16 · 7 · 1.5 ≈ 2.3e-15.
    const double threshold = std::numeric_limits<double>::epsilon() * std::max(6.0, columns) *
                             (sigma.size() > 0 ? std::abs(sigma(0)) : 0.0);
    JointVector inverted(sigma.size());
    for (Eigen::Index i = 0; i < sigma.size(); ++i) {
        // A dropped direction gets 0 instead of a huge reciprocal, so it adds no joint motion. The
        // strict comparison also turns an all-zero Jacobian into a zero inverse rather than a
        // division by zero.
        inverted(i) = std::abs(sigma(i)) > threshold ? 1.0 / sigma(i) : 0.0;
    }
    return svd.matrixV() * inverted.asDiagonal() * svd.matrixU().transpose();
}

}  // namespace

bool track_cartesian_path(const std::shared_ptr<RobotArm>& robot, const std::array<double, 6>& pose,
                          const std::vector<double>& velocity, const std::vector<double>& acceleration,
                          const std::vector<double>& reference, std::vector<double>& position,
                          std::vector<double>& joint_velocity, std::vector<double>& joint_acceleration,
                          const Frame& offset) {
    if (!robot) {
        throw OrvaltError("planner", "Path tracking needs an arm, but none was given.");
    }
    check_finite(pose, "pose");
    check_cartesian(velocity, "velocity");
    check_cartesian(acceleration, "acceleration");
    const std::size_t dofs = robot->get_degrees_of_freedom();
    if (reference.size() != dofs) {
        throw OrvaltError("planner", "The tracking reference (" + join(reference, 4) + ") has " +
                                         std::to_string(reference.size()) + " entries, but robot '" + robot->name +
                                         "' has " + std::to_string(dofs) + " degrees of freedom.");
    }
    check_finite(reference, "reference");
    check_finite(offset.to_matrix(), "offset");

    // The offset multiplies from the left, so the pose is read in the offset's frame.
    const Frame target = offset * Frame::from_euler(pose[0], pose[1], pose[2], pose[3], pose[4], pose[5]);
    const kinematics::Result solved = robot->_inverse_kinematics(target, reference);
    if (!solved.best || solved.random_restart) {
        return false;
    }
    const std::vector<double>& solution = solved.best->joint_position;

    // The Jacobian call takes no joint values, so the arm must be posed at the solution first. It
    // stays posed there after the call, also when the result is false.
    robot->forward_position(solution.data());
    const kinematics::Jacobian jacobian = robot->calculate_jacobian();
    JointMatrix inverse;
    if (dofs == 6) {
        inverse = Eigen::Matrix<double, 6, 6>(jacobian).inverse();
    } else {
        // The pseudo-inverse gives the least-squares solution of smallest norm: among the many
        // joint velocities of a redundant arm the smallest one, and for an arm with fewer than six
        // joints the closest fit.
        inverse = pseudo_inverse(jacobian);
    }
    const Eigen::Map<const Eigen::Matrix<double, 6, 1>> v(velocity.data());
    const Eigen::Map<const Eigen::Matrix<double, 6, 1>> a(acceleration.data());
    const JointVector dq = inverse * v;
    const JointVector ddq = inverse * a;
    // At an exact singularity the plain inverse breaks down into inf or NaN; such a sample
    // cannot be followed, so it fails like an unsolvable pose rather than poisoning the path.
    if (!dq.allFinite() || !ddq.allFinite()) {
        return false;
    }

    position = solution;
    joint_velocity.assign(dq.data(), dq.data() + dq.size());
    joint_acceleration.assign(ddq.data(), ddq.data() + ddq.size());
    return true;
}

}  // namespace orvalt::motion
