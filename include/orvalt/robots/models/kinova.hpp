#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! The Kinova Gen3 with seven joints, solved numerically. Model id "kinova_gen3_7dof".
class KinovaGen37DoF : public CatalogueArm<KinovaGen37DoF, kinematics::NumericIK, 7> {
public:
    KinovaGen37DoF();
};

extern template class CatalogueArm<KinovaGen37DoF, kinematics::NumericIK, 7>;

}  // namespace orvalt::robots
