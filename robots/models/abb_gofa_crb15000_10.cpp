/*
 * Supplies the constants of a six-axis arm whose inverse kinematics are solved numerically, and
 * enters it in the model registry. The table feeds the CatalogueArm instantiation, and
 * registration happens during static initialisation, before main asks for a model.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_gofa_crb15000_10.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBGoFaCRB1500010> {
    // Angles are in radians. Acceleration is twice the velocity and jerk 32 times, so 2.0944 gives
    // 4.2 and 67.0; a changed velocity needs both recomputed. At zero pose joint 4's axis runs at
    // height 0.4 + 0.707 + 0.11 = 1.217 and joint 6's at 1.297.
    static constexpr ModelTable<6, kinematics::NumericIK> table {
        .id = "abb_gofa_crb15000_10",
        .name = "ABB GoFa CRB15000 10",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-4.7124, 4.7124, 2.0944, 4.2, 67.0, 0.0},
                    {-3.1416, 3.1416, 2.0944, 4.2, 67.0, 0.0},
                    {-3.927, 1.4835, 2.1817, 4.4, 69.8, 0.0},
                    {-3.1416, 3.1416, 3.4907, 7.0, 111.7, 0.0},
                    {-3.1416, 3.1416, 3.4907, 7.0, 111.7, 0.0},
                    {-4.7124, 4.7124, 3.4907, 7.0, 111.7, 0.0}}},
        .chain = {{{at(0, 0, 0), Axis::Z, 1},
                   {at(0.15, 0, 0.4), Axis::Y, 1},
                   {at(0, 0, 0.707), Axis::Y, 1},
                   {at(0, 0, 0.11), Axis::X, 1},
                   {at(0.637, 0, 0), Axis::Y, 1},
                   {at(0.101, 0, 0.08), Axis::X, 1}}},
        .flange = abb::flange_along_forearm,
        // The wrist is offset from the forearm axis: no closed form, the numeric solver keeps
        // its defaults.
        .solver = {},
        .links = hulls::abb_gofa_crb15000_10::links,
    };
};

template class CatalogueArm<ABBGoFaCRB1500010, kinematics::NumericIK, 6>;

ABBGoFaCRB1500010::ABBGoFaCRB1500010() = default;

template const bool catalogue::registered<ABBGoFaCRB1500010>;

}  // namespace orvalt::robots
