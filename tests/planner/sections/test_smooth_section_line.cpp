// Smooth Cartesian sections of the catalogue's arms: the speed they hand on at their far end never
// carries the tool off the stretch of line between the section's ends. An approach arrives and
// stops at its goal without passing it; a retraction leaves its start without first backing into
// what it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "section_checks.hpp"

namespace orvalt::test::smooth_line {
namespace {

using Joints = std::vector<double>;

constexpr double period = 0.004;
//! Rounding of the kinematics, metres.
constexpr double on_line = 1e-9;

//! The worst step of the TCP's coordinate along the line from `from` to `to`, in the order of the
//! samples, away from [0, length] or back toward `from`; zero when every sample moves only forward
//! between the two.
double worst_departure(const std::shared_ptr<RobotArm>& arm, const Trajectory& section, const Frame& from,
                       const Frame& to) {
    const Eigen::Vector3d origin = from.translation();
    const double length = (to.translation() - origin).norm();
    const Eigen::Vector3d direction = (to.translation() - origin) / length;
    double worst = 0.0;
    double previous = 0.0;
    for (const auto& q : section.positions) {
        const double along = (arm->calculate_tcp(q).translation() - origin).dot(direction);
        worst = std::max({worst, -along, along - length, previous - along});
        previous = along;
    }
    return worst;
}

TEST(SmoothSectionLine, TheToolMovesOnlyForwardBetweenTheSectionsEnds) {
    std::size_t planned = 0;
    std::size_t handing_on_speed = 0;
    for (const std::string& id : robots::arm_model_ids()) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        const auto environment = std::make_shared<Environment>(arm);
        const std::vector<Joints> positions = test::drawn_positions(arm, environment, 2, false);
        for (std::size_t p = 0; p < positions.size(); ++p) {
            const Frame near = arm->calculate_tcp(positions[p]);
            for (const double back : {0.002, 0.01}) {
                LinearSection section;
                section.offset = Frame::from_translation(0.0, 0.0, -back);
                const Frame far = near * section.offset;
                for (const bool retraction : {false, true}) {
                    SCOPED_TRACE(id + ", position " + std::to_string(p) + ", " + std::to_string(back) + " m " +
                                 (retraction ? "retraction" : "approach"));
                    const auto result =
                        retraction
                            ? motion::plan_linear_section<true>(arm, environment, section, positions[p], period)
                            : motion::plan_linear_section<false>(arm, environment, section, positions[p], period);
                    if (!result) {
                        continue;
                    }
                    ++planned;
                    const Trajectory& t = *result;
                    const Joints& joining = retraction ? t.velocities.back() : t.velocities.front();
                    handing_on_speed += test::largest_abs(joining) > 1e-3 ? 1 : 0;
                    EXPECT_LE(retraction ? worst_departure(arm, t, near, far) : worst_departure(arm, t, far, near),
                              on_line);
                }
            }
        }
    }
    // Most sections of a few millimetres and more still hand a speed on; where every speed would
    // overrun the line's end, the section comes to rest there.
    EXPECT_GT(planned, 250u);
    EXPECT_GT(handing_on_speed, planned * 2 / 3);
}

}  // namespace
}  // namespace orvalt::test::smooth_line
