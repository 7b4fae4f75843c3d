/*
 * Declares four six-joint arm types that add only a constructor of their own to CatalogueArm,
 * which takes the arm's own class, its solver and its joint count as template arguments.
 */
#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! Universal Robots arms, solved in closed form. Model ids "universal_ur5e", "universal_ur10",
//! "universal_ur10e" and "universal_ur20".
class UniversalUR5e : public CatalogueArm<UniversalUR5e, kinematics::URAnalyticIK, 6> {
public:
    UniversalUR5e();
};

class UniversalUR10 : public CatalogueArm<UniversalUR10, kinematics::URAnalyticIK, 6> {
public:
    UniversalUR10();
};

class UniversalUR10e : public CatalogueArm<UniversalUR10e, kinematics::URAnalyticIK, 6> {
public:
    UniversalUR10e();
};

class UniversalUR20 : public CatalogueArm<UniversalUR20, kinematics::URAnalyticIK, 6> {
public:
    UniversalUR20();
};

// Files that include this header do not instantiate the base's non-inline members themselves, so
// the program must hold one explicit instantiation definition for each of these arms, or linking
// fails.
extern template class CatalogueArm<UniversalUR5e, kinematics::URAnalyticIK, 6>;
extern template class CatalogueArm<UniversalUR10, kinematics::URAnalyticIK, 6>;
extern template class CatalogueArm<UniversalUR10e, kinematics::URAnalyticIK, 6>;
extern template class CatalogueArm<UniversalUR20, kinematics::URAnalyticIK, 6>;

}  // namespace orvalt::robots
