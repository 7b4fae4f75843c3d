#include <orvalt/robots/models/abb.hpp>

#include "catalogue_arm.hpp"
#include "hulls/abb_irb1200_5_90.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB1200590> {
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1200_5_90",
        .name = "ABB IRB1200 5/90",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9671, 2.9671, 5.0265, 40.2, 402.1, 0.0},
                    {-1.7453, 2.2689, 4.1888, 33.5, 335.1, 0.0},
                    {-3.4907, 1.2217, 5.236, 41.9, 418.9, 0.0},
                    {-4.7124, 4.7124, 6.9813, 55.9, 558.5, 0.0},
                    {-2.2689, 2.2689, 7.0686, 56.5, 565.5, 0.0},
                    {-6.2832, 6.2832, 10.472, 83.8, 837.8, 0.0}}},
        .chain = {{{at(0, 0, 0.3991), Axis::Z, 1},
                   {at(0, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.448), Axis::Y, 1},
                   {at(0, 0, 0.042), Axis::X, 1},
                   {at(0.451, 0, 0), Axis::Y, 1},
                   {at(0.082, 0, 0), Axis::X, 1}}},
        // A quarter turn about y: the flange faces along the forearm.
        .flange = at(0, 0, 0, ry(0, 1)),
        .solver = {.a1 = 0.0, .a2 = -0.042, .b = 0.0, .c1 = 0.3991, .c2 = 0.448, .c3 = 0.451, .c4 = 0.082,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb1200_5_90::links,
    };
};

template class CatalogueArm<ABBIRB1200590, kinematics::AnalyticIK, 6>;

ABBIRB1200590::ABBIRB1200590() = default;

namespace {
[[maybe_unused]] const bool registered = register_model<ABBIRB1200590>();
}

}  // namespace orvalt::robots
