// Linear approaches of the catalogue's seven-axis arms: followed from the goal's joint position,
// they end exactly there, on the line and within every limit, wherever a straight approach out of
// that joint position exists; where none does, they are refused with what walking the line from
// its far end meets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace orvalt
