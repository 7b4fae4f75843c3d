/*
 * Puts together the smaller seven-joint arm with the short flange from shared constants and
 * instantiates it for numeric inverse kinematics.
 */
#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "flexiv_rizon.hpp"
#include "hulls/flexiv_rizon4.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FlexivRizon4> {
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon4",
        .name = "Flexiv Rizon 4",
        .control_rate = 1000.0,
        .limits = flexiv::rizon4_limits,
        .chain = flexiv::rizon4_chain,
        .flange = flexiv::short_flange,
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon4::links,
    };
};

template class CatalogueArm<FlexivRizon4, kinematics::NumericIK, 7>;

FlexivRizon4::FlexivRizon4() = default;

// Nothing else here names this constant, and a variable template gets no definition until it is
// used or, as here, explicitly instantiated.
template const bool catalogue::registered<FlexivRizon4>;

}  // namespace orvalt::robots
