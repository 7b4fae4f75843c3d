#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "hulls/flexiv_rizon10s.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FlexivRizon10S> {
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon10s",
        .name = "Flexiv Rizon 10S",
        .control_rate = 1000.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.7925, 2.7925, 1.7453, 6.9812, 55.8496, 0.0},
                    {-2.6704, 2.6704, 1.7453, 6.9812, 55.8496, 0.0},
                    {-2.7925, 2.7925, 2.0944, 8.3776, 67.0208, 0.0},
                    {-2.7053, 2.7053, 2.0944, 8.3776, 67.0208, 0.0},
                    {-2.9671, 2.9671, 3.8397, 15.3588, 122.8704, 0.0},
                    {-1.3963, 4.5379, 3.8397, 15.3588, 122.8704, 0.0},
                    {-2.9671, 2.9671, 3.8397, 15.3588, 122.8704, 0.0}}},
        .chain = {{{at(0, 0, 0.21, rz(-1, 0)), Axis::Z, 1},
                   {at(0, 0.0675, 0.24), Axis::Y, 1},
                   {at(0, 0.0625, 0.2275), Axis::Z, 1},
                   {at(0, -0.0625, 0.2225, rz(-1, 0)), Axis::Y, 1},
                   {at(0, 0.0575, 0.205, rz(-1, 0)), Axis::Z, 1},
                   {at(0, 0.03, 0.19), Axis::Y, 1},
                   {at(-0.015, 0.073, 0.11, ry(0, -1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0.124, rz(-1, 0)),
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon10s::links,
    };
};

template class CatalogueArm<FlexivRizon10S, kinematics::NumericIK, 7>;

FlexivRizon10S::FlexivRizon10S() = default;

namespace {
[[maybe_unused]] const bool registered = register_model<FlexivRizon10S>();
}

}  // namespace orvalt::robots
