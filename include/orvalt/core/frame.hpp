#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <array>

#include <Eigen/Geometry>
#include <nlohmann/json_fwd.hpp>

namespace orvalt {

//! A rigid transform: a 4x4 isometry stored column-major as 16 doubles.
struct Frame : public Eigen::Transform<double, 3, Eigen::Isometry, 0> {
    using Base = Eigen::Transform<double, 3, Eigen::Isometry, 0>;

    Frame() : Base(Base::Identity()) {}
    Frame(const Base& other) : Base(other) {}  // NOLINT: results of base operations convert back

    static Frame Identity();
    static Frame from_matrix(const std::array<double, 16>& data);
    static Frame from_translation(double x, double y, double z);
    static Frame x(double x);
    static Frame y(double y);
    static Frame z(double z);
    //! Translation (x, y, z) and the rotation of the quaternion, scalar part first; not normalised.
    static Frame from_quaternion(double x, double y, double z, double qw, double qx, double qy, double qz);
    //! Translation (x, y, z), then rotation Rx(a) * Ry(b) * Rz(c).
    static Frame from_euler(double x, double y, double z, double a, double b, double c);
    static Frame Rx(double cosine, double sine);
    static Frame Ry(double cosine, double sine);
    static Frame Rz(double cosine, double sine);
    static Frame Rx(double angle);
    static Frame Ry(double angle);
    static Frame Rz(double angle);

    std::array<double, 16> to_matrix() const;
    std::array<double, 6> to_euler() const;
    double translational_distance(const Frame& other) const;
    double angular_distance(const Frame& other) const;
    Frame interpolate(double t, const Frame& other) const;

    bool operator==(const Frame& other) const;
};

//! A spatial velocity or acceleration: linear x, y, z then angular x, y, z.
struct Twist : public Eigen::Matrix<double, 6, 1, 0, 6, 1> {
    using Base = Eigen::Matrix<double, 6, 1, 0, 6, 1>;

    Twist() : Base(Base::Zero()) {}
    Twist(double x, double y, double z, double rx, double ry, double rz);
    Twist(const std::array<double, 6>& values);  // NOLINT
    Twist(const Base& values) : Base(values) {}  // NOLINT

    Twist operator+(const Twist& other) const;
    Twist transform(const Eigen::Matrix<double, 3, 3, 0, 3, 3>& rotation,
                    const Eigen::Matrix<double, 3, 1, 0, 3, 1>& translation) const;
    Twist cross(const Twist& other) const;
    std::array<double, 6> to_array() const;
};

void to_json(nlohmann::json& j, const Frame& frame);
void from_json(const nlohmann::json& j, Frame& frame);
void to_json(nlohmann::json& j, const Twist& twist);
void from_json(const nlohmann::json& j, Twist& twist);

}  // namespace orvalt
