/*
 * Gives a six-joint arm its constants, with the geometry written both for the chain and for the
 * closed-form solver. Lengths and turning senses have to match between the two: here
 * sign_corrections repeats the chain's signs row by row.
 */
#include <orvalt/robots/models/kuka.hpp>

#include "catalogue_arm.hpp"
#include "hulls/kuka_kr6_r700_sixx.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<KukaKR6R700sixx> {
    // At zero angles the upper arm and the forearm both lie along x, so the offset of -pi/2 sits
    // on joint 2, not on joint 3. The defaults raise the upper arm and level the forearm, which
    // puts the wrist end at x = 0.025 + 0.365 + 0.08 = 0.47 and z = 0.4 + 0.315 + 0.035 = 0.75.
    static constexpr ModelTable<6, kinematics::AnalyticIK> table {
        .id = "kuka_kr6_r700_sixx",
        .name = "KUKA KR6 R700 sixx",
        .control_rate = 250.0,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-2.9671, 2.9671, 6.2832, 50.3, 502.7, 0.0},
                    {-3.3161, 0.7854, 5.236, 41.9, 418.9, -1.5707963267948966},
                    {-2.0944, 2.7227, 6.2832, 50.3, 502.7, 1.5707963267948966},
                    {-3.2289, 3.2289, 6.6497, 53.2, 532.0, 0.0},
                    {-2.0944, 2.0944, 6.7719, 54.2, 541.8, 0.0},
                    {-6.1087, 6.1087, 10.7338, 85.9, 858.7, 0.0}}},
        .chain = {{{at(0, 0, 0.4), Axis::Z, -1},
                   {at(0.025, 0, 0), Axis::Y, 1},
                   {at(0.315, 0, 0), Axis::Y, 1},
                   {at(0, 0, 0.035), Axis::X, -1},
                   {at(0.365, 0, 0), Axis::Y, 1},
                   {at(0.08, 0, 0), Axis::X, -1}}},
        .flange = at(0, 0, 0, ry(0, 1)),
        .solver = {.a1 = 0.025,
                   .a2 = -0.035,
                   .b = 0.0,
                   .c1 = 0.4,
                   .c2 = 0.315,
                   .c3 = 0.365,
                   .c4 = 0.08,
                   .offsets = {0.0, -1.5707963267948966, 0.0, 0.0, 0.0, 0.0},
                   .sign_corrections = {-1, 1, 1, -1, 1, -1}},
        .links = hulls::kuka_kr6_r700_sixx::links,
    };
};

template class CatalogueArm<KukaKR6R700sixx, kinematics::AnalyticIK, 6>;

KukaKR6R700sixx::KukaKR6R700sixx() = default;

template const bool catalogue::registered<KukaKR6R700sixx>;

}  // namespace orvalt::robots
