#include <orvalt/robots/kinematics/numeric.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/kinematics/ik.hpp>
#include <orvalt/robots/robot.hpp>

#include "kept_pose.hpp"

namespace orvalt::kinematics {

namespace {

using Vector = NumericIK::Vector;
using Residual = NumericIK::Solver::Residual;

constexpr double epsilon = 2.220446049250313e-16;

Residual pose_error(const Frame& tcp, const Frame& target) {
    Residual r;
    r.head<3>() = tcp.translation() - target.translation();
    const Eigen::Matrix3d target_rotation = target.linear();
    const Eigen::Quaterniond q(Eigen::Matrix3d(target_rotation.transpose() * tcp.linear()));
    const Eigen::Vector3d v = q.vec();
    double s = v.norm();
    if (s < epsilon) {
        s = v.stableNorm();
    }
    Eigen::Vector3d omega = Eigen::Vector3d::Zero();
    if (s != 0.0) {
        const double angle = 2.0 * std::atan2(s, std::abs(q.w()));
        if (q.w() < 0.0) {
            s = -s;
        }
        omega = (v / s) * angle;
    }
    r.tail<3>() = target_rotation * omega;
    return r;
}

std::vector<double> to_std(const Vector& x) { return std::vector<double>(x.data(), x.data() + x.size()); }

bool within(const std::vector<double>& q, const std::vector<double>& lower, const std::vector<double>& upper) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (std::isnan(q[i]) || q[i] < lower[i] || q[i] > upper[i]) {
            return false;
        }
    }
    return true;
}

Vector from_std(const std::vector<double>& values) {
    Vector v(static_cast<Eigen::Index>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        v[static_cast<Eigen::Index>(i)] = values[i];
    }
    return v;
}

void check_length(const std::vector<double>& values, std::size_t n, const std::string& what) {
    if (values.size() < n) {
        throw OrvaltError("robot", "The " + what + " has " + std::to_string(values.size()) +
                                       " values, but the robot has " + std::to_string(n) + " degrees of freedom.");
    }
}

// A solved start point lies anywhere within the damped run's cost tolerance of its target, up
// to a millimetre or a milliradian off. Polishing takes it on to the precision the arithmetic
// gives: a Cartesian goal lands where it was asked, and solutions of nearby poses, as a path
// walked in small steps asks for, differ by their poses alone and not by where each run stopped.
constexpr double polish_tolerance = 1e-12;
constexpr int max_polish_steps = 12;
constexpr double first_damping = 1e-8;
constexpr double first_damping_growth = 100.0;
//! A polished solution is on its target within this, in metres and in radians.
constexpr double precise_tolerance = 1e-6;

//! The larger of the position error (m) and the rotation error (rad).
double pose_error_size(const Residual& r) { return std::max(r.head<3>().norm(), r.tail<3>().norm()); }

// The step of least length, −J⁺·r, or with damping λ > 0 the damped one, −Jᵀ·(J·Jᵀ + λ·I)⁻¹·r,
// which near a singular pose takes the way the pose error allows instead of leaping along the
// weak direction. A joint that the step would carry past a limit is held at that limit, and the
// step is solved again for the others with the error that holding it leaves: a solution on a
// limit, where damped runs often end, is polished by the joints free to move, not clipped.
Vector bounded_step(const NumericIK::Solver::JacobianMatrix& jm, const Residual& r, const Vector& x,
                    const Vector& lower, const Vector& upper, double damping) {
    using JacobianMatrix = NumericIK::Solver::JacobianMatrix;
    using Square = Eigen::Matrix<double, 6, 6>;
    const Eigen::Index n = x.size();
    JacobianMatrix free = jm;
    Residual rest = r;
    Vector delta = Vector::Zero(n);
    std::array<bool, max_degrees_of_freedom> held {};
    // Each pass that finds a joint past a limit holds at least one more: at most n + 1 passes.
    for (Eigen::Index pass = 0; pass <= n; ++pass) {
        Vector step(n);
        if (damping > 0.0) {
            Square normal = free.lazyProduct(free.transpose());
            normal.diagonal().array() += damping;
            step = -(free.transpose() * normal.ldlt().solve(rest));
        } else {
            step = -Eigen::CompleteOrthogonalDecomposition<JacobianMatrix>(free).solve(rest);
        }
        bool more = false;
        for (Eigen::Index i = 0; i < n; ++i) {
            const double to = x[i] + step[i];
            if (held[static_cast<std::size_t>(i)] || (to >= lower[i] && to <= upper[i])) {
                continue;
            }
            delta[i] = std::min(upper[i], std::max(lower[i], to)) - x[i];
            rest += jm.col(i) * delta[i];
            free.col(i).setZero();
            held[static_cast<std::size_t>(i)] = true;
            more = true;
        }
        if (!more) {
            for (Eigen::Index i = 0; i < n; ++i) {
                if (!held[static_cast<std::size_t>(i)]) {
                    delta[i] = step[i];
                }
            }
            break;
        }
    }
    return delta;
}

// (I − J⁺·J)·v: v less its part in the row space of J, which the columns of Q span that a
// column-pivoting QR of Jᵀ finds above its rank threshold.
Vector null_space_part(const NumericIK::Solver::JacobianMatrix& jm, const Vector& v) {
    using Transposed = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::ColMajor, max_degrees_of_freedom, 6>;
    Eigen::ColPivHouseholderQR<Transposed> qr(jm.transpose());
    qr.setThreshold(static_cast<double>(std::max<Eigen::Index>(jm.cols(), 6)) * epsilon);
    const Eigen::Index rank = qr.rank();
    Vector w = v;
    w.applyOnTheLeft(qr.householderQ().transpose());
    w.head(rank).setZero();
    w.applyOnTheLeft(qr.householderQ());
    return w;
}

// Random starts come from a generator of each solve's own, seeded alike for every solve: the
// same call gives the same answer whatever else draws random numbers, and clones sharing the
// solver on several threads share no generator state.
constexpr std::mt19937::result_type restart_seed = 20261217;

}  // namespace

bool NumericIK::solve_ik_as_lma(RobotArm* arm, const Frame& target, Vector& x, const Vector& lower,
                                const Vector& upper) const {
    const auto residual = [arm, &target](const Vector& point) {
        arm->forward_position(point.data());
        return pose_error(arm->tcp_position(), target);
    };
    const auto jacobian = [arm](const Vector&) -> Solver::JacobianMatrix { return arm->calculate_jacobian(); };
    return levenberg_marquardt.solve(x, residual, jacobian, lower, upper);
}

// Polishing moves a solved point by Gauss–Newton steps of least length, kept while they lower
// the cost: on a redundant arm they leave the null space where the run put it. A step that does
// not lower the cost is tried again with more damping.
double NumericIK::polish(RobotArm* arm, const Frame& target, Vector& x, const Vector& lower,
                         const Vector& upper) const {
    arm->forward_position(x.data());
    Residual r = pose_error(arm->tcp_position(), target);
    double cost = r.squaredNorm();
    Solver::JacobianMatrix jm = arm->calculate_jacobian();
    double damping = 0.0;
    for (int step = 0; step < max_polish_steps && pose_error_size(r) > polish_tolerance; ++step) {
        const Vector x_new = x + bounded_step(jm, r, x, lower, upper, damping);
        arm->forward_position(x_new.data());
        const Residual r_new = pose_error(arm->tcp_position(), target);
        const double cost_new = r_new.squaredNorm();
        if (cost_new < cost) {
            x = x_new;
            r = r_new;
            cost = cost_new;
            jm = arm->calculate_jacobian();
        } else {
            // Relative to the Jacobian's scale, so that the same share of a step is damped on
            // an arm of any size.
            const double scale = jm.colwise().squaredNorm().maxCoeff();
            damping = damping > 0.0 ? damping * first_damping_growth : first_damping * scale;
        }
    }
    return pose_error_size(r);
}

Result NumericIK::solve(RobotArm* arm, const Frame& target, const std::vector<double>& reference, bool restarts,
                        const std::vector<double>& min_position, const std::vector<double>& max_position) const {
    return solve(arm, target, reference, restarts, min_position, max_position,
                 [](const std::vector<double>&, CollisionDetail&) { return true; });
}

Result NumericIK::solve(RobotArm* arm, const Frame& target, const std::vector<double>& reference, bool restarts,
                        const std::vector<double>& min_position, const std::vector<double>& max_position,
                        const CheckFunction& check) const {
    const std::vector<double> lower = arm->get_min_position();
    const std::vector<double> upper = arm->get_max_position();
    const std::size_t n = lower.size();
    if (n > static_cast<std::size_t>(max_degrees_of_freedom)) {
        throw OrvaltError("robot", "The numeric inverse kinematics supports at most " +
                                       std::to_string(max_degrees_of_freedom) + " degrees of freedom, not " +
                                       std::to_string(n) + ".");
    }
    check_length(upper, n, "upper position limit");
    check_length(reference, n, "reference joint position");
    check_length(min_position, n, "lower position limit");
    check_length(max_position, n, "upper position limit");

    const KeptPose kept(arm);
    const Vector lo = from_std(lower);
    const Vector hi = from_std(upper);
    Vector x0(static_cast<Eigen::Index>(n));
    for (Eigen::Index i = 0; i < x0.size(); ++i) {
        x0[i] = std::min(hi[i], std::max(lo[i], reference[static_cast<std::size_t>(i)]));
    }

    Vector x = x0;
    Vector x_accepted = x0;
    double accepted_error = 0.0;
    // A valid end that no polish takes onto its target: the run stopped within its cost tolerance
    // in a hollow of the error beside the target, most often near a singular pose, or the target
    // lies just out of reach. It is kept while later starts look for one on the target, and
    // returned when none is. An arm of fewer than six joints reaches most poses only in the
    // least-squares sense, so there the first valid end is the answer.
    const bool poses_reached_exactly = n >= 6;
    std::optional<Solution> imprecise;
    Vector x_imprecise = x0;
    double imprecise_error = 0.0;
    Result result;
    double box = 0.0;
    // Made at the first restart: most solves from a near reference need none.
    std::optional<std::mt19937> generator;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t attempt = 0; attempt < max_attempts; ++attempt) {
        if (solve_ik_as_lma(arm, target, x, lo, hi)) {
            const double error = polish(arm, target, x, lo, hi);
            std::vector<double> q = to_std(x);
            IK::harmonize_toward_reference(q, reference, min_position, max_position);
            if (within(q, min_position, max_position)) {
                CollisionDetail detail {};
                if (check(q, detail)) {
                    if (error <= precise_tolerance || !poses_reached_exactly) {
                        result.best = Solution {std::move(q), true, {}};
                        x_accepted = x;
                        accepted_error = error;
                        break;
                    }
                    if (!imprecise) {
                        imprecise = Solution {std::move(q), true, {}};
                        x_imprecise = x;
                        imprecise_error = error;
                    }
                } else if (!result.best) {
                    result.best = Solution {std::move(q), false, detail};
                }
            }
        }
        if (!restarts) {
            break;
        }
        box = std::min(box + 0.25, 1.0);
        if (!generator) {
            generator.emplace(restart_seed);
        }
        for (Eigen::Index i = 0; i < x.size(); ++i) {
            const double r = unit(*generator);
            const double a = lo[i] * box + x0[i] * (1.0 - box);
            const double b = hi[i] * box + x0[i] * (1.0 - box);
            x[i] = (b - a) * r + a;
        }
        result.random_restart = true;
    }
    if (imprecise && !(result.best && result.best->is_valid)) {
        result.best = std::move(imprecise);
        x_accepted = x_imprecise;
        accepted_error = imprecise_error;
    }

    if (arm->get_degrees_of_freedom() > 6 && result.best && result.best->is_valid) {
        pull_toward_reference(arm, target, x_accepted, accepted_error, x0, lo, hi, reference, min_position,
                              max_position, check, result);
    }
    return result;
}

// Redundant arms: move the accepted solution along the Jacobian's null space toward the
// reference, re-solving after each step; only valid solutions nearer the reference, and on the
// target as closely as the one they replace, are kept.
void NumericIK::pull_toward_reference(RobotArm* arm, const Frame& target, const Vector& x_accepted,
                                      double accepted_error, const Vector& x0, const Vector& lo, const Vector& hi,
                                      const std::vector<double>& reference, const std::vector<double>& min_position,
                                      const std::vector<double>& max_position, const CheckFunction& check,
                                      Result& result) const {
    Vector best_x = x_accepted;
    double d_prev = (x_accepted - x0).squaredNorm();
    double alpha = 0.1;
    for (int cycle = 0; cycle < 16; ++cycle) {
        Vector x = best_x;
        arm->forward_position(x.data());
        const Solver::JacobianMatrix jm = arm->calculate_jacobian();
        const Vector v = x0 - x;
        const Vector null_step = null_space_part(jm, v);
        x = x + alpha * null_step;

        bool improved = false;
        // Near a singular pose the run may end beside the target, where no polish helps: nearness
        // to the reference bought with precision is no gain.
        if (solve_ik_as_lma(arm, target, x, lo, hi) &&
            polish(arm, target, x, lo, hi) <= std::max(accepted_error, polish_tolerance)) {
            std::vector<double> q = to_std(x);
            IK::harmonize_toward_reference(q, reference, min_position, max_position);
            if (within(q, min_position, max_position)) {
                const double d = (x - x0).squaredNorm();
                CollisionDetail detail {};
                if (check(q, detail) && d < d_prev) {
                    result.best = Solution {std::move(q), true, {}};
                    best_x = x;
                    alpha = std::min(2.0 * alpha, 4.0);
                    d_prev = d;
                    improved = true;
                }
            }
        }
        if (!improved) {
            alpha *= 0.4;
            if (std::abs(alpha) < 0.001) {
                return;
            }
        }
    }
}

}  // namespace orvalt::kinematics
