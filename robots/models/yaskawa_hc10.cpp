/*
 * Provides the HC10 as constant data for an arm whose inverse kinematics are solved numerically,
 * and instantiates the class and flag for it.
 */
#include <orvalt/robots/models/yaskawa.hpp>

#include "catalogue_arm.hpp"
#include "hulls/yaskawa_hc10.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<YaskawaHC10> {
    // At zero the fourth and sixth axes both run along X but lie 0.162 apart, the sideways step of
    // the fifth joint. Acceleration is about 4 times velocity and jerk 64 times: 2.2689 gives 9.1
    // and 145.2.
    static constexpr ModelTable<6, kinematics::NumericIK> table {
        .id = "yaskawa_hc10",
        .name = "Yaskawa HC10",
        .control_rate = 40.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.6652, 3.6652, 2.2689, 9.1, 145.2, 0.0},
                    {-3.1416, 3.1416, 2.2689, 9.1, 145.2, 0.0},
                    {-5.0615, 5.0615, 3.1416, 12.6, 201.1, 0.0},
                    {-3.6652, 3.6652, 3.1416, 12.6, 201.1, 0.0},
                    {-3.1416, 3.1416, 4.3633, 17.5, 279.3, 0.0},
                    {-3.6652, 3.6652, 4.3633, 17.5, 279.3, 0.0}}},
        .chain = {{{at(0, 0, 0.275), Axis::Z, 1},
                   {at(0, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.7), Axis::Y, -1},
                   {at(0.5, 0, 0), Axis::X, 1},
                   {at(0, 0.162, 0), Axis::Y, -1},
                   {at(0, 0, 0), Axis::X, -1}}},
        .flange = at(0.17, 0, 0, ry(0, -1), rx(-1, 0)),
        // The offset wrist has no closed form: the numeric solver keeps its defaults.
        .solver = {},
        .links = hulls::yaskawa_hc10::links,
    };
};

// The solver type is named here and in the table's type, so a change of solver touches both.
template class CatalogueArm<YaskawaHC10, kinematics::NumericIK, 6>;

YaskawaHC10::YaskawaHC10() = default;

template const bool catalogue::registered<YaskawaHC10>;

}  // namespace orvalt::robots
