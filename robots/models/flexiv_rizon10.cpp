/*
 * Assembles a seven-joint arm from the shared limits, chain and short flange, adding its own
 * identity and hulls, and binds it to the numeric solver.
 */
#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "flexiv_rizon.hpp"
#include "hulls/flexiv_rizon10.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FlexivRizon10> {
    // The hulls have to belong to the short flange, since the last link's hull depends on the
    // flange length.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon10",
        .name = "Flexiv Rizon 10",
        .control_rate = 1000.0,
        .limits = flexiv::rizon10_limits,
        .chain = flexiv::rizon10_chain,
        .flange = flexiv::short_flange,
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon10::links,
    };
};

template class CatalogueArm<FlexivRizon10, kinematics::NumericIK, 7>;

FlexivRizon10::FlexivRizon10() = default;

template const bool catalogue::registered<FlexivRizon10>;

}  // namespace orvalt::robots
