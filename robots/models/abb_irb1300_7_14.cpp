#include <orvalt/robots/models/abb.hpp>

#include "catalogue_arm.hpp"
#include "hulls/abb_irb1300_7_14.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1300714> {
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1300_7_14",
        .name = "ABB IRB1300 7/14",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 4.4506, 35.6, 356.0, 0.0},
                    {-1.6581, 2.7053, 3.1416, 25.1, 251.3, 0.0},
                    {-3.6652, 1.2043, 4.311, 34.5, 344.9, 0.0},
                    {-4.0143, 4.0143, 8.7266, 69.8, 698.1, 0.0},
                    {-2.2689, 2.2689, 7.2431, 57.9, 579.4, 0.0},
                    {-6.9813, 6.9813, 12.5664, 100.5, 1005.3, 0.0}}},
        .chain = {{{at(0, 0, 0), Axis::Z, 1},
                   {at(0.15, 0, 0.544), Axis::Y, 1},
                   {at(0, 0, 0.575), Axis::Y, 1},
                   {at(0, 0, 0.04), Axis::X, 1},
                   {at(0.675, 0, 0), Axis::Y, 1},
                   {at(0.09, 0, 0), Axis::X, 1}}},
        // A quarter turn about y: the flange faces along the forearm.
        .flange = at(0, 0, 0, ry(0, 1)),
        .solver = {.a1 = 0.15, .a2 = -0.04, .b = 0.0, .c1 = 0.544, .c2 = 0.575, .c3 = 0.675, .c4 = 0.09,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb1300_7_14::links,
    };
};

template class CatalogueArm<ABBIRB1300714, kinematics::AnalyticIK, 6>;

ABBIRB1300714::ABBIRB1300714() = default;

namespace {
[[maybe_unused]] const bool registered = register_model<ABBIRB1300714>();
}

}  // namespace orvalt::robots
