#pragma once

#include <array>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/catalogue.hpp>
#include <orvalt/robots/dual_arm.hpp>

namespace orvalt::robots {

//! ABB arms. The IRB series are ortho-parallel arms with a spherical wrist, solved in closed form;
//! the GoFa's wrist is offset and the YuMi's arms have seven axes, so both are solved
//! numerically. Model ids "abb_irb1200_5_90", "abb_irb1200_7_70", "abb_irb1300_7_14",
//! "abb_irb1300_10_115", "abb_irb1600_6_12", "abb_irb2600_12_185", "abb_irb4600_60_205",
//! "abb_irb6700_150_320", "abb_gofa_crb15000_10", "abb_yumi_irb14000_arm" (one YuMi arm) and
//! "abb_yumi_irb14000" (the dual-arm YuMi).
class ABBIRB1200590 : public CatalogueArm<ABBIRB1200590, kinematics::AnalyticIK, 6> {
public:
    ABBIRB1200590();
};

class ABBIRB1200770 : public CatalogueArm<ABBIRB1200770, kinematics::AnalyticIK, 6> {
public:
    ABBIRB1200770();
};

class ABBIRB1300714 : public CatalogueArm<ABBIRB1300714, kinematics::AnalyticIK, 6> {
public:
    ABBIRB1300714();
};

class ABBIRB130010115 : public CatalogueArm<ABBIRB130010115, kinematics::AnalyticIK, 6> {
public:
    ABBIRB130010115();
};

class ABBIRB1600612 : public CatalogueArm<ABBIRB1600612, kinematics::AnalyticIK, 6> {
public:
    ABBIRB1600612();
};

class ABBIRB260012185 : public CatalogueArm<ABBIRB260012185, kinematics::AnalyticIK, 6> {
public:
    ABBIRB260012185();
};

class ABBIRB460060205 : public CatalogueArm<ABBIRB460060205, kinematics::AnalyticIK, 6> {
public:
    ABBIRB460060205();
};

class ABBIRB6700150320 : public CatalogueArm<ABBIRB6700150320, kinematics::AnalyticIK, 6> {
public:
    ABBIRB6700150320();
};

class ABBGoFaCRB1500010 : public CatalogueArm<ABBGoFaCRB1500010, kinematics::NumericIK, 6> {
public:
    ABBGoFaCRB1500010();
};

//! The dual-arm YuMi: two seven-axis arms, "Left" and "Right", each fixed to the body at its
//! own mount frame, which is the arm's base. The mount frames are the maker's five-digit
//! rotations, orthonormal only to about 1e-5, and are kept as given.
class ABBYuMiIRB14000 : public DualArm {
public:
    //! One YuMi arm; every joint turns about the z axis of its own joint frame.
    class Arm : public CatalogueArm<Arm, kinematics::NumericIK, 7> {
    public:
        Arm();
    };

    //! The hulls every YuMi arm copies: the body part at the mount, then its seven links.
    static const std::array<Obstacle, 8>& default_link_obstacles;

    ABBYuMiIRB14000();
};

extern template class CatalogueArm<ABBIRB1200590, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB1200770, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB1300714, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB130010115, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB1600612, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB260012185, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB460060205, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBIRB6700150320, kinematics::AnalyticIK, 6>;
extern template class CatalogueArm<ABBGoFaCRB1500010, kinematics::NumericIK, 6>;
extern template class CatalogueArm<ABBYuMiIRB14000::Arm, kinematics::NumericIK, 7>;

}  // namespace orvalt::robots
