#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! Flexiv Rizon arms: seven joints turning alternately about z and y, solved numerically, with a
//! 1 kHz controller. The S variants carry a longer flange. Model ids "flexiv_rizon4",
//! "flexiv_rizon4s", "flexiv_rizon10" and "flexiv_rizon10s".
class FlexivRizon4 : public CatalogueArm<FlexivRizon4, kinematics::NumericIK, 7> {
public:
    FlexivRizon4();
};

class FlexivRizon4S : public CatalogueArm<FlexivRizon4S, kinematics::NumericIK, 7> {
public:
    FlexivRizon4S();
};

class FlexivRizon10 : public CatalogueArm<FlexivRizon10, kinematics::NumericIK, 7> {
public:
    FlexivRizon10();
};

class FlexivRizon10S : public CatalogueArm<FlexivRizon10S, kinematics::NumericIK, 7> {
public:
    FlexivRizon10S();
};

extern template class CatalogueArm<FlexivRizon4, kinematics::NumericIK, 7>;
extern template class CatalogueArm<FlexivRizon4S, kinematics::NumericIK, 7>;
extern template class CatalogueArm<FlexivRizon10, kinematics::NumericIK, 7>;
extern template class CatalogueArm<FlexivRizon10S, kinematics::NumericIK, 7>;

}  // namespace orvalt::robots
