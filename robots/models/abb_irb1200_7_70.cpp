/*
 * Builds the shorter IRB1200 from the same shared helpers, so a change to those helpers reaches
 * both variants.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb1200_7_70.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1200770> {
    // With all joints at zero the last joint sits at x = 0.351 + 0.082 = 0.433 and z = 0.3991 +
    // 0.35 + 0.042 = 0.7911, a quick check of the chain after an edit.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1200_7_70",
        .name = "ABB IRB1200 7/70",
        .control_rate = 250.0,
        .limits = abb::irb1200_limits,
        .chain = abb::irb1200_chain(0.35, 0.351),
        .flange = abb::flange_along_forearm,
        .solver = abb::irb1200_solver(0.35, 0.351),
        .links = hulls::abb_irb1200_7_70::links,
    };
};

template class CatalogueArm<ABBIRB1200770, kinematics::AnalyticIK, 6>;

ABBIRB1200770::ABBIRB1200770() = default;

template const bool catalogue::registered<ABBIRB1200770>;

}  // namespace orvalt::robots
