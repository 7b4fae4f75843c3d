#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! FANUC arms. The LR, LR Mate and M series are ortho-parallel arms with a spherical wrist,
//! solved in closed form; the CRX-30iA's wrist is offset, so it is solved numerically. Model ids
//! "fanuc_crx_30ia", "fanuc_lr_10ia10", "fanuc_lrmate200id7l", "fanuc_m_20ib25" and
//! "fanuc_m_710ic45m".
class FanucCRX30iA : public CatalogueArm<FanucCRX30iA, kinematics::NumericIK, 6> {
public:
    FanucCRX30iA();
};

class FanucLR10iA10 : public CatalogueArm<FanucLR10iA10, kinematics::AnalyticIK, 6> {
public:
    FanucLR10iA10();
};

class FanucLRMate200iD7L : public CatalogueArm<FanucLRMate200iD7L, kinematics::AnalyticIK, 6> {
public:
    FanucLRMate200iD7L();
};

class FanucM20iB25 : public CatalogueArm<FanucM20iB25, kinematics::AnalyticIK, 6> {
public:
    FanucM20iB25();
};

class FanucM710iC45M : public CatalogueArm<FanucM710iC45M, kinematics::AnalyticIK, 6> {
public:
    FanucM710iC45M();
};

extern template class CatalogueArm<FanucCRX30iA, kinematics::NumericIK, 6>;
extern template class CatalogueArm<FanucLR10iA10, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<FanucLRMate200iD7L, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<FanucM20iB25, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<FanucM710iC45M, kinematics::AnalyticIK, 6>;

}  // namespace orvalt::robots
