/*
 * Combines the shared IRB1200 limits, chain and closed-form solver with this variant's two arm
 * lengths, and registers the result.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb1200_5_90.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1200590> {
    // Chain and solver must get the same pair of lengths, or solved joints would miss the
    // requested pose. The wrist centre lies at most 0.448 + sqrt(0.451² + 0.042²) ≈ 0.901 from the
    // shoulder.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1200_5_90",
        .name = "ABB IRB1200 5/90",
        .control_rate = 250.0,
        .limits = abb::irb1200_limits,
        .chain = abb::irb1200_chain(0.448, 0.451),
        .flange = abb::flange_along_forearm,
        .solver = abb::irb1200_solver(0.448, 0.451),
        .links = hulls::abb_irb1200_5_90::links,
    };
};

template class CatalogueArm<ABBIRB1200590, kinematics::AnalyticIK, 6>;

ABBIRB1200590::ABBIRB1200590() = default;

template const bool catalogue::registered<ABBIRB1200590>;

}  // namespace orvalt::robots
