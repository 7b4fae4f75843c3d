#include <orvalt/robots/models/abb.hpp>

#include "catalogue_arm.hpp"
#include "hulls/abb_yumi_irb14000_arm.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBYuMiIRB14000::Arm> {
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "abb_yumi_irb14000_arm",
        .name = "ABBYuMiIRB14000 Arm",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9409, 2.9409, 3.1416, 15.0, 120.0, 0.0},
                    {-2.5045, 0.7592, 3.1416, 15.0, 120.0, 0.0},
                    {-2.9409, 2.9409, 3.1416, 15.0, 120.0, 0.0},
                    {-2.1555, 1.3963, 3.1416, 15.0, 120.0, 0.0},
                    {-5.0615, 5.0615, 6.9813, 25.0, 200.0, 0.0},
                    {-1.5359, 2.4086, 6.9813, 25.0, 200.0, 0.0},
                    {-3.9968, 3.9968, 6.9813, 25.0, 200.0, 0.0}}},
        // Every joint turns about its own z axis; quarter turns carry one axis into the next.
        .chain = {{{at(0, 0, 0), Axis::Z, 1},
                   {at(0.03, 0, 0.1, rx(0, 1)), Axis::Z, 1},
                   {at(-0.03, 0.17283, 0, rx(0, -1)), Axis::Z, 1},
                   {at(-0.04188, 0, 0.07873, ry(0, -1), rx(0, 1)), Axis::Z, 1},
                   {at(0.0405, 0.16461, 0, rx(0, -1)), Axis::Z, 1},
                   {at(-0.027, 0, 0.10039, rx(0, 1)), Axis::Z, 1},
                   {at(0.027, 0.029, 0, rx(0, -1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0),
        // Seven axes for a six-valued pose: no closed form, the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::abb_yumi_irb14000_arm::links,
    };
};

template class CatalogueArm<ABBYuMiIRB14000::Arm, kinematics::NumericIK, 7>;

ABBYuMiIRB14000::Arm::Arm() = default;

// The arms' hulls belong to the robot; each arm, alone or mounted, copies them.
const std::array<Obstacle, 8>& ABBYuMiIRB14000::default_link_obstacles = ABBYuMiIRB14000::Arm::default_link_obstacles;

template const bool catalogue::registered<ABBYuMiIRB14000::Arm>;

}  // namespace orvalt::robots
