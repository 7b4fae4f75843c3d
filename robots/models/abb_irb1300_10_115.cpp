#include <orvalt/robots/models/abb.hpp>

#include "catalogue_arm.hpp"
#include "hulls/abb_irb1300_10_115.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<ABBIRB130010115> {
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "abb_irb1300_10_115",
        .name = "ABB IRB1300 10/115",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-3.1416, 3.1416, 4.8869, 39.1, 391.0, 0.0},
                    {-1.6581, 2.7053, 3.9794, 31.8, 318.3, 0.0},
                    {-3.6652, 1.1345, 5.8643, 46.9, 469.1, 0.0},
                    {-4.0143, 4.0143, 8.7266, 69.8, 698.1, 0.0},
                    {-2.2689, 2.2689, 7.2431, 57.9, 579.4, 0.0},
                    {-6.9813, 6.9813, 12.5664, 100.5, 1005.3, 0.0}}},
        .chain = {{{at(0, 0, 0), Axis::Z, 1},
                   {at(0.15, 0, 0.544), Axis::Y, 1},
                   {at(0, 0, 0.575), Axis::Y, 1},
                   {at(0, 0, 0.04), Axis::X, 1},
                   {at(0.425, 0, 0), Axis::Y, 1},
                   {at(0.09, 0, 0), Axis::X, 1}}},
        // A quarter turn about y: the flange faces along the forearm.
        .flange = at(0, 0, 0, ry(0, 1)),
        .solver = {.a1 = 0.15, .a2 = -0.04, .b = 0.0, .c1 = 0.544, .c2 = 0.575, .c3 = 0.425, .c4 = 0.09,
                   .offsets = {0.0, 0.0, -1.5707963267948966, 0.0, 0.0, 0.0},
                   .sign_corrections = {1, 1, 1, 1, 1, 1}},
        .links = hulls::abb_irb1300_10_115::links,
    };
};

template class CatalogueArm<ABBIRB130010115, kinematics::AnalyticIK, 6>;

ABBIRB130010115::ABBIRB130010115() = default;

namespace {
[[maybe_unused]] const bool registered = register_model<ABBIRB130010115>();
}

}  // namespace orvalt::robots
