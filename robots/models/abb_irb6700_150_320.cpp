/*
 * Supplies the constants of a six-joint arm whose inverse kinematics have a closed form;
 * CatalogueArm unrolls the chain at compile time, and registration makes the model available by
 * its id.
 */
#include <orvalt/robots/models/abb.hpp>

#include "abb_arms.hpp"
#include "catalogue_arm.hpp"
#include "hulls/abb_irb6700_150_320.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB6700150320> {
    // Solver lengths repeat the chain's and must change with them. Candidates start within ±π and
    // move by at most one turn, so on the fourth joint -1.2 can become 5.0832, inside the 5.236
    // limit, while -1.0 would become 5.2832, outside it. The links must number seven, base
    // included, since make_link_obstacles indexes them unchecked.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb6700_150_320",
        .name = "ABB IRB6700 150/320",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9671, 2.9671, 1.7453, 3.5, 111.7, 0.0},
                    {-1.1345, 1.4835, 1.5708, 3.1, 100.5, 0.0},
                    {-3.1416, 1.2217, 1.5708, 3.1, 100.5, 0.0},
                    {-5.236, 5.236, 2.9671, 5.9, 189.9, 0.0},
                    {-2.2689, 2.2689, 2.0944, 4.2, 134.0, 0.0},
                    {-6.2832, 6.2832, 3.3161, 6.6, 212.2, 0.0}}},
        .chain = {{{at(0, 0, 0.78), Axis::Z, 1},
                   {at(0.32, 0, 0), Axis::Y, 1},
                   {at(0, 0, 1.28), Axis::Y, 1},
                   {at(0, 0, 0.2), Axis::X, 1},
                   {at(1.5925, 0, 0), Axis::Y, 1},
                   {at(0.2, 0, 0), Axis::X, 1}}},
        .flange = abb::flange_along_forearm,
        .solver = {.a1 = 0.32,
                   .a2 = -0.2,
                   .b = 0.0,
                   .c1 = 0.78,
                   .c2 = 1.28,
                   .c3 = 1.5925,
                   .c4 = 0.2,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb6700_150_320::links,
    };
};

// Must come after the Data specialisation, which the instantiated members read; the constructor's
// static_assert ties the 6 to the table's size.
template class CatalogueArm<ABBIRB6700150320, kinematics::AnalyticIK, 6>;

ABBIRB6700150320::ABBIRB6700150320() = default;

template const bool catalogue::registered<ABBIRB6700150320>;

}  // namespace orvalt::robots
