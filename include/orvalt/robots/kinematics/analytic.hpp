#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt::kinematics {

//! Closed form for six-joint arms with an ortho-parallel base and a spherical wrist, in the OPW
//! parameters: joint j of a candidate is (θj + offsets[j]) × sign_corrections[j].
struct AnalyticIK {
    double a1 {0}, a2 {0}, b {0}, c1 {0}, c2 {0}, c3 {0}, c4 {0};
    std::array<double, 6> offsets {0, 0, 0, 0, 0, 0};
    std::array<std::int8_t, 6> sign_corrections {1, 1, 1, 1, 1, 1};

    //! The eight candidates for a flange pose in the arm's base frame.
    Candidates inverse(const Frame& pose) const;
};

//! Closed form for arms of the Universal Robots geometry, from their Denavit–Hartenberg lengths
//! (a2 and a3 negative as in the maker's tables).
struct URAnalyticIK {
    double d1 {0}, d4 {0}, d5 {0}, d6 {0}, a2 {0}, a3 {0};

    Candidates inverse(const Frame& pose) const;

    //! As above, except at a singular wrist (joints 4 and 6 on one line), where joint 6 takes the
    //! reference's value (and that value − π in the flipped-wrist candidates) in place of 0 and
    //! −π. Arms pass the reference of their inverse-kinematics request.
    Candidates inverse(const Frame& pose, const std::vector<double>& reference) const;

private:
    Candidates solve(const Frame& pose, const double* reference_theta6) const;
};

std::pair<double, double> calculate_theta1(double ax, double ay, double qx, double qy, double d4, double d6);
double calculate_theta2(double Z, double X, double cos3, double sin3, double a2, double a3);
std::pair<double, double> calculate_theta3(double Z, double X, double a2, double a3);
std::pair<double, double> calculate_theta5(double cos1, double sin1, double nx, double ox, double ax, double ny,
                                           double oy, double ay);
double calculate_theta6(std::int32_t sign, double cos1, double sin1, double nx, double ox, double ny, double oy);

}  // namespace orvalt::kinematics
