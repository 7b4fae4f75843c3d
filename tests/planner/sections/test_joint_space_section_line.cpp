// Joint-space sections of the catalogue's arms, judged from their samples with the arm's own
// kinematics: straight in joint space, they only approximate their line, but never take the tool
// further from the stretch between its ends (behind its start, past its end or off its line) than
// the section is long, and a turn never further from its point than the README states (0.5 m/rad²
// times the square of the turn up to 0.3 rad), whether they come to rest or hand on a speed. The
// starts are free, beside the wrist singularity, beside the arm's worst-conditioned position, and,
// for retractions, in self-collision, which a retraction may leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SVD>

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

//! The distance from the stretch that the README allows a section of the given length and turn.
double allowed(double length, double turn) { return std::max(length, 0.5 * turn * std::min(turn, 0.3)); }

//! The largest distance of the section's tool from the stretch between the two points.
double furthest_from_stretch(const std::shared_ptr<RobotArm>& arm, const Trajectory& section,
                             const Eigen::Vector3d& from, const Eigen::Vector3d& to) {
    const Eigen::Vector3d span = to - from;
    double furthest = 0.0;
    for (const auto& q : section.positions) {
        const Eigen::Vector3d tool = arm->calculate_tcp(q).translation();
        const double s =
            span.squaredNorm() > 0.0 ? std::clamp((tool - from).dot(span) / span.squaredNorm(), 0.0, 1.0) : 0.0;
        furthest = std::max(furthest, (tool - (from + s * span)).norm());
    }
    return furthest;
}

std::expected<Trajectory, PlanningError> plan(bool retraction, const std::shared_ptr<RobotArm>& arm,
                                              const std::shared_ptr<Environment>& environment,
                                              const LinearSection& section, const Joints& near) {
    return retraction ? motion::plan_linear_section<true>(arm, environment, section, near, period)
                      : motion::plan_linear_section<false>(arm, environment, section, near, period);
}

//! Free positions with the wrist joint turned to 0.02 rad of its singularity, and the free one of
//! the arm's draws whose Jacobian is closest to losing rank elsewhere.
std::vector<Joints> beside_singularities(const std::shared_ptr<RobotArm>& arm,
                                         const std::shared_ptr<Environment>& environment) {
    const std::size_t wrist = arm->get_degrees_of_freedom() >= 7 ? 5 : 4;
    std::vector<Joints> beside;
    Joints worst;
    double smallest = INFINITY;
    for (Joints q : drawn_positions(arm, environment, 12, false, 60)) {
        if (std::abs(q[wrist]) > 0.3) {
            arm->forward_position(q.data());
            const Eigen::MatrixXd jacobian = arm->calculate_jacobian();
            const double sigma = Eigen::JacobiSVD<Eigen::MatrixXd>(jacobian).singularValues().minCoeff();
            if (sigma < smallest) {
                smallest = sigma;
                worst = q;
            }
        }
        q[wrist] = 0.02;
        if (beside.empty() && !environment->check_collision(arm, q)) {
            beside.push_back(q);
        }
    }
    if (!worst.empty()) {
        beside.push_back(worst);
    }
    return beside;
}

struct Offset {
    const char* name;
    Frame frame;
};

TEST(JointSpaceSectionLine, NoSectionTakesTheToolFurtherFromItsStretchThanItsLengthOrTurnAllows) {
    const std::vector<Offset> offsets {{"2 mm", Frame::from_translation(0.0, 0.0, -0.002)},
                                       {"1 cm", Frame::from_translation(0.0, 0.0, -0.01)},
                                       {"5 cm", Frame::from_translation(0.0, 0.0, -0.05)},
                                       {"0.05 rad about x", Frame::from_euler(0.0, 0.0, 0.0, 0.05, 0.0, 0.0)},
                                       {"0.15 rad about y", Frame::from_euler(0.0, 0.0, 0.0, 0.0, -0.15, 0.0)},
                                       {"0.3 rad about z", Frame::from_euler(0.0, 0.0, 0.0, 0.0, 0.0, 0.3)},
                                       {"2 mm and 0.3 rad", Frame::from_euler(0.0, 0.0, -0.002, 0.3, 0.0, 0.0)}};
    std::size_t planned = 0;
    std::size_t smooth_planned = 0;
    std::size_t turns_planned = 0;
    for (const std::string& id : robots::arm_model_ids()) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        const auto environment = std::make_shared<Environment>(arm);
        std::vector<Joints> starts = drawn_positions(arm, environment, 2, false);
        for (const Joints& q : beside_singularities(arm, environment)) {
            starts.push_back(q);
        }
        const std::size_t free_starts = starts.size();
        for (const Joints& q : drawn_positions(arm, environment, 1, true, 200)) {
            starts.push_back(q);
        }
        for (std::size_t p = 0; p < starts.size(); ++p) {
            const Frame near = arm->calculate_tcp(starts[p]);
            for (const Offset& offset : offsets) {
                LinearSection section;
                section.approximation = LinearSection::Approximation::Always;
                section.offset = offset.frame;
                const Frame far = near * section.offset;
                const double length = (far.translation() - near.translation()).norm();
                const double bound = allowed(length, near.angular_distance(far)) + rounding;
                for (const bool retraction : {false, true}) {
                    if (p >= free_starts && !retraction) {
                        continue;
                    }
                    for (const bool smooth : {false, true}) {
                        SCOPED_TRACE(id + ", position " + std::to_string(p) + ", " + offset.name + " " +
                                     (retraction ? "retraction" : "approach") + (smooth ? ", smooth" : ", at rest"));
                        section.smooth_transition = smooth;
                        const auto sampled = plan(retraction, arm, environment, section, starts[p]);
                        if (!sampled) {
                            continue;
                        }
                        ++planned;
                        turns_planned += length == 0.0 ? 1 : 0;
                        const auto [from, to] = retraction ? std::pair {near, far} : std::pair {far, near};
                        EXPECT_LE(furthest_from_stretch(arm, *sampled, from.translation(), to.translation()), bound);
                        const Joints& joining = retraction ? sampled->velocities.back() : sampled->velocities.front();
                        smooth_planned += smooth && largest_abs(joining) > 1e-3 ? 1 : 0;
                    }
                }
            }
        }
    }
    // Most sections are planned, turns too, and most smooth ones still hand a speed on.
    EXPECT_GT(planned, 2000u);
    EXPECT_GT(turns_planned, 600u);
    EXPECT_GT(smooth_planned, planned / 6);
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
