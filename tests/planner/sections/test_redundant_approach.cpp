// Linear approaches of the catalogue's seven-axis arms: followed from the goal's joint position,
// they end exactly there, on the line and within every limit, wherever a straight approach out of
// that joint position exists; where none does, they are refused with what walking the line from
// its far end meets. Smooth sections of these arms hand on, at their far end, a state that brakes
// to rest without a collision.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/model_registry.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "sample_limits.hpp"
#include "section_checks.hpp"

namespace orvalt {
namespace {

using Joints = std::vector<double>;

//! The control period of the seven-axis arms' controllers, about.
constexpr double period = 0.004;
//! A few centimetres back along the tool's own z axis.
const Frame three_back = Frame::from_translation(0.0, 0.0, -0.03);

//! Whether the tool can be walked from the goal along the offset's line in 0.5 mm steps, each
//! solved near the step before without a restart and moving no joint by more than 5 mrad: the
//! straight approach out of the goal's joint position exists, and is far from every limit.
bool walks_out_of(const std::shared_ptr<RobotArm>& arm, const Joints& goal, const Frame& offset) {
    const Frame goal_tcp = arm->calculate_tcp(goal);
    const Eigen::Vector3d step = offset.translation();
    const int steps = static_cast<int>(std::ceil(step.norm() / 5e-4));
    Joints previous = goal;
    for (int k = 1; k <= steps; ++k) {
        const Eigen::Vector3d along = step * (static_cast<double>(k) / steps);
        const auto solved =
            arm->_inverse_kinematics(goal_tcp * Frame::from_translation(along.x(), along.y(), along.z()), previous);
        if (!solved.best || solved.random_restart) {
            return false;
        }
        for (std::size_t j = 0; j < goal.size(); ++j) {
            if (std::abs(solved.best->joint_position[j] - previous[j]) > 5e-3) {
                return false;
            }
        }
        previous = solved.best->joint_position;
    }
    return true;
}

//! Free joint positions drawn within 80 % of the limits, seeded, that a straight approach leaves.
std::vector<Joints> approachable_goals(const std::shared_ptr<RobotArm>& arm, const std::shared_ptr<Environment>& env,
                                       std::size_t count) {
    std::mt19937 random(5);
    const Joints lower = arm->get_min_position();
    const Joints upper = arm->get_max_position();
    std::vector<Joints> goals;
    for (int draw = 0; draw < 40 && goals.size() < count; ++draw) {
        Joints q(lower.size());
        for (std::size_t j = 0; j < q.size(); ++j) {
            q[j] = std::uniform_real_distribution<double>(0.8 * std::max(lower[j], -2.8),
                                                          0.8 * std::min(upper[j], 2.8))(random);
        }
        if (!env->check_collision(arm, q) && walks_out_of(arm, q, three_back)) {
            goals.push_back(q);
        }
    }
    return goals;
}

TEST(SevenAxisApproaches, EndExactlyAtTheGoalsJointsOnTheLineWithinTheLimits) {
    std::size_t arms = 0;
    std::size_t smooth_sections = 0;
    std::size_t handing_on_speed = 0;
    for (const std::string& id : robots::arm_model_ids()) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        if (arm->get_degrees_of_freedom() != 7) {
            continue;
        }
        ++arms;
        const auto environment = std::make_shared<Environment>(arm);
        const std::vector<Joints> goals = approachable_goals(arm, environment, 3);
        ASSERT_EQ(goals.size(), 3u) << id;
        for (std::size_t g = 0; g < goals.size(); ++g) {
            const Joints& goal = goals[g];
            const Frame goal_tcp = arm->calculate_tcp(goal);
            for (const bool smooth : {false, true}) {
                SCOPED_TRACE(id + ", goal " + std::to_string(g) + (smooth ? ", smooth" : ", at rest"));
                LinearSection section;
                section.offset = three_back;
                section.smooth_transition = smooth;
                const auto result = motion::plan_linear_section<false>(arm, environment, section, goal, period);
                ASSERT_TRUE(result.has_value()) << result.error().description;
                const Trajectory& t = *result;
                ASSERT_GT(t.positions.size(), 2u);
                for (std::size_t j = 0; j < goal.size(); ++j) {
                    EXPECT_NEAR(t.positions.back()[j], goal[j], 1e-9) << "joint " << j;
                }
                EXPECT_LT(test::largest_distance_from_line(arm, t, goal_tcp, goal_tcp * three_back), 1e-9);
                EXPECT_LT(arm->calculate_tcp(t.positions.front()).translational_distance(goal_tcp * three_back), 1e-9);
                const auto limits = testing::measure_sample_limits(t, *arm);
                EXPECT_TRUE(limits.keeps_limits()) << limits.first_breach;
                EXPECT_LT(test::largest_abs(t.velocities.back()), 1e-9);

                // The retraction out of the goal, run backwards: the same joint positions, and the
                // speed a smooth retraction leaves with is the one the approach hands the motion before it.
                const auto mirror = motion::plan_linear_section<true>(arm, environment, section, goal, period);
                ASSERT_TRUE(mirror.has_value()) << mirror.error().description;
                ASSERT_EQ(mirror->positions.size(), t.positions.size());
                const std::size_t last = t.positions.size() - 1;
                for (std::size_t i = 0; i <= last; ++i) {
                    for (std::size_t j = 0; j < goal.size(); ++j) {
                        ASSERT_NEAR(t.positions[i][j], mirror->positions[last - i][j], 1e-7) << "sample " << i;
                        ASSERT_NEAR(t.velocities[i][j], -mirror->velocities[last - i][j], 1e-6) << "sample " << i;
                    }
                }
                if (smooth) {
                    ++smooth_sections;
                    handing_on_speed += test::largest_abs(t.velocities.front()) > 1e-3 ? 1 : 0;
                } else {
                    EXPECT_LT(test::largest_abs(t.velocities.front()), 1e-9);
                }
            }
        }
    }
    // The Panda, iiwa7, Gen3, xArm 7, the four Rizons and the YuMi's arm.
    EXPECT_EQ(arms, 9u);
    // Where the speed at the far end would take a joint over its limits, a smooth section comes to
    // rest there, retraction and approach alike; most of these hand a speed on.
    EXPECT_GT(handing_on_speed, smooth_sections * 2 / 3);
}

//! An approach whose line cannot leave the goal's joint position within the limits, though the
//! far end can be reached otherwise.
struct Impossible {
    const char* name;
    std::shared_ptr<RobotArm> arm;
    Joints goal;
    Frame offset;
    std::string message;
};

TEST(SevenAxisApproaches, ApproachesThatCannotLeaveTheGoalAreRefused) {
    // The UR5e's base may turn only forward from the goal, so the goal's branch cannot move the tool
    // sideways; the shoulder's other branch reaches the far end and is walked to the goal's pose.
    auto ur = std::make_shared<robots::UniversalUR5e>();
    ur->min_position[0] = 0.29;
    ur->max_position[0] = 4.0;
    // The Panda's elbow straightens to its limit 22 mm back from this goal: it can approach from
    // 2 cm but not from 4, while another configuration reaches the 4 cm far end.
    const Joints stretched {-2.175, -1.147, 1.463, -0.420, 1.758, 2.145, 0.275};
    const std::vector<Impossible> cases {
        {"UR5e, base at its limit", ur, test::ur_near, Frame::from_translation(-0.05, 0.0, 0.0),
         "The linear approach cannot end at the given goal joint position."},
        {"Panda, elbow straight", std::make_shared<robots::FrankaPanda>(), stretched,
         Frame::from_translation(0.0, 0.0, -0.04), "Could not find an inverse kinematics for the Cartesian motion."},
    };
    for (const Impossible& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = std::make_shared<Environment>(c.arm);
        ASSERT_FALSE(walks_out_of(c.arm, c.goal, c.offset));
        ASSERT_TRUE(c.arm->inverse_kinematics(c.arm->calculate_tcp(c.goal) * c.offset, c.goal).has_value());
        for (const bool smooth : {false, true}) {
            LinearSection section;
            section.offset = c.offset;
            section.smooth_transition = smooth;
            const auto refused = motion::plan_linear_section<false>(c.arm, environment, section, c.goal, period);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error(), PlanningError::InverseKinematics);
            EXPECT_EQ(refused.error().description, c.message);
        }
    }

    auto panda = std::make_shared<robots::FrankaPanda>();
    const auto environment = std::make_shared<Environment>(panda);
    LinearSection shorter;
    shorter.offset = Frame::from_translation(0.0, 0.0, -0.02);
    const auto planned = motion::plan_linear_section<false>(panda, environment, shorter, stretched, period);
    ASSERT_TRUE(planned.has_value()) << planned.error().description;
    for (std::size_t j = 0; j < stretched.size(); ++j) {
        EXPECT_NEAR(planned->positions.back()[j], stretched[j], 1e-9);
    }
}

//! A smooth retraction out of `start`, `back` metres back along the tool's z axis, beside a small
//! sphere.
struct BrakingScene {
    const char* name;
    std::string model;
    Joints start;
    double back;
    Eigen::Vector3d sphere;
    float radius;
};

//! The state a section hands the rest of its motion at its far end, in the direction that motion
//! runs: a retraction's last sample, an approach's first one reversed.
Waypoint handed_on(const Trajectory& section, bool retraction) {
    if (retraction) {
        return Waypoint(section.positions.back(), section.velocities.back(), section.accelerations.back());
    }
    Waypoint state(section.positions.front(), section.velocities.front(), section.accelerations.front());
    for (std::size_t j = 0; j < state.velocity.size(); ++j) {
        state.velocity[j] = -state.velocity[j];
        state.acceleration[j] = -state.acceleration[j];
    }
    return state;
}

TEST(SevenAxisSmoothSections, HandOnAStateThatBrakesFreeWhereTheirFollowingArrives) {
    // Found by a seeded search over free starts and spheres. Followed from the start, the line
    // reaches the far end's pose in a configuration far from the far end's own solution (0.73 rad
    // in one joint on the YuMi's arm, 1.17 rad on the Panda). Each sphere lies where the arm,
    // handing on the speed of the section planned without it, brakes into it from there: that
    // braking meets a sphere of 4 mm (YuMi) or 3 mm (Panda) radius about that centre, while the
    // section's own samples stay 8 or 43 mm from it, and braking at the same Cartesian speed from
    // the far end's own solution 77 or 35 mm. The approach to the start runs the same line the
    // other way and hands the motion before it the same state, reversed.
    const std::vector<BrakingScene> scenes {
        {"YuMi arm",
         "abb_yumi_irb14000_arm",
         {-0.1436, 0.0662, -0.7932, -1.4297, -2.0133, -0.0788, -1.6731},
         0.0435,
         {0.0457, 0.1393, 0.2903},
         0.006f},
        {"Panda",
         "franka_panda",
         {-1.8849, 0.0017, 1.5040, -0.9173, -1.4190, 1.5745, 1.6720},
         0.0951,
         {0.4130, 0.0477, 0.9045},
         0.019f},
    };
    for (const BrakingScene& c : scenes) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(c.model)();
        const auto environment = std::make_shared<Environment>(arm);
        ASSERT_FALSE(environment->check_collision(arm, c.start));
        LinearSection section;
        section.offset = Frame::from_translation(0.0, 0.0, -c.back);
        section.smooth_transition = true;

        const auto unhindered = motion::plan_linear_section<true>(arm, environment, section, c.start, period);
        ASSERT_TRUE(unhindered.has_value()) << unhindered.error().description;
        const auto own = arm->inverse_kinematics(arm->calculate_tcp(c.start) * section.offset, c.start);
        ASSERT_TRUE(own.has_value());
        EXPECT_GT(test::largest_abs(test::difference(*own, unhindered->positions.back())), 0.5);

        environment->add_obstacle(Sphere(c.radius), Frame::from_translation(c.sphere.x(), c.sphere.y(), c.sphere.z()));
        ASSERT_FALSE(motion::is_stop_trajectory_collision_free(arm, environment, handed_on(*unhindered, true), period))
            << "the sphere is not in the way of the unhindered section's braking";

        for (const bool retraction : {true, false}) {
            SCOPED_TRACE(retraction ? "retraction" : "approach to the start");
            const auto planned = retraction
                                     ? motion::plan_linear_section<true>(arm, environment, section, c.start, period)
                                     : motion::plan_linear_section<false>(arm, environment, section, c.start, period);
            ASSERT_TRUE(planned.has_value()) << planned.error().description;
            for (const Joints& q : planned->positions) {
                ASSERT_FALSE(environment->check_collision(arm, q));
            }
            const Waypoint joining = handed_on(*planned, retraction);
            if (test::largest_abs(joining.velocity) > 0.0) {
                EXPECT_TRUE(motion::is_stop_trajectory_collision_free(arm, environment, joining, period))
                    << "braking from the state handed on at " << test::largest_abs(joining.velocity) << " rad/s";
            }
        }
    }
}

}  // namespace
}  // namespace orvalt
