/*
 * Supplies the default reference and distance for inverse kinematics and the convenience overloads
 * around the solver. Calls without a distance function get the squared joint distance, and calls
 * without a reference start from the middle of the joint limits.
 */
#include <cmath>
#include <limits>

#include <orvalt/robots/robot.hpp>

namespace orvalt {

namespace kinematics {

// The root is left out because it would not change which of two distances is smaller: (0, 1) and
// (3, 5) give 9 + 16 = 25. b must be at least as long as a.
double default_distance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

}  // namespace kinematics

// Read through the virtual getters: a robot that carries a child arm has limits (and joint
// vectors) longer than its own fields.
std::vector<double> RobotArm::default_reference() const {
    const auto lower = get_min_position();
    const auto upper = get_max_position();
    std::vector<double> reference(lower.size(), 0.0);
    constexpr double largest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < lower.size() && i < upper.size(); ++i) {
        // An infinite or NaN limit fails this test and leaves the joint at 0, as a midpoint would
        // not be finite. Limits of -2 and 1 give -0.5.
        if (std::abs(lower[i]) <= largest && std::abs(upper[i]) <= largest) {
            reference[i] = (lower[i] + upper[i]) * 0.5;
        }
    }
    return reference;
}

kinematics::Result RobotArm::_inverse_kinematics(const Frame& target, const std::vector<double>& reference) {
    check_joint_vector(reference, "reference joint position");
    return _inverse_kinematics(target, reference, kinematics::DistanceFunction(kinematics::default_distance));
}

kinematics::Result RobotArm::_inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                                 const kinematics::CheckFunction& check) {
    check_joint_vector(reference, "reference joint position");
    return _inverse_kinematics(target, reference, kinematics::DistanceFunction(kinematics::default_distance), check);
}

std::optional<std::vector<double>> RobotArm::inverse_kinematics(const Frame& target,
                                                                const std::vector<double>& reference) {
    auto result = _inverse_kinematics(target, reference);
    if (!result.best) {
        return std::nullopt;
    }
    return std::move(result.best->joint_position);
}

std::optional<std::vector<double>> RobotArm::inverse_kinematics(const Frame& target,
                                                                const std::optional<std::vector<double>>& reference) {
    // Both branches yield a plain vector, so this picks the overload above and does not call
    // itself. A given but empty reference is passed on as it is, not replaced by the default.
    return inverse_kinematics(target, reference ? *reference : default_reference());
}

}  // namespace orvalt
