// Cartesian sections of the catalogue's arms that move and turn at once, at rest and handing on a
// speed: every sample's tool lies on the section's segment, and its orientation is the one at the
// same share of the way in the Euler angles. Handing on a speed, the six coordinates must still be
// phase-synchronised; where no speed keeps them so, the section hands on a lower one or comes to rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "section_checks.hpp"

namespace orvalt::test::cartesian_line {
namespace {

using Joints = std::vector<double>;

//! The tracking's own tolerance, metres and radians.
constexpr double on_line = 1e-6;
//! Starts whose Jacobian's smallest singular value lies below this are too near a singularity.
constexpr double clear_of_singularities = 0.05;

//! The largest distance of a sample's tool from the segment between `from` and `to`, and of its
//! orientation from the one whose Euler angles lie at the same share of the way.
struct Departure {
    double from_segment = 0.0;
    double from_proportional_turn = 0.0;
};

Departure departure(const std::shared_ptr<RobotArm>& arm, const Trajectory& section, const Frame& from,
                    const Frame& to) {
    const std::array<double, 6> start = from.to_euler();
    const std::array<double, 6> end = to.to_euler();
    const auto end_angles = motion::nearest_euler_angles({start[3], start[4], start[5]}, {end[3], end[4], end[5]});
    const Eigen::Vector3d a = from.translation();
    const Eigen::Vector3d way = to.translation() - a;
    Departure worst;
    for (const Joints& q : section.positions) {
        const Frame tcp = arm->calculate_tcp(q);
        const double share = std::clamp((tcp.translation() - a).dot(way) / way.squaredNorm(), 0.0, 1.0);
        worst.from_segment = std::max(worst.from_segment, (tcp.translation() - (a + share * way)).norm());
        std::array<double, 3> angles {};
        for (std::size_t r = 0; r < 3; ++r) {
            angles[r] = start[3 + r] + share * (end_angles[r] - start[3 + r]);
        }
        const Frame expected = Frame::from_euler(0.0, 0.0, 0.0, angles[0], angles[1], angles[2]);
        worst.from_proportional_turn = std::max(worst.from_proportional_turn, tcp.angular_distance(expected));
    }
    return worst;
}

double smallest_singular_value(const std::shared_ptr<RobotArm>& arm, const Joints& q) {
    arm->forward_position(q.data());
    return Eigen::JacobiSVD<Eigen::MatrixXd>(arm->calculate_jacobian()).singularValues().minCoeff();
}

TEST(CartesianSectionLine, MovingAndTurningKeepsTheToolOnItsSegment) {
    const std::array<double, 3> lengths {0.003, 0.02, 0.1};
    const std::array<double, 4> turns {0.05, 0.15, 0.3, 0.6};
    std::size_t planned = 0;
    std::size_t handing_on_speed = 0;
    std::size_t smooth = 0;
    std::size_t row = 0;
    for (const std::string& id : robots::arm_model_ids()) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        const auto environment = std::make_shared<Environment>(arm);
        const double period = 1.0 / arm->get_control_rate().value_or(100.0);
        std::vector<Joints> starts = test::drawn_positions(arm, environment, 4, false);
        std::erase_if(starts,
                      [&](const Joints& q) { return smallest_singular_value(arm, q) < clear_of_singularities; });
        starts.resize(std::min<std::size_t>(starts.size(), 2));
        for (std::size_t p = 0; p < starts.size(); ++p) {
            const Frame near = arm->calculate_tcp(starts[p]);
            // Each start takes two of the length, turn and axis combinations, in turn over the
            // catalogue, so that the sweep covers every one of them on several arms.
            for (int pick = 0; pick < 2; ++pick, ++row) {
                const double length = lengths[row % lengths.size()];
                const double turn = turns[(row / lengths.size()) % turns.size()];
                const std::size_t axis = (row / (lengths.size() * turns.size()) + row) % 3;
                std::array<double, 3> rotation {0.0, 0.0, 0.0};
                rotation[axis] = row % 2 == 0 ? turn : -turn;
                LinearSection section;
                section.offset = Frame::from_euler(0.0, 0.0, -length, rotation[0], rotation[1], rotation[2]);
                const Frame far = near * section.offset;
                for (const bool retraction : {false, true}) {
                    for (const bool smooth_transition : {false, true}) {
                        SCOPED_TRACE(id + ", start " + std::to_string(p) + ", " + std::to_string(length) + " m and " +
                                     std::to_string(rotation[axis]) + " rad about axis " + std::to_string(axis) +
                                     (retraction ? ", retraction" : ", approach") +
                                     (smooth_transition ? ", smooth" : ", at rest"));
                        section.smooth_transition = smooth_transition;
                        const auto result =
                            retraction
                                ? motion::plan_linear_section<true>(arm, environment, section, starts[p], period)
                                : motion::plan_linear_section<false>(arm, environment, section, starts[p], period);
                        if (!result) {
                            continue;
                        }
                        ++planned;
                        const Departure off =
                            retraction ? departure(arm, *result, near, far) : departure(arm, *result, far, near);
                        EXPECT_LE(off.from_segment, on_line);
                        EXPECT_LE(off.from_proportional_turn, on_line);
                        if (smooth_transition) {
                            ++smooth;
                            const Joints& joining = retraction ? result->velocities.back() : result->velocities.front();
                            handing_on_speed += test::largest_abs(joining) > 1e-3 ? 1 : 0;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(planned, 200u);
    // Keeping to the line lowers the speed handed on where the limits are out of proportion to
    // the way, but most smooth sections still hand one on.
    EXPECT_GT(handing_on_speed, smooth / 2);
}

}  // namespace
}  // namespace orvalt::test::cartesian_line
