#pragma once

#include <vector>

#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt::kinematics::IK {

//! Moves each joint by whole turns into its limits, then to within half a turn of the reference,
//! never across a limit.
void harmonize_toward_reference(std::vector<double>& q, const std::vector<double>& reference,
                                const std::vector<double>& min_position, const std::vector<double>& max_position);

//! Every admissible candidate, and the one nearest to the reference as best.
Result find_best(const Candidates& candidates, const std::vector<double>& reference, const DistanceFunction& distance,
                 const std::vector<double>& min_position, const std::vector<double>& max_position);

//! The nearest admissible candidate that passes the check; when none does, the nearest one,
//! marked invalid with the detail its check reported.
Result find_best(const Candidates& candidates, const std::vector<double>& reference, const DistanceFunction& distance,
                 const std::vector<double>& min_position, const std::vector<double>& max_position,
                 const CheckFunction& check);

}  // namespace orvalt::kinematics::IK
