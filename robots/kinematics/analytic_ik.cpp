#include <orvalt/robots/kinematics/analytic.hpp>

#include <cmath>

namespace orvalt::kinematics {

namespace {

constexpr double pi = 3.141592653589793;
// How far rounding may push a value past the bound of its square root or arc cosine at an exact
// boundary pose (a stretched elbow, a straight wrist, a wrist centre on the shoulder circle).
constexpr double rounding = 1e-12;

double sqrt_of_rounded(double value) {
    return (value < 0.0 && value > -rounding) ? 0.0 : std::sqrt(value);
}

double acos_of_rounded(double value) {
    if (value > 1.0 && value < 1.0 + rounding) {
        return 0.0;
    }
    if (value < -1.0 && value > -1.0 - rounding) {
        return pi;
    }
    return std::acos(value);
}

struct Wrist {
    double theta4, theta5, theta6;
};

Wrist solve_wrist(const Eigen::Matrix3d& r, double theta1, double theta23) {
    const double cos1 = std::cos(theta1);
    const double sin1 = std::sin(theta1);
    const double cos23 = std::cos(theta23);
    const double sin23 = std::sin(theta23);
    const double m = r(0, 2) * sin23 * cos1 + r(1, 2) * sin23 * sin1 + r(2, 2) * cos23;
    // m is the cosine of theta5; a straight or folded wrist may round it just past ±1.
    const double theta5 = std::abs(m) > 1.0 && std::abs(m) < 1.0 + rounding ? std::atan2(0.0, m)
                                                                              : std::atan2(std::sqrt(1.0 - m * m), m);
    if (std::abs(theta5) < 1e-6) {
        const double theta6 = std::atan2(r(1, 0) * cos1 - r(0, 0) * sin1,
                                         r(2, 2) * (r(0, 0) * cos1 + r(1, 0) * sin1) -
                                             r(2, 0) * (r(0, 2) * cos1 + r(1, 2) * sin1));
        return {0.0, theta5, theta6};
    }
    if (theta5 > pi - 1e-6) {
        // Folded wrist: axes 4 and 6 lie on one line again, now pointing against each other, so
        // only theta4 − theta6 is fixed. With theta4 = 0 the wrist is Ry(π) · Rz(theta6) seen from
        // the forearm; the general formulas below would read theta4 and theta6 from rounding noise.
        const double theta6 = std::atan2(r(1, 0) * cos1 - r(0, 0) * sin1,
                                         r(2, 0) * sin23 - (r(0, 0) * cos1 + r(1, 0) * sin1) * cos23);
        return {0.0, theta5, theta6};
    }
    const double theta4 = std::atan2(r(1, 2) * cos1 - r(0, 2) * sin1,
                                     r(0, 2) * cos23 * cos1 + r(1, 2) * cos23 * sin1 - r(2, 2) * sin23);
    const double theta6 = std::atan2(r(0, 1) * sin23 * cos1 + r(1, 1) * sin23 * sin1 + r(2, 1) * cos23,
                                     -r(0, 0) * sin23 * cos1 - r(1, 0) * sin23 * sin1 - r(2, 0) * cos23);
    return {theta4, theta5, theta6};
}

}  // namespace

Candidates AnalyticIK::inverse(const Frame& pose) const {
    const Eigen::Matrix3d r = pose.linear();
    const Eigen::Vector3d p = pose.translation();
    const double cx = p.x() - c4 * r(0, 2);
    const double cy = p.y() - c4 * r(1, 2);
    const double cz = p.z() - c4 * r(2, 2);

    const double nx1 = sqrt_of_rounded(cx * cx + cy * cy - b * b) - a1;
    const double base_angle = std::atan2(cy, cx);
    const double offset_angle = std::atan2(b, nx1 + a1);
    const double theta1_i = base_angle - offset_angle;
    const double theta1_ii = base_angle + offset_angle - pi;

    const double h = cz - c1;
    const double s1_squared = nx1 * nx1 + h * h;
    const double s2_squared = (nx1 + 2.0 * a1) * (nx1 + 2.0 * a1) + h * h;
    const double k_squared = a2 * a2 + c3 * c3;
    const double s1 = std::sqrt(s1_squared);
    const double s2 = std::sqrt(s2_squared);
    const double k = std::sqrt(k_squared);

    const double shoulder_1 = acos_of_rounded((s1_squared + c2 * c2 - k_squared) / (2.0 * s1 * c2));
    const double shoulder_2 = acos_of_rounded((s2_squared + c2 * c2 - k_squared) / (2.0 * s2 * c2));
    const double theta2_i = std::atan2(nx1, h) - shoulder_1;
    const double theta2_ii = std::atan2(nx1, h) + shoulder_1;
    const double theta2_iii = -shoulder_2 - std::atan2(nx1 + 2.0 * a1, h);
    const double theta2_iv = shoulder_2 - std::atan2(nx1 + 2.0 * a1, h);

    const double elbow_1 = acos_of_rounded((s1_squared - c2 * c2 - k_squared) / (2.0 * c2 * k));
    const double elbow_2 = acos_of_rounded((s2_squared - c2 * c2 - k_squared) / (2.0 * c2 * k));
    const double forearm_angle = std::atan2(a2, c3);
    const double theta3_i = elbow_1 - forearm_angle;
    const double theta3_ii = -elbow_1 - forearm_angle;
    const double theta3_iii = elbow_2 - forearm_angle;
    const double theta3_iv = -elbow_2 - forearm_angle;

    const std::array<std::array<double, 3>, 4> arms {{
        {theta1_i, theta2_i, theta3_i},
        {theta1_i, theta2_ii, theta3_ii},
        {theta1_ii, theta2_iii, theta3_iii},
        {theta1_ii, theta2_iv, theta3_iv},
    }};

    Candidates candidates;
    for (std::size_t k_arm = 0; k_arm < 4; ++k_arm) {
        const auto [t1, t2, t3] = arms[k_arm];
        const Wrist w = solve_wrist(r, t1, t2 + t3);
        candidates[k_arm] = {t1, t2, t3, w.theta4, w.theta5, w.theta6};
        candidates[k_arm + 4] = {t1, t2, t3, w.theta4 + pi, -w.theta5, w.theta6 - pi};
    }
    for (auto& candidate : candidates) {
        for (std::size_t j = 0; j < 6; ++j) {
            candidate[j] = (candidate[j] + offsets[j]) * static_cast<double>(sign_corrections[j]);
        }
    }
    return candidates;
}

}  // namespace orvalt::kinematics
