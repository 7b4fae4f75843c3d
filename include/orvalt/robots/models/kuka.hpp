#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! KUKA arms. The iiwa7 has seven joints and is solved numerically; the KR6 R700 sixx and the
//! KR70 R2100 are ortho-parallel arms with a spherical wrist, solved in closed form. Model ids
//! "kuka_iiwa7", "kuka_kr6_r700_sixx" and "kuka_kr70_r2100".
class KukaIiwa7 : public CatalogueArm<KukaIiwa7, kinematics::NumericIK, 7> {
public:
    KukaIiwa7();
};

class KukaKR6R700sixx : public CatalogueArm<KukaKR6R700sixx, kinematics::AnalyticIK, 6> {
public:
    KukaKR6R700sixx();
};

class KukaKR70R2100 : public CatalogueArm<KukaKR70R2100, kinematics::AnalyticIK, 6> {
public:
    KukaKR70R2100();
};

extern template class CatalogueArm<KukaIiwa7, kinematics::NumericIK, 7>;
extern template class CatalogueArm<KukaKR6R700sixx, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<KukaKR70R2100, kinematics::AnalyticIK, 6>;

}  // namespace orvalt::robots
