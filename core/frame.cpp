#include <orvalt/core/frame.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

namespace orvalt {

namespace {

struct Quaternion {
    double w, x, y, z;

    Quaternion operator*(const Quaternion& o) const {
        return {
            w * o.w - x * o.x - y * o.y - z * o.z,
            w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w,
        };
    }

    Quaternion conjugate() const { return {w, -x, -y, -z}; }
};

// Used as given, without normalising: a quaternion of other norm gives a scaled matrix.
Eigen::Matrix3d to_rotation(const Quaternion& q) {
    Eigen::Matrix3d m;
    m << 1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y),
        2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x),
        2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y);
    return m;
}

Quaternion to_quaternion(const Eigen::Matrix3d& m) {
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > 0) {
        double t = std::sqrt(trace + 1.0);
        const double w = 0.5 * t;
        t = 0.5 / t;
        return {w, (m(2, 1) - m(1, 2)) * t, (m(0, 2) - m(2, 0)) * t, (m(1, 0) - m(0, 1)) * t};
    }
    int i = 0;
    if (m(1, 1) > m(0, 0)) {
        i = 1;
    }
    if (m(2, 2) > m(i, i)) {
        i = 2;
    }
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    double t = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0);
    double q[3];
    q[i] = 0.5 * t;
    t = 0.5 / t;
    const double w = (m(k, j) - m(j, k)) * t;
    q[j] = (m(j, i) + m(i, j)) * t;
    q[k] = (m(k, i) + m(i, k)) * t;
    return {w, q[0], q[1], q[2]};
}

// How far a stored matrix may be from a rotation and still be taken for one: values rounded to a few
// digits fewer than a double holds, or kept as floats, stay within it; a scale, shear or reflection
// does not.
constexpr double frame_rigid_tolerance = 1e-5;
// Rotations computed in doubles deviate by a few units in the last place; a quaternion within this of
// unit norm is used as it is.
constexpr double frame_rounding_tolerance = 1e-12;

std::string frame_number_text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

template <class Values>
std::string frame_list_text(const Values& values) {
    return "[" + join(values, 17) + "]";
}

//! The largest deviation of R^T R from the identity and of det R from 1; infinite for a non-number.
double frame_rotation_error(const Eigen::Matrix3d& r) {
    if (!r.allFinite()) {
        return std::numeric_limits<double>::infinity();
    }
    const double orthonormal = (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    const double determinant = std::abs(r.determinant() - 1.0);
    return std::max(orthonormal, determinant);
}

//! The quaternion at unit norm. Scaled by its largest component first, so that neither huge nor tiny
//! components overflow or vanish when squared; a quaternion already of unit norm to rounding is kept
//! as it is.
Quaternion unit_quaternion(const Quaternion& q) {
    const double norm2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (std::abs(norm2 - 1.0) <= frame_rounding_tolerance) {
        return q;
    }
    const double scale = std::max({std::abs(q.w), std::abs(q.x), std::abs(q.y), std::abs(q.z)});
    const Quaternion s {q.w / scale, q.x / scale, q.y / scale, q.z / scale};
    const double norm = std::sqrt(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z);
    return {s.w / norm, s.x / norm, s.y / norm, s.z / norm};
}

bool quaternion_has_rotation(const Quaternion& q) {
    const bool finite = std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
    return finite && (q.w != 0.0 || q.x != 0.0 || q.y != 0.0 || q.z != 0.0);
}

Frame rotation_frame(const Eigen::Matrix3d& rotation) {
    Frame frame;
    frame.linear() = rotation;
    return frame;
}

template <std::size_t N>
std::array<double, N> read_numbers(const nlohmann::json& j) {
    if (!j.is_array()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(), &j);
    }
    std::array<double, N> values;
    for (std::size_t i = 0; i < N; ++i) {
        values[i] = j.at(i).get<double>();
    }
    return values;
}

}  // namespace

Frame Frame::Identity() { return Frame {Base::Identity()}; }

Frame Frame::from_matrix(const std::array<double, 16>& data) {
    Frame frame;
    std::copy(data.begin(), data.end(), frame.data());
    // Everything built on a frame (products, inverses, distances) takes it for a rotation and a
    // translation: a scale, shear, reflection or projective row would make every later result wrong,
    // and a row-major matrix would lose its translation into the last row.
    const bool last_row = std::abs(data[3]) <= frame_rigid_tolerance && std::abs(data[7]) <= frame_rigid_tolerance &&
                          std::abs(data[11]) <= frame_rigid_tolerance &&
                          std::abs(data[15] - 1.0) <= frame_rigid_tolerance;
    const double error = frame_rotation_error(frame.linear());
    if (!last_row || !(error <= frame_rigid_tolerance)) {
        throw OrvaltError("frame", "The matrix " + frame_list_text(data) +
                                       " is not a rigid transform: its rotation part must be orthonormal with "
                                       "determinant 1 and its last row (0, 0, 0, 1), in column-major order.");
    }
    // The accepted values are kept as they are, so that a frame written and read back is the same
    // frame, to the last digit, and plans from stored files do not change.
    frame.matrix().row(3) << 0.0, 0.0, 0.0, 1.0;
    return frame;
}

Frame Frame::from_translation(double x, double y, double z) {
    Frame frame;
    frame.translation() = Eigen::Vector3d(x, y, z);
    return frame;
}

Frame Frame::x(double x) { return from_translation(x, 0, 0); }

Frame Frame::y(double y) { return from_translation(0, y, 0); }

Frame Frame::z(double z) { return from_translation(0, 0, z); }

Frame Frame::from_quaternion(double x, double y, double z, double qw, double qx, double qy, double qz) {
    const Quaternion q {qw, qx, qy, qz};
    if (!quaternion_has_rotation(q)) {
        throw OrvaltError("frame", "The quaternion " + frame_list_text(std::array {qw, qx, qy, qz}) +
                                       " (w, x, y, z) is no rotation: it must be finite and not zero.");
    }
    Frame frame = rotation_frame(to_rotation(unit_quaternion(q)));
    frame.translation() = Eigen::Vector3d(x, y, z);
    return frame;
}

Frame Frame::from_euler(double x, double y, double z, double a, double b, double c) {
    const Quaternion qa {std::cos(a / 2), std::sin(a / 2), 0, 0};
    const Quaternion qb {std::cos(b / 2), 0, std::sin(b / 2), 0};
    const Quaternion qc {std::cos(c / 2), 0, 0, std::sin(c / 2)};
    Frame frame = rotation_frame(to_rotation(qa * qb * qc));
    frame.translation() = Eigen::Vector3d(x, y, z);
    return frame;
}

Frame Frame::Rx(double c, double s) {
    Eigen::Matrix3d m;
    m << 1, 0, 0, 0, c, -s, 0, s, c;
    return rotation_frame(m);
}

Frame Frame::Ry(double c, double s) {
    Eigen::Matrix3d m;
    m << c, 0, s, 0, 1, 0, -s, 0, c;
    return rotation_frame(m);
}

Frame Frame::Rz(double c, double s) {
    Eigen::Matrix3d m;
    m << c, -s, 0, s, c, 0, 0, 0, 1;
    return rotation_frame(m);
}

Frame Frame::Rx(double angle) {
    double s, c;
    ::sincos(angle, &s, &c);
    return Rx(c, s);
}

Frame Frame::Ry(double angle) {
    double s, c;
    ::sincos(angle, &s, &c);
    return Ry(c, s);
}

Frame Frame::Rz(double angle) {
    double s, c;
    ::sincos(angle, &s, &c);
    return Rz(c, s);
}

std::array<double, 16> Frame::to_matrix() const {
    std::array<double, 16> result;
    std::copy(data(), data() + 16, result.begin());
    return result;
}

std::array<double, 6> Frame::to_euler() const {
    const auto& m = matrix();
    double alpha = std::atan2(m(1, 2), m(2, 2));
    const double c2 = std::hypot(m(0, 0), m(0, 1));
    double beta;
    if (alpha > 0) {
        alpha -= M_PI;
        beta = std::atan2(-m(0, 2), -c2);
    } else {
        beta = std::atan2(-m(0, 2), c2);
    }
    const double s1 = std::sin(alpha);
    const double c1 = std::cos(alpha);
    const double gamma = std::atan2(s1 * m(2, 0) - c1 * m(1, 0), c1 * m(1, 1) - s1 * m(2, 1));
    const auto t = translation();
    return {t.x(), t.y(), t.z(), -alpha, -beta, -gamma};
}

double Frame::translational_distance(const Frame& other) const { return (translation() - other.translation()).norm(); }

double Frame::angular_distance(const Frame& other) const {
    const Quaternion d = to_quaternion(linear()) * to_quaternion(other.linear()).conjugate();
    return 2 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::abs(d.w));
}

Frame Frame::interpolate(double t, const Frame& other) const {
    if (!std::isfinite(t)) {
        throw OrvaltError("frame",
                          "The interpolation parameter '" + frame_number_text(t) + "' is not a finite number.");
    }
    const Quaternion q0 = to_quaternion(linear());
    const Quaternion q1 = to_quaternion(other.linear());
    const double d = q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z;
    const double absolute = std::abs(d);
    double s0, s1;
    if (absolute >= 1.0 - 0x1p-52) {
        s0 = 1.0 - t;
        s1 = t;
    } else {
        const double theta = std::acos(absolute);
        const double sin_theta = std::sin(theta);
        s0 = std::sin((1.0 - t) * theta) / sin_theta;
        s1 = std::sin(t * theta) / sin_theta;
    }
    if (d < 0) {
        s1 = -s1;
    }
    const Quaternion q {s0 * q0.w + s1 * q1.w, s0 * q0.x + s1 * q1.x, s0 * q0.y + s1 * q1.y, s0 * q0.z + s1 * q1.z};
    // Far outside [0, 1] the weights lose their relation to each other and the sum its unit norm.
    if (!quaternion_has_rotation(q)) {
        throw OrvaltError("frame", "The interpolation parameter '" + frame_number_text(t) +
                                       "' extrapolates beyond any rotation.");
    }
    Frame frame = rotation_frame(to_rotation(unit_quaternion(q)));
    frame.translation() = t * other.translation() + (1.0 - t) * translation();
    return frame;
}

bool Frame::operator==(const Frame& other) const {
    for (int i = 0; i < 16; ++i) {
        if (data()[i] != other.data()[i]) {
            return false;
        }
    }
    return true;
}

Twist::Twist(double x, double y, double z, double rx, double ry, double rz) { *this << x, y, z, rx, ry, rz; }

Twist::Twist(const std::array<double, 6>& values) {
    for (int i = 0; i < 6; ++i) {
        (*this)[i] = values[i];
    }
}

Twist Twist::operator+(const Twist& other) const {
    return Twist {Base(static_cast<const Base&>(*this) + static_cast<const Base&>(other))};
}

Twist Twist::transform(const Eigen::Matrix<double, 3, 3, 0, 3, 3>& rotation,
                       const Eigen::Matrix<double, 3, 1, 0, 3, 1>& translation) const {
    const Eigen::Vector3d v = head<3>();
    const Eigen::Vector3d w = tail<3>();
    Base result;
    result.head<3>() = rotation * (v - translation.cross(w));
    result.tail<3>() = rotation * w;
    return Twist {result};
}

Twist Twist::cross(const Twist& other) const {
    const Eigen::Vector3d v = head<3>();
    const Eigen::Vector3d w = tail<3>();
    const Eigen::Vector3d v2 = other.head<3>();
    const Eigen::Vector3d w2 = other.tail<3>();
    Base result;
    result.head<3>() = v.cross(w2) + w.cross(v2);
    result.tail<3>() = w.cross(w2);
    return Twist {result};
}

std::array<double, 6> Twist::to_array() const {
    return {(*this)[0], (*this)[1], (*this)[2], (*this)[3], (*this)[4], (*this)[5]};
}

void to_json(nlohmann::json& j, const Frame& frame) {
    j = nlohmann::json::array();
    for (int i = 0; i < 16; ++i) {
        j.push_back(frame.data()[i]);
    }
}

void from_json(const nlohmann::json& j, Frame& frame) { frame = Frame::from_matrix(read_numbers<16>(j)); }

void to_json(nlohmann::json& j, const Twist& twist) {
    j = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) {
        j.push_back(twist[i]);
    }
}

void from_json(const nlohmann::json& j, Twist& twist) { twist = Twist {read_numbers<6>(j)}; }

}  // namespace orvalt
