// Joint-space sections of the catalogue's arms: straight in joint space, they only approximate
// their line, but never take the tool further from it than the section is long, whether they come
// to rest or hand on a speed; a smooth section keeps to the envelope of the same section at rest.
// Retractions also start from positions in self-collision, which a retraction may leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "section_checks.hpp"

namespace orvalt::test::joint_space_line {
namespace {

using Joints = std::vector<double>;

constexpr double period = 0.004;
//! Rounding of the kinematics, metres.
constexpr double rounding = 1e-6;

//! How far the section's tool gets behind the start of the straight stretch between the two
//! frames, past its end, and off its line.
struct Excursion {
    double behind = 0.0;
    double past = 0.0;
    double off_line = 0.0;
};

Excursion excursion_of(const std::shared_ptr<RobotArm>& arm, const Trajectory& section, const Frame& from,
                       const Frame& to) {
    const Eigen::Vector3d origin = from.translation();
    const double length = (to.translation() - origin).norm();
    const Eigen::Vector3d direction = (to.translation() - origin) / length;
    Excursion excursion;
    for (const auto& q : section.positions) {
        const Eigen::Vector3d tool = arm->calculate_tcp(q).translation() - origin;
        const double along = tool.dot(direction);
        excursion.behind = std::max(excursion.behind, -along);
        excursion.past = std::max(excursion.past, along - length);
        excursion.off_line = std::max(excursion.off_line, (tool - along * direction).norm());
    }
    return excursion;
}

std::expected<Trajectory, PlanningError> plan(bool retraction, const std::shared_ptr<RobotArm>& arm,
                                              const std::shared_ptr<Environment>& environment,
                                              const LinearSection& section, const Joints& near) {
    return retraction ? motion::plan_linear_section<true>(arm, environment, section, near, period)
                      : motion::plan_linear_section<false>(arm, environment, section, near, period);
}

TEST(JointSpaceSectionLine, NoSectionTakesTheToolFurtherFromItsLineThanItsLength) {
    std::size_t planned = 0;
    std::size_t smooth_planned = 0;
    for (const std::string& id : robots::arm_model_ids()) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        const auto environment = std::make_shared<Environment>(arm);
        const std::vector<Joints> free = drawn_positions(arm, environment, 3, false);
        std::vector<Joints> starts = free;
        for (const Joints& q : drawn_positions(arm, environment, 2, true, 200)) {
            starts.push_back(q);
        }
        for (std::size_t p = 0; p < starts.size(); ++p) {
            const Frame near = arm->calculate_tcp(starts[p]);
            for (const double back : {0.002, 0.01, 0.05}) {
                LinearSection section;
                section.approximation = LinearSection::Approximation::Always;
                section.offset = Frame::from_translation(0.0, 0.0, -back);
                const Frame far = near * section.offset;
                for (const bool retraction : {false, true}) {
                    if (p >= free.size() && !retraction) {
                        continue;
                    }
                    SCOPED_TRACE(id + ", position " + std::to_string(p) + ", " + std::to_string(back) + " m " +
                                 (retraction ? "retraction" : "approach"));
                    section.smooth_transition = false;
                    const auto at_rest = plan(retraction, arm, environment, section, starts[p]);
                    section.smooth_transition = true;
                    const auto smooth = plan(retraction, arm, environment, section, starts[p]);
                    // Both come to the same far end, or neither does.
                    EXPECT_EQ(at_rest.has_value(), smooth.has_value());
                    if (!at_rest || !smooth) {
                        continue;
                    }
                    ++planned;
                    const auto [from, to] = retraction ? std::pair {near, far} : std::pair {far, near};
                    const Excursion rest = excursion_of(arm, *at_rest, from, to);
                    const Excursion moving = excursion_of(arm, *smooth, from, to);
                    EXPECT_LE(rest.off_line, back + rounding);
                    EXPECT_LE(moving.off_line, back + rounding);
                    EXPECT_LE(moving.off_line, rest.off_line + 0.1 * back + rounding);
                    EXPECT_LE(moving.behind, rest.behind + rounding);
                    EXPECT_LE(moving.past, rest.past + rounding);
                    const Joints& joining = retraction ? smooth->velocities.back() : smooth->velocities.front();
                    smooth_planned += largest_abs(joining) > 1e-3 ? 1 : 0;
                }
            }
        }
    }
    // Most sections are planned, and most smooth ones still hand a speed on.
    EXPECT_GT(planned, 600u);
    EXPECT_GT(smooth_planned, planned / 2);
}

// Beside the wrist singularity of an HC10 a centimetre of line turns the wrist by most of a
// radian: straight in joint space the tool would swing further off the line than the section is
// long, while the Cartesian method follows it.
TEST(JointSpaceSectionLine, ASectionThatWouldLeaveItsLineByMoreThanItsLengthIsRefused) {
    const std::shared_ptr<RobotArm> arm = robots::find_arm_model("yaskawa_hc10")();
    const auto environment = std::make_shared<Environment>(arm);
    const Joints near {0.50938506575465259, -0.24161554599145593, 1.6701849089038945,
                       -1.8098102251233836, 0.026986600486564691, -0.14739476652205219};
    LinearSection section;
    section.offset = Frame::from_translation(0.0, 0.0, -0.01);
    for (const bool retraction : {true, false}) {
        SCOPED_TRACE(retraction ? "retraction" : "approach");
        section.approximation = LinearSection::Approximation::Never;
        EXPECT_TRUE(plan(retraction, arm, environment, section, near));
        section.approximation = LinearSection::Approximation::Always;
        for (const bool smooth : {false, true}) {
            section.smooth_transition = smooth;
            const auto refused = plan(retraction, arm, environment, section, near);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, PlanningError::InverseKinematics.code);
            EXPECT_EQ(refused.error().description,
                      std::string("The linear ") + (retraction ? "retraction" : "approach") +
                          " in joint space would take the tool " + (retraction ? "0.010664" : "0.0106628") +
                          " m off its line, further than its length of 0.01 m.");
        }
    }
}

}  // namespace
}  // namespace orvalt::test::joint_space_line
