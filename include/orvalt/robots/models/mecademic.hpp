#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! The Mecademic Meca500, a small ortho-parallel arm with a spherical wrist, solved in closed
//! form. Model id "mecademic_meca500".
class MecademicMeca500 : public CatalogueArm<MecademicMeca500, kinematics::AnalyticIK, 6> {
public:
    MecademicMeca500();
};

extern template class CatalogueArm<MecademicMeca500, kinematics::AnalyticIK, 6>;

}  // namespace orvalt::robots
