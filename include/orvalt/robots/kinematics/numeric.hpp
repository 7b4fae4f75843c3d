#pragma once

#include <cstddef>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/robots/kinematics/levenberg_marquardt.hpp>
#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt {
class RobotArm;
}

namespace orvalt::kinematics {

//! Inverse kinematics of any arm by damped least squares on the pose error, from the reference
//! and then from random starts in a box that widens to the full limits. A start point counts as
//! solved within the damped run's cost tolerance; its solution is then polished by Gauss–Newton
//! steps to the precision of the arithmetic. The random starts follow the same sequence in every
//! solve, so the same call gives the same answer; one solver serves an arm and its clones on
//! several threads at once. An arm of up to eight joints solves in a few kilobytes of stack; a
//! longer one in work arrays that each thread makes once and reuses.
struct NumericIK {
    using Solver = LevenbergMarquardt<-1, 6>;
    using Vector = Solver::Vector;

    //! Solver runs per solve: one from the reference, the rest from random starts.
    std::size_t max_attempts {128};
    Solver levenberg_marquardt {};

    //! The target is the tool centre point in world coordinates. The arm is posed at every trial
    //! and its frames are put back afterwards: they describe the pose the arm had before.
    Result solve(RobotArm* arm, const Frame& target, const std::vector<double>& reference, bool restarts,
                 const std::vector<double>& min_position, const std::vector<double>& max_position,
                 const CheckFunction& check) const;
    Result solve(RobotArm* arm, const Frame& target, const std::vector<double>& reference, bool restarts,
                 const std::vector<double>& min_position, const std::vector<double>& max_position) const;

    //! One damped least-squares run from x.
    bool solve_ik_as_lma(RobotArm* arm, const Frame& target, Vector& x, const Vector& lower, const Vector& upper) const;
};

}  // namespace orvalt::kinematics
