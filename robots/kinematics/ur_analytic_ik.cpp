#include <orvalt/robots/kinematics/analytic.hpp>

#include <cmath>

namespace orvalt::kinematics {

namespace {

constexpr double ur_ik_pi = 3.141592653589793;

// Terms this small are rounding noise of a singular wrist; +0 keeps the sign of atan2 defined.
double clean(double value) { return std::abs(value) < 1e-12 ? 0.0 : value; }

// A square root whose argument is zero in exact arithmetic, such as the shoulder term of a wrist
// centre on the boundary circle, may come out a rounding step below zero; that is taken as zero.
double ur_ik_sqrt_of_rounded(double value) { return (value < 0.0 && value > -1e-12) ? 0.0 : std::sqrt(value); }

}  // namespace

std::pair<double, double> calculate_theta1(double ax, double ay, double qx, double qy, double d4, double d6) {
    const double a = qx - ax * d6;
    const double b = d6 * ay - qy;
    const double r = ur_ik_sqrt_of_rounded(a * a + b * b - d4 * d4);
    const double phi = std::atan2(r, d4);
    const double psi = std::atan2(a, b);
    return {psi - phi, psi + phi};
}

double calculate_theta2(double Z, double X, double cos3, double sin3, double a2, double a3) {
    return std::atan2(Z, X) - std::atan2(sin3 * a3, cos3 * a3 + a2);
}

std::pair<double, double> calculate_theta3(double Z, double X, double a2, double a3) {
    const double c = (X * X + Z * Z - a2 * a2 - a3 * a3) / (2.0 * a2 * a3);
    const double e = 1.0 - c * c;
    const double s = std::abs(e) < 1e-12 ? 0.0 : std::sqrt(e);
    const double t = std::atan2(s, c);
    return {-t, t};
}

std::pair<double, double> calculate_theta5(double cos1, double sin1, double nx, double ox, double ax, double ny,
                                           double oy, double ay) {
    const double x = sin1 * ax - cos1 * ay;
    const double u = sin1 * nx - cos1 * ny;
    const double v = sin1 * ox - cos1 * oy;
    const double y = std::sqrt(u * u + v * v);
    return {std::atan2(-y, x), std::atan2(y, x)};
}

double calculate_theta6(std::int32_t sign, double cos1, double sin1, double nx, double ox, double ny, double oy) {
    const double y = clean(cos1 * oy - sin1 * ox);
    const double x = clean(sin1 * nx - cos1 * ny);
    const double s = static_cast<double>(sign);
    return std::atan2(s * y, s * x);
}

Candidates URAnalyticIK::inverse(const Frame& pose) const { return solve(pose, nullptr); }

Candidates URAnalyticIK::inverse(const Frame& pose, const std::vector<double>& reference) const {
    return solve(pose, reference.size() >= 6 ? &reference[5] : nullptr);
}

Candidates URAnalyticIK::solve(const Frame& pose, const double* reference_theta6) const {
    const Eigen::Matrix3d r = pose.linear();
    const Eigen::Vector3d p = pose.translation();
    // The solver's base is turned by half a turn about z against the arm's base frame.
    const double nx = -r(0, 0), ny = -r(1, 0), nz = r(2, 0);
    const double ox = -r(0, 1), oy = -r(1, 1), oz = r(2, 1);
    const double ax = -r(0, 2), ay = -r(1, 2);
    const double qx = -p.x(), qy = -p.y(), qz = p.z();

    const auto [theta1a, theta1b] = calculate_theta1(ax, ay, qx, qy, d4, d6);
    const std::array<double, 2> shoulders {theta1b, theta1a};

    Candidates candidates;
    for (std::size_t s = 0; s < 2; ++s) {
        const double theta1 = shoulders[s];
        const double cos1 = std::cos(theta1);
        const double sin1 = std::sin(theta1);
        const auto [theta5a, theta5b] = calculate_theta5(cos1, sin1, nx, ox, ax, ny, oy, ay);
        const std::array<double, 2> wrists {theta5b, theta5a};
        for (std::size_t w = 0; w < 2; ++w) {
            const double theta5 = wrists[w];
            const double sin5 = std::sin(theta5);
            const std::int32_t sign = (sin5 < 0.0 || std::isnan(sin5)) ? -1 : 1;
            double theta6 = calculate_theta6(sign, cos1, sin1, nx, ox, ny, oy);
            // With the wrist singular, joints 4 and 6 turn about one line: the orientation fixes
            // only theta234 + theta6 (theta234 − theta6 with the wrist folded), yet the reach of
            // the elbow depends on theta234 itself, so the arbitrary theta6 = 0 may leave the elbow
            // out of reach. The reference's theta6 keeps the reference's split, which reaches the
            // pose whenever the reference does.
            if (reference_theta6 != nullptr && clean(cos1 * oy - sin1 * ox) == 0.0 &&
                clean(sin1 * nx - cos1 * ny) == 0.0) {
                theta6 = sign < 0 ? *reference_theta6 - ur_ik_pi : *reference_theta6;
            }
            const double cos6 = std::cos(theta6);
            const double sin6 = std::sin(theta6);

            // The tool's n and o axes in the plane of joints 2 to 4 turn by theta234 and theta6
            // alone: sin and cos of theta234 follow from both without dividing by cos5, which
            // vanishes when the tool's z axis lies in that plane.
            const double n = nx * cos1 + ny * sin1;
            const double o = ox * cos1 + oy * sin1;
            const double theta234 = std::atan2(-(n * sin6 + o * cos6), nz * sin6 + oz * cos6);
            const double x = cos1 * qx + sin1 * qy - d5 * std::sin(theta234) + d6 * sin5 * std::cos(theta234);
            const double z = qz - d1 + d5 * std::cos(theta234) + d6 * sin5 * std::sin(theta234);
            const auto [minus_t, t] = calculate_theta3(z, x, a2, a3);

            const std::size_t k = 4 * s + 2 * w;
            const std::array<double, 2> elbows {t, minus_t};
            for (std::size_t e = 0; e < 2; ++e) {
                const double theta3 = elbows[e];
                const double theta2 = calculate_theta2(z, x, std::cos(theta3), std::sin(theta3), a2, a3);
                const double theta4 = theta234 - theta2 - theta3;
                candidates[k + e] = {theta1, theta2, theta3, theta4, theta5, theta6};
            }
        }
    }
    return candidates;
}

}  // namespace orvalt::kinematics
