/*
 * Defines a six-joint arm solved numerically: the solver receives the arm itself, a reference
 * position and the joint limits, so the chain is the one place where the arm's lengths are stated.
 */
#include <orvalt/robots/models/fanuc.hpp>

#include "catalogue_arm.hpp"
#include "hulls/fanuc_crx_30ia.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<FanucCRX30iA> {
    // A sign of -1 makes forward_position negate the sine and calculate_jacobian negate the axis,
    // so both follow this one value. The flange's rotations apply in order: after the quarter turn
    // about y and the half turn about x, its z axis points along the last link's x and its x axis
    // along that link's z.
    static constexpr ModelTable<6, kinematics::NumericIK> table {
        .id = "fanuc_crx_30ia",
        .name = "FANUC CRX-30iA",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 2.0944, 4.2, 41.9, 0.0},
                    {-1.7453, 2.7925, 2.0944, 4.2, 41.9, 0.0},
                    {-4.1888, 5.236, 3.1416, 6.3, 62.8, 0.0},
                    {-3.3161, 3.3161, 3.1416, 6.3, 62.8, 0.0},
                    {-3.1416, 3.1416, 3.1416, 6.3, 62.8, 0.0},
                    {-3.927, 3.927, 3.1416, 6.3, 62.8, 0.0}}},
        .chain = {{{at(0, 0, 0.37), Axis::Z, 1},
                   {at(0, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.95), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1},
                   {at(0.75, -0.185, 0), Axis::Y, -1},
                   {at(0.18, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, -1), rx(-1, 0)),
        // The wrist is offset: no closed form, the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::fanuc_crx_30ia::links,
    };
};

template class CatalogueArm<FanucCRX30iA, kinematics::NumericIK, 6>;

FanucCRX30iA::FanucCRX30iA() = default;

template const bool catalogue::registered<FanucCRX30iA>;

}  // namespace orvalt::robots
