#include <orvalt/robots/kinematics/analytic.hpp>

#include <cmath>

namespace orvalt::kinematics {

namespace {

constexpr double pi = 3.141592653589793;
// How far rounding may push a value past the bound of its square root or arc cosine at an exact
// boundary pose (a stretched elbow, a straight wrist, a wrist centre on the shoulder circle).
constexpr double rounding = 1e-12;

double sqrt_of_rounded(double value) { return (value < 0.0 && value > -rounding) ? 0.0 : std::sqrt(value); }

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

// The wrist is W = Rz(θ4)·Ry(θ5)·Rz(θ6), the target rotation seen from the forearm frame
// Rz(θ1)·Ry(θ2 + θ3). Near a straight or folded wrist (θ5 at 0 or π) θ4 and θ6 each come from
// entries of the size of sin θ5, so rounding (or the sign of a zero) may turn both by up to π.
// Their sum (straight) or difference (folded), which is all the pose depends on there, comes
// from entries of size 1 + |cos θ5|, so θ6 is taken from it: the candidate reproduces the pose
// to rounding however close to the singularity it lies.
Wrist solve_wrist(const Eigen::Matrix3d& r, double theta1, double theta23) {
    const double cos1 = std::cos(theta1);
    const double sin1 = std::sin(theta1);
    const double cos23 = std::cos(theta23);
    const double sin23 = std::sin(theta23);
    // The forearm frame's axes; W(i, j) is forearm axis i · target axis j.
    const Eigen::Vector3d fx(cos1 * cos23, sin1 * cos23, -sin23);
    const Eigen::Vector3d fy(-sin1, cos1, 0.0);
    const Eigen::Vector3d fz(cos1 * sin23, sin1 * sin23, cos23);
    const double w02 = fx.dot(r.col(2));
    const double w12 = fy.dot(r.col(2));
    const double w22 = fz.dot(r.col(2));
    const double sin5 = std::sqrt(w02 * w02 + w12 * w12);
    const double theta5 = std::atan2(sin5, w22);
    // With no sine left only the sum or the difference is fixed: θ4 = 0 carries it all.
    const double theta4 = sin5 < 1e-12 ? 0.0 : std::atan2(w12, w02);
    const double w00 = fx.dot(r.col(0));
    const double w01 = fx.dot(r.col(1));
    const double w10 = fy.dot(r.col(0));
    const double w11 = fy.dot(r.col(1));
    double theta6 =
        w22 >= 0.0 ? std::atan2(w10 - w01, w00 + w11) - theta4 : theta4 - std::atan2(-(w10 + w01), w11 - w00);
    if (theta6 > pi) {
        theta6 -= 2.0 * pi;
    } else if (theta6 < -pi) {
        theta6 += 2.0 * pi;
    }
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
