/*
 * Describes the IRB1300 with the short forearm: joint limits are its own, while geometry and
 * closed-form solver come from shared helpers that take the forearm length.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb1300_10_115.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB130010115> {
    // Joint 6 spans more than a full turn each way, so one flange pose can have several valid
    // values: 0.5, 0.5 - 6.2832 = -5.7832 and 6.7832 all lie within ±6.9813. A solver angle may
    // therefore need shifting by whole turns to stay near the current one.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1300_10_115",
        .name = "ABB IRB1300 10/115",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 4.8869, 39.1, 391.0, 0.0},
                    {-1.6581, 2.7053, 3.9794, 31.8, 318.3, 0.0},
                    {-3.6652, 1.1345, 5.8643, 46.9, 469.1, 0.0},
                    {-4.0143, 4.0143, 8.7266, 69.8, 698.1, 0.0},
                    {-2.2689, 2.2689, 7.2431, 57.9, 579.4, 0.0},
                    {-6.9813, 6.9813, 12.5664, 100.5, 1005.3, 0.0}}},
        .chain = abb::irb1300_chain(0.425),
        .flange = abb::flange_along_forearm,
        .solver = abb::irb1300_solver(0.425),
        .links = hulls::abb_irb1300_10_115::links,
    };
};

template class CatalogueArm<ABBIRB130010115, kinematics::AnalyticIK, 6>;

ABBIRB130010115::ABBIRB130010115() = default;

template const bool catalogue::registered<ABBIRB130010115>;

}  // namespace orvalt::robots
