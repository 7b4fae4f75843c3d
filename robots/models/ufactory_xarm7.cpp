/*
 * Describes a seven-joint arm by its chain alone, as the numeric solver is given no lengths, and
 * registers it with the catalogue.
 */
#include <orvalt/robots/models/ufactory.hpp>

#include "catalogue_arm.hpp"
#include "hulls/ufactory_xarm7.hpp"

namespace orvalt::robots {

using namespace catalogue;

template <>
struct catalogue::Data<UfactoryXArm7> {
    // The arm is folded at zero angles: it rises 0.267 + 0.293, then comes down 0.3425 + 0.097,
    // which leaves the flange 0.1205 high at x = 0.0525 + 0.0775 + 0.076 = 0.206, pointing down.
    // The flange offset is zero because the last chain row already holds the 0.097. The defaults
    // of pi/2 on joints 4 and 6 open this fold.
    static constexpr ModelTable<7, kinematics::NumericIK> table {
        .id = "ufactory_xarm7",
        .name = "UFACTORY xArm 7",
        .control_rate = std::nullopt,
        //          min      max     velocity accel  jerk   default
        .limits = {{{-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0},
                    {-2.0595, 2.0944, 3.1416, 12.6, 100.5, 0.0},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0},
                    {-0.192, 3.927, 3.1416, 12.6, 100.5, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0},
                    {-1.693, 3.1416, 3.1416, 12.6, 100.5, 1.5707963267948966},
                    {-6.2832, 6.2832, 3.1416, 12.6, 100.5, 0.0}}},
        .chain = {{{at(0, 0, 0.267), Axis::Z, 1},
                   {at(0, 0, 0, rx(0, -1)), Axis::Z, 1},
                   {at(0, -0.293, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0.0525, 0, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0.0775, -0.3425, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0, 0, 0, rx(0, 1)), Axis::Z, 1},
                   {at(0.076, 0.097, 0, rx(0, -1)), Axis::Z, 1}}},
        .flange = at(0, 0, 0),
        .solver = {},
        .links = hulls::ufactory_xarm7::links,
    };
};

template class CatalogueArm<UfactoryXArm7, kinematics::NumericIK, 7>;

UfactoryXArm7::UfactoryXArm7() = default;

template const bool catalogue::registered<UfactoryXArm7>;

}  // namespace orvalt::robots
