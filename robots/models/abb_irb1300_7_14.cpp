/*
 * Describes the long-forearm IRB1300, which trades joint speed for reach and shares its geometry
 * helpers with the shorter variant.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb1300_7_14.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1300714> {
    // Acceleration is 8 times the velocity and jerk 80 times, as 4.4506 gives 35.6 and 356.0. The
    // forearm of 0.675 appears twice and must match; it puts the wrist centre up to 0.15 + 0.575 +
    // sqrt(0.675² + 0.04²) ≈ 1.401 from joint 1's axis.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1300_7_14",
        .name = "ABB IRB1300 7/14",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 4.4506, 35.6, 356.0, 0.0},
                    {-1.6581, 2.7053, 3.1416, 25.1, 251.3, 0.0},
                    {-3.6652, 1.2043, 4.311, 34.5, 344.9, 0.0},
                    {-4.0143, 4.0143, 8.7266, 69.8, 698.1, 0.0},
                    {-2.2689, 2.2689, 7.2431, 57.9, 579.4, 0.0},
                    {-6.9813, 6.9813, 12.5664, 100.5, 1005.3, 0.0}}},
        .chain = abb::irb1300_chain(0.675),
        .flange = abb::flange_along_forearm,
        .solver = abb::irb1300_solver(0.675),
        .links = hulls::abb_irb1300_7_14::links,
    };
};

template class CatalogueArm<ABBIRB1300714, kinematics::AnalyticIK, 6>;

ABBIRB1300714::ABBIRB1300714() = default;

template const bool catalogue::registered<ABBIRB1300714>;

}  // namespace orvalt::robots
