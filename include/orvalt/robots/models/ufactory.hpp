#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! The UFACTORY xArm 7, a seven-axis arm solved numerically. Model id "ufactory_xarm7".
class UfactoryXArm7 : public CatalogueArm<UfactoryXArm7, kinematics::NumericIK, 7> {
public:
    UfactoryXArm7();
};

extern template class CatalogueArm<UfactoryXArm7, kinematics::NumericIK, 7>;

}  // namespace orvalt::robots
