#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/collision_detail.hpp>

namespace orvalt {

//! The inverse-kinematics kind an arm uses; stored as a 32-bit integer in every arm.
enum class IKType : std::int32_t {
    Analytic = 0,
    Numeric = 1,
    URAnalytic = 2,
};

namespace kinematics {

//! The most degrees of freedom an arm may have. The Jacobian lives on the stack up to this many,
//! so that it allocates nothing per call; the numeric solver sizes its storage by the arm.
inline constexpr int max_degrees_of_freedom = 64;

//! Geometric Jacobian of the tool centre point: linear rows 0-2, angular rows 3-5.
using Jacobian = Eigen::Matrix<double, 6, Eigen::Dynamic, Eigen::ColMajor, 6, max_degrees_of_freedom>;

//! Eight closed-form candidates of six joints; a branch that does not exist holds NaN.
using Candidates = std::array<std::array<double, 6>, 8>;

//! Smaller is nearer; called as distance(candidate, reference).
using DistanceFunction = std::function<double(const std::vector<double>&, const std::vector<double>&)>;

//! True when the joint position is acceptable; fills the detail when it rejects one.
using CheckFunction = std::function<bool(const std::vector<double>&, CollisionDetail&)>;

struct Solution {
    std::vector<double> joint_position;
    bool is_valid {true};
    CollisionDetail collision_detail {};
};

struct Result {
    std::optional<Solution> best;
    std::vector<Solution> solutions;
    //! The numeric solver drew at least one random start: the solution need not be continuous
    //! with the reference.
    bool random_restart {false};
};

}  // namespace kinematics

}  // namespace orvalt
