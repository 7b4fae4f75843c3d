/*
 * Combines the smaller size's shared limits and chain with the long flange and its own hulls into
 * a seven-joint arm solved numerically.
 */
#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "flexiv_rizon.hpp"
#include "hulls/flexiv_rizon4s.hpp"

namespace orvalt::robots {

using namespace catalogue;

// This specialization has to stay above the instantiation of CatalogueArm, as it must be declared
// before a use that would instantiate the primary template.
template <>
struct catalogue::Data<FlexivRizon4S> {
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon4s",
        .name = "Flexiv Rizon 4S",
        .control_rate = 1000.0,
        .limits = flexiv::rizon4_limits,
        .chain = flexiv::rizon4_chain,
        .flange = flexiv::long_flange,
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon4s::links,
    };
};

template class CatalogueArm<FlexivRizon4S, kinematics::NumericIK, 7>;

FlexivRizon4S::FlexivRizon4S() = default;

template const bool catalogue::registered<FlexivRizon4S>;

}  // namespace orvalt::robots
