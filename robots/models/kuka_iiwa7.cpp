/*
 * Sets out a seven-joint arm whose joint axes meet in pairs at shoulder, elbow and wrist, and
 * binds it to the numeric solver.
 */
#include <orvalt/robots/models/kuka.hpp>

#include "catalogue_arm.hpp"
#include "hulls/kuka_iiwa7.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<KukaIiwa7> {
    // The rows with zero offset only turn the axis, so joints 1 and 2 share a point, as do 3 and
    // 4, and 5 and 6. At zero angles these points are 0.3375, 0.7368 and 1.1361 high, and the
    // flange is at 1.2621. A quarter turn about x points y down, which is why the rising lengths
    // are negative y values.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "kuka_iiwa7",
        .name = "KUKA iiwa7",
        .control_rate = std::nullopt,
        //          min    max   velocity accel jerk   default
        .limits = {{{-2.97, 2.97, 1.71, 13.7, 136.8, 0.0},
                    {-2.09, 2.09, 1.71, 13.7, 136.8, 0.0},
                    {-2.97, 2.97, 1.75, 14.0, 140.0, 0.0},
                    {-2.09, 2.09, 2.27, 18.2, 181.6, -1.5707963267948966},
                    {-2.97, 2.97, 2.44, 19.5, 195.2, 0.0},
                    {-2.09, 2.09, 3.14, 25.1, 251.2, 1.5707963267948966},
                    {-3.05, 3.05, 3.14, 25.1, 251.2, 0.0}}},
        // Joints 1, 3, 4 and 5 turn in the negative sense about their z axes.
        .chain = {{{at(0, 0, 0.3375), Axis::Z, -1},
                   {at(0, 0, 0, rx(0, -1)), Axis::Z, 1},
                   {at(0, -0.3993, 0, rx(0, 1)), Axis::Z, -1},
                   {at(0, 0, 0, rx(0, -1)), Axis::Z, -1},
                   {at(0, -0.3993, 0, rx(0, 1)), Axis::Z, -1},
                   {at(0, 0, 0, rx(0, -1)), Axis::Z, 1},
                   {at(0, -0.126, 0, rx(0, 1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0),
        .solver = {},
        .links = hulls::kuka_iiwa7::links,
    };
};

template class CatalogueArm<KukaIiwa7, kinematics::NumericIK, 7>;

KukaIiwa7::KukaIiwa7() = default;

template const bool catalogue::registered<KukaIiwa7>;

}  // namespace orvalt::robots
