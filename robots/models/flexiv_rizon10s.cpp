/*
 * Builds the long-flange arm of the larger size from the shared constants, so its limits and chain
 * cannot drift from those of the short-flange one.
 */
#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "flexiv_rizon.hpp"
#include "hulls/flexiv_rizon10s.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FlexivRizon10S> {
    // The flange and the hulls have to be changed as a pair: long_flange puts the tool frame 0.124
    // beyond joint 7.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon10s",
        .name = "Flexiv Rizon 10S",
        .control_rate = 1000.0,
        .limits = flexiv::rizon10_limits,
        .chain = flexiv::rizon10_chain,
        .flange = flexiv::long_flange,
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon10s::links,
    };
};

template class CatalogueArm<FlexivRizon10S, kinematics::NumericIK, 7>;

FlexivRizon10S::FlexivRizon10S() = default;

template const bool catalogue::registered<FlexivRizon10S>;

}  // namespace orvalt::robots
