#include <orvalt/robots/models/flexiv.hpp>

#include "catalogue_arm.hpp"
#include "hulls/flexiv_rizon4.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FlexivRizon4> {
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "flexiv_rizon4",
        .name = "Flexiv Rizon 4",
        .control_rate = 1000.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.7925, 2.7925, 2.0944, 8.3776, 67.0208, 0.0},
                    {-2.2689, 2.2689, 2.0944, 8.3776, 67.0208, 0.0},
                    {-2.9671, 2.9671, 2.4435, 9.774, 78.192, 0.0},
                    {-1.8675, 2.6878, 2.4435, 9.774, 78.192, 0.0},
                    {-2.9671, 2.9671, 4.8869, 19.5476, 156.3808, 0.0},
                    {-1.3963, 4.5379, 4.8869, 19.5476, 156.3808, 0.0},
                    {-2.9671, 2.9671, 4.8869, 19.5476, 156.3808, 0.0}}},
        .chain = {{{at(0, 0, 0.155, rz(-1, 0)), Axis::Z, 1},
                   {at(0, 0.03, 0.21), Axis::Y, 1},
                   {at(0, 0.035, 0.205), Axis::Z, 1},
                   {at(-0.02, -0.03, 0.19, rz(-1, 0)), Axis::Y, 1},
                   {at(-0.02, 0.025, 0.195, rz(-1, 0)), Axis::Z, 1},
                   {at(0, 0.03, 0.19), Axis::Y, 1},
                   {at(-0.015, 0.073, 0.11, ry(0, -1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0.081, rz(-1, 0)),
        // Seven joints have no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::flexiv_rizon4::links,
    };
};

template class CatalogueArm<FlexivRizon4, kinematics::NumericIK, 7>;

FlexivRizon4::FlexivRizon4() = default;

namespace {
[[maybe_unused]] const bool registered = register_model<FlexivRizon4>();
}

}  // namespace orvalt::robots
