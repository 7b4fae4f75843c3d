/*
 * Describes a seven-joint arm by limits, chain and hulls and hands it to the numeric solver with
 * default settings.
 */
#include <orvalt/robots/models/kinova.hpp>

#include "catalogue_arm.hpp"
#include "hulls/kinova_gen3_7dof.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<KinovaGen37DoF> {
    // The first row turns the frame upside down, so the negative z lengths after it lead upwards,
    // and the half turn in the flange sets the frame upright again. At zero angles the flange is
    // 0.15643 + 0.12838 + 2 * 0.21038 + 0.20843 + 2 * 0.10593 + 0.061525 = 1.187385 high. The
    // first half turn also points the axis of joint 1 down; dropping it would reverse that joint.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "kinova_gen3_7dof",
        .name = "Kinova Gen3 7DoF",
        .control_rate = std::nullopt,
        //          min      max     velocity accel jerk  default
        .limits = {{{-3.3161, 3.3161, 0.8727, 3.5, 55.9, 0.0},
                    {-2.41, 2.41, 0.8727, 3.5, 55.9, 0.0},
                    {-3.3161, 3.3161, 0.8727, 3.5, 55.9, 0.0},
                    {-2.6599, 2.6599, 0.8727, 3.5, 55.9, 1.5707963267948966},
                    {-3.3161, 3.3161, 0.8727, 3.5, 55.9, 0.0},
                    {-2.234, 2.234, 0.8727, 3.5, 55.9, 0.0},
                    {-3.3161, 3.3161, 0.8727, 3.5, 55.9, 0.0}}},
        .chain = {{{at(0, 0, 0.15643, rx(-1, 0)), Axis::Z, 1},
                   {at(0, 0.005375, -0.12838, rx(0, 1)), Axis::Z, 1},
                   {at(0, -0.21038, -0.006375, rx(0, -1)), Axis::Z, 1},
                   {at(0, 0.006375, -0.21038, rx(0, 1)), Axis::Z, 1},
                   {at(0, -0.20843, -0.006375, rx(0, -1)), Axis::Z, 1},
                   {at(0, 0.00017505, -0.10593, rx(0, 1)), Axis::Z, 1},
                   {at(0, -0.10593, -0.00017505, rx(0, -1)), Axis::Z, 1}}},
        .flange = at(0, 0, -0.061525, rx(-1, 0)),
        .solver = {},
        .links = hulls::kinova_gen3_7dof::links,
    };
};

template class CatalogueArm<KinovaGen37DoF, kinematics::NumericIK, 7>;

KinovaGen37DoF::KinovaGen37DoF() = default;

template const bool catalogue::registered<KinovaGen37DoF>;

}  // namespace orvalt::robots
