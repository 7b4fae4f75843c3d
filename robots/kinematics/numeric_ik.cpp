#include <orvalt/robots/kinematics/numeric.hpp>

#include <array>
#include <cmath>
#include <memory>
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

using Residual = NumericIK::Solver::Residual;

// The solver's vectors and matrices hold up to Cap joints: on the stack for an arm of up to
// small_arm joints, whose solves take a few kilobytes of it (a thread of 64 KiB solves them), and
// with capacity for the most joints beyond, whose larger work arrays live in a Workspace kept for
// reuse by each thread.
constexpr int small_arm = 8;

template <int Cap>
struct Sized {
    using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, Cap, 1>;
    using JacobianMatrix = Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::ColMajor, 6, Cap>;
    using Transposed = Eigen::Matrix<double, Eigen::Dynamic, 6, Eigen::ColMajor, Cap, 6>;
    using Solver = LevenbergMarquardt<-1, 6, Cap>;
};

//! The work arrays of one solve that grow with the square of the joints or are the size of a
//! Jacobian: the damped runs' normal matrix and decomposition, and the decompositions of a step of
//! least length and of the null space.
template <int Cap>
struct Workspace {
    typename Sized<Cap>::Solver::Workspace run;
    typename Sized<Cap>::JacobianMatrix free;
    Eigen::CompleteOrthogonalDecomposition<typename Sized<Cap>::JacobianMatrix> least_length;
    Eigen::ColPivHouseholderQR<typename Sized<Cap>::Transposed> row_space;
};

//! What a solve keeps off the stack, for the next solve on its thread to reuse.
struct KeptStorage {
    //! Made at the first solve for an arm beyond the small size.
    std::unique_ptr<Workspace<max_degrees_of_freedom>> large;
    //! The frames KeptPose holds beyond those on the stack.
    std::vector<Frame::MatrixType> frames;

    Workspace<max_degrees_of_freedom>& large_workspace() {
        if (!large) {
            large = std::make_unique<Workspace<max_degrees_of_freedom>>();
        }
        return *large;
    }
};

//! The storage of the solve in progress on this thread, one per solve that is running: a check
//! callback may solve for another arm on the same thread before its own solve ends.
class PooledStorage {
public:
    PooledStorage() {
        if (pool.size() == depth) {
            pool.push_back(std::make_unique<KeptStorage>());
        }
        storage = pool[depth++].get();
    }
    ~PooledStorage() { --depth; }
    PooledStorage(const PooledStorage&) = delete;
    PooledStorage& operator=(const PooledStorage&) = delete;

    KeptStorage& operator*() const { return *storage; }

private:
    static thread_local std::vector<std::unique_ptr<KeptStorage>> pool;
    static thread_local std::size_t depth;
    KeptStorage* storage;
};

thread_local std::vector<std::unique_ptr<KeptStorage>> PooledStorage::pool;
thread_local std::size_t PooledStorage::depth = 0;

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

template <class Vector>
std::vector<double> to_std(const Vector& x) {
    return std::vector<double>(x.data(), x.data() + x.size());
}

bool within(const std::vector<double>& q, const std::vector<double>& lower, const std::vector<double>& upper) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (std::isnan(q[i]) || q[i] < lower[i] || q[i] > upper[i]) {
            return false;
        }
    }
    return true;
}

template <class Vector>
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
template <int Cap>
typename Sized<Cap>::Vector bounded_step(const typename Sized<Cap>::JacobianMatrix& jm, const Residual& r,
                                         const typename Sized<Cap>::Vector& x, const typename Sized<Cap>::Vector& lower,
                                         const typename Sized<Cap>::Vector& upper, double damping,
                                         Workspace<Cap>& work) {
    using Vector = typename Sized<Cap>::Vector;
    using Square = Eigen::Matrix<double, 6, 6>;
    const Eigen::Index n = x.size();
    auto& free = work.free;
    free = jm;
    Residual rest = r;
    Vector delta = Vector::Zero(n);
    std::array<bool, Cap> held {};
    // Each pass that finds a joint past a limit holds at least one more: at most n + 1 passes.
    for (Eigen::Index pass = 0; pass <= n; ++pass) {
        Vector step(n);
        if (damping > 0.0) {
            Square normal = free.lazyProduct(free.transpose());
            normal.diagonal().array() += damping;
            step = -(free.transpose() * normal.ldlt().solve(rest));
        } else {
            step = -work.least_length.compute(free).solve(rest);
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
template <int Cap>
typename Sized<Cap>::Vector null_space_part(const typename Sized<Cap>::JacobianMatrix& jm,
                                            const typename Sized<Cap>::Vector& v, Workspace<Cap>& work) {
    auto& qr = work.row_space;
    qr.compute(jm.transpose());
    qr.setThreshold(static_cast<double>(std::max<Eigen::Index>(jm.cols(), 6)) * epsilon);
    const Eigen::Index rank = qr.rank();
    typename Sized<Cap>::Vector w = v;
    w.applyOnTheLeft(qr.householderQ().transpose());
    w.head(rank).setZero();
    w.applyOnTheLeft(qr.householderQ());
    return w;
}

// Random starts come from a generator of each solve's own, seeded alike for every solve: the
// same call gives the same answer whatever else draws random numbers, and clones sharing the
// solver on several threads share no generator state.
constexpr std::mt19937::result_type restart_seed = 20261217;

//! One damped least-squares run from x.
template <int Cap>
bool run_lma(const NumericIK& ik, RobotArm* arm, const Frame& target, typename Sized<Cap>::Vector& x,
             const typename Sized<Cap>::Vector& lower, const typename Sized<Cap>::Vector& upper, Workspace<Cap>& work) {
    using Vector = typename Sized<Cap>::Vector;
    using JacobianMatrix = typename Sized<Cap>::JacobianMatrix;
    const auto residual = [arm, &target](const Vector& point) {
        arm->forward_position(point.data());
        return pose_error(arm->tcp_position(), target);
    };
    const auto jacobian = [arm](const Vector&) -> JacobianMatrix { return arm->calculate_jacobian(); };
    const typename Sized<Cap>::Solver solver(ik.levenberg_marquardt);
    return solver.solve(x, residual, jacobian, lower, upper, work.run);
}

// Polishing moves a solved point by Gauss–Newton steps of least length, kept while they lower
// the cost: on a redundant arm they leave the null space where the run put it. A step that does
// not lower the cost is tried again with more damping. Takes a solved x on toward the exact
// target while that lowers the pose error; returns the error left, the larger of its position (m)
// and rotation (rad) parts.
template <int Cap>
double polish(RobotArm* arm, const Frame& target, typename Sized<Cap>::Vector& x,
              const typename Sized<Cap>::Vector& lower, const typename Sized<Cap>::Vector& upper,
              Workspace<Cap>& work) {
    using Vector = typename Sized<Cap>::Vector;
    arm->forward_position(x.data());
    Residual r = pose_error(arm->tcp_position(), target);
    double cost = r.squaredNorm();
    typename Sized<Cap>::JacobianMatrix jm = arm->calculate_jacobian();
    double damping = 0.0;
    for (int step = 0; step < max_polish_steps && pose_error_size(r) > polish_tolerance; ++step) {
        const Vector x_new = x + bounded_step<Cap>(jm, r, x, lower, upper, damping, work);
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

// Redundant arms: move the accepted solution along the Jacobian's null space toward the
// reference, re-solving after each step; only valid solutions nearer the reference, and on the
// target as closely as the one they replace, are kept.
template <int Cap>
void pull_toward_reference(const NumericIK& ik, RobotArm* arm, const Frame& target,
                           const typename Sized<Cap>::Vector& x_accepted, double accepted_error,
                           const typename Sized<Cap>::Vector& x0, const typename Sized<Cap>::Vector& lo,
                           const typename Sized<Cap>::Vector& hi, const std::vector<double>& reference,
                           const std::vector<double>& min_position, const std::vector<double>& max_position,
                           const CheckFunction& check, Result& result, Workspace<Cap>& work) {
    using Vector = typename Sized<Cap>::Vector;
    Vector best_x = x_accepted;
    double d_prev = (x_accepted - x0).squaredNorm();
    double alpha = 0.1;
    for (int cycle = 0; cycle < 16; ++cycle) {
        Vector x = best_x;
        arm->forward_position(x.data());
        const typename Sized<Cap>::JacobianMatrix jm = arm->calculate_jacobian();
        const Vector v = x0 - x;
        const Vector null_step = null_space_part<Cap>(jm, v, work);
        x = x + alpha * null_step;

        bool improved = false;
        // Near a singular pose the run may end beside the target, where no polish helps: nearness
        // to the reference bought with precision is no gain.
        if (run_lma<Cap>(ik, arm, target, x, lo, hi, work) &&
            polish<Cap>(arm, target, x, lo, hi, work) <= std::max(accepted_error, polish_tolerance)) {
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

template <int Cap>
Result solve_sized(const NumericIK& ik, RobotArm* arm, const Frame& target, const std::vector<double>& reference,
                   bool restarts, const std::vector<double>& lower, const std::vector<double>& upper,
                   const std::vector<double>& min_position, const std::vector<double>& max_position,
                   const CheckFunction& check, Workspace<Cap>& work) {
    using Vector = typename Sized<Cap>::Vector;
    const std::size_t n = lower.size();
    const Vector lo = from_std<Vector>(lower);
    const Vector hi = from_std<Vector>(upper);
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
    for (std::size_t attempt = 0; attempt < ik.max_attempts; ++attempt) {
        if (run_lma<Cap>(ik, arm, target, x, lo, hi, work)) {
            const double error = polish<Cap>(arm, target, x, lo, hi, work);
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
        pull_toward_reference<Cap>(ik, arm, target, x_accepted, accepted_error, x0, lo, hi, reference, min_position,
                                   max_position, check, result, work);
    }
    return result;
}

}  // namespace

bool NumericIK::solve_ik_as_lma(RobotArm* arm, const Frame& target, Vector& x, const Vector& lower,
                                const Vector& upper) const {
    const PooledStorage storage;
    return run_lma<max_degrees_of_freedom>(*this, arm, target, x, lower, upper, (*storage).large_workspace());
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

    const PooledStorage storage;
    const KeptPose kept(arm, (*storage).frames);
    if (n <= static_cast<std::size_t>(small_arm)) {
        Workspace<small_arm> work;
        return solve_sized<small_arm>(*this, arm, target, reference, restarts, lower, upper, min_position, max_position,
                                      check, work);
    }
    return solve_sized<max_degrees_of_freedom>(*this, arm, target, reference, restarts, lower, upper, min_position,
                                               max_position, check, (*storage).large_workspace());
}

}  // namespace orvalt::kinematics
