#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/Core>
#include <Eigen/QR>

#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt::kinematics {

//! Damped least squares within box bounds, for N variables (-1: sized at run time, up to MaxN,
//! by default max_degrees_of_freedom) and a residual of M values. The work arrays live on the
//! stack, but for the normal matrix and its decomposition, which a caller may keep in a Workspace
//! of its own and reuse: for many variables they are the bulk of a run's memory.
// g++ 12 at -O3 cannot follow the run-time size of Eigen's fixed-capacity storage and reports
// the filled work arrays as possibly uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <int N, int M, int MaxN = (N < 0 ? max_degrees_of_freedom : N)>
struct LevenbergMarquardt {
    static constexpr int max_n = MaxN;
    using Vector = Eigen::Matrix<double, N, 1, Eigen::ColMajor, max_n, 1>;
    using Residual = Eigen::Matrix<double, M, 1>;
    using JacobianMatrix = Eigen::Matrix<double, M, N, Eigen::ColMajor, M, max_n>;
    using Normal = Eigen::Matrix<double, N, N, Eigen::ColMajor, max_n, max_n>;

    std::size_t max_iterations {100};
    //! A point is solved when its cost ‖r‖² is below this.
    double cost_tolerance {1e-6};
    double gradient_tolerance {1e-8};
    double step_tolerance {1e-8};

    struct Workspace {
        Normal a;
        Eigen::ColPivHouseholderQR<Normal> qr;
    };

    LevenbergMarquardt() = default;
    //! The settings of a solver of another capacity.
    template <int OtherMaxN>
    explicit LevenbergMarquardt(const LevenbergMarquardt<N, M, OtherMaxN>& other)
        : max_iterations(other.max_iterations), cost_tolerance(other.cost_tolerance),
          gradient_tolerance(other.gradient_tolerance), step_tolerance(other.step_tolerance) {}

    //! From x, which ends at the last accepted iterate; true when it is a solution. residual(x)
    //! is always evaluated right before jacobian(x) at the same point, so the Jacobian may
    //! reuse what the residual computed.
    template <class ResidualFunction, class JacobianFunction>
    bool solve(Vector& x, ResidualFunction residual, JacobianFunction jacobian, const Vector& lower,
               const Vector& upper) const {
        Workspace work;
        return solve(x, residual, jacobian, lower, upper, work);
    }

    template <class ResidualFunction, class JacobianFunction>
    bool solve(Vector& x, ResidualFunction residual, JacobianFunction jacobian, const Vector& lower,
               const Vector& upper, Workspace& work) const {
        Residual r = residual(x);
        JacobianMatrix jm = jacobian(x);
        Vector g = jm.transpose() * r;
        double cost = r.squaredNorm();
        if (converged(g, cost)) {
            return true;
        }

        // Coefficient-wise products: the matrices are far too small for the blocked product.
        Normal& a = work.a;
        a = jm.transpose().lazyProduct(jm);
        Vector diagonal = a.diagonal();
        double mu = diagonal.maxCoeff();
        double nu = 2.0;

        for (std::size_t iteration = 0; iteration < max_iterations; ++iteration) {
            // The damping is added to the undamped diagonal, not accumulated.
            a.diagonal() = diagonal.array() + mu;
            const Vector delta = solve_normal(a, g, work.qr);
            if (delta.norm() <= (x.norm() + step_tolerance) * step_tolerance && cost < cost_tolerance) {
                return true;
            }

            const Vector x_new = (x + delta).cwiseMax(lower).cwiseMin(upper);
            const Residual r_new = residual(x_new);
            const double cost_new = r_new.squaredNorm();
            const double rho = (cost - cost_new) / delta.dot(mu * delta - g);
            // A ratio that is not a number (a step lost to overflow under heavy damping) is
            // rejected like a step that does not improve: accepting it would make x NaN.
            if (!(rho > 0.0)) {
                mu *= nu;
                if (std::isinf(mu)) {
                    return false;
                }
                nu *= 2.0;
                continue;
            }

            x = x_new;
            r = r_new;
            jm = jacobian(x);
            g = jm.transpose() * r;
            if (converged(g, cost_new)) {
                return true;
            }
            const double t = 2.0 * rho - 1.0;
            mu *= std::max(1.0 / 3.0, 1.0 - t * t * t);
            a = jm.transpose().lazyProduct(jm);
            diagonal = a.diagonal();
            nu = 2.0;
            cost = cost_new;
        }
        return cost < cost_tolerance;
    }

private:
    // A·δ = −g by column-pivoting QR. Six and seven variables, the usual arm sizes, go through
    // fixed-size matrices: the same decomposition, nearly twice as fast.
    static Vector solve_normal(const Normal& a, const Vector& g, Eigen::ColPivHouseholderQR<Normal>& qr) {
        if constexpr (N < 0 && max_n >= 7) {
            if (a.rows() == 6) {
                return solve_fixed<6>(a, g);
            }
            if (a.rows() == 7) {
                return solve_fixed<7>(a, g);
            }
        }
        return qr.compute(a).solve(-g);
    }

    template <int K>
    static Vector solve_fixed(const Normal& a, const Vector& g) {
        const Eigen::Matrix<double, K, K> fixed = a;
        const Eigen::Matrix<double, K, 1> rhs = -g;
        return Eigen::ColPivHouseholderQR<Eigen::Matrix<double, K, K>>(fixed).solve(rhs);
    }

    bool converged(const Vector& g, double cost) const {
        return g.cwiseAbs().maxCoeff() <= gradient_tolerance && cost < cost_tolerance;
    }
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace orvalt::kinematics
