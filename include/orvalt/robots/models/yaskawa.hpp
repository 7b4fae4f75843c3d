#pragma once

#include <orvalt/robots/catalogue.hpp>

namespace orvalt::robots {

//! Yaskawa arms. The GP series and the HC20 are ortho-parallel arms with a spherical wrist,
//! solved in closed form; the HC10's wrist is offset, so it is solved numerically. Model ids
//! "yaskawa_gp12", "yaskawa_gp50", "yaskawa_gp180", "yaskawa_gp180_120", "yaskawa_hc10" and
//! "yaskawa_hc20".
class YaskawaGP12 : public CatalogueArm<YaskawaGP12, kinematics::AnalyticIK, 6> {
public:
    YaskawaGP12();
};

class YaskawaGP50 : public CatalogueArm<YaskawaGP50, kinematics::AnalyticIK, 6> {
public:
    YaskawaGP50();
};

class YaskawaGP180 : public CatalogueArm<YaskawaGP180, kinematics::AnalyticIK, 6> {
public:
    YaskawaGP180();
};

//! The GP180 with the long forearm.
class YaskawaGP180120 : public CatalogueArm<YaskawaGP180120, kinematics::AnalyticIK, 6> {
public:
    YaskawaGP180120();
};

class YaskawaHC10 : public CatalogueArm<YaskawaHC10, kinematics::NumericIK, 6> {
public:
    YaskawaHC10();
};

//! Its link 2 is covered by two hulls.
class YaskawaHC20 : public CatalogueArm<YaskawaHC20, kinematics::AnalyticIK, 6> {
public:
    YaskawaHC20();
};

extern template class CatalogueArm<YaskawaGP12, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<YaskawaGP50, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<YaskawaGP180, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<YaskawaGP180120, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<YaskawaHC10, kinematics::NumericIK, 6>;
extern template class CatalogueArm<YaskawaHC20, kinematics::AnalyticIK, 6>;

}  // namespace orvalt::robots
