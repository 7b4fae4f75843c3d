#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! The Franka Panda, a seven-axis arm solved numerically. Model id "franka_panda".
class FrankaPanda : public CatalogueArm<FrankaPanda, kinematics::NumericIK, 7> {
public:
    FrankaPanda();
};

extern template class CatalogueArm<FrankaPanda, kinematics::NumericIK, 7>;

}  // namespace orvalt::robots
