// The trajectory check covers runs of samples with one check widened by how far the links can move
// over them. Its bound must hold for every point of every link of every kind of chain, the widened
// check must answer as if the obstacles had grown, and the check as a whole must find exactly what
// a plain check of every sample and every millisecond between them finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/model_registry.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/sampling/rrt_connect.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "../../planner/point_to_point/plan_context.hpp"
#include "../../planner/trajectory_checks.hpp"
#include "gantry.hpp"
#include "planning_scenes.hpp"

namespace orvalt {
namespace {

//! Every catalogue arm, by id.
const std::vector<std::string> catalogue_arms = {
    "abb_gofa_crb15000_10", "abb_irb1200_5_90",   "abb_irb1200_7_70",    "abb_irb1300_10_115",  "abb_irb1300_7_14",
    "abb_irb1600_6_12",     "abb_irb2600_12_185", "abb_irb4600_60_205",  "abb_irb6700_150_320", "abb_yumi_irb14000_arm",
    "fanuc_crx_30ia",       "fanuc_lr_10ia10",    "fanuc_lrmate200id7l", "fanuc_m_20ib25",      "fanuc_m_710ic45m",
    "flexiv_rizon10",       "flexiv_rizon10s",    "flexiv_rizon4",       "flexiv_rizon4s",      "franka_panda",
    "kinova_gen3_7dof",     "kuka_iiwa7",         "kuka_kr6_r700_sixx",  "kuka_kr70_r2100",     "mecademic_meca500",
    "ufactory_xarm7",       "universal_ur10",     "universal_ur10e",     "universal_ur20",      "universal_ur5e",
    "yaskawa_gp12",         "yaskawa_gp180",      "yaskawa_gp180_120",   "yaskawa_gp50",        "yaskawa_hc10",
    "yaskawa_hc20"};

//! A chain of every joint kind: a slide, a fixed offset, two turns about skewed axes, a slide
//! along a tilted axis, carrying a catalogue arm as its child.
std::shared_ptr<robots::CustomRobot> make_mixed_chain() {
    using Type = robots::CustomRobot::JointType;
    auto robot = std::make_shared<robots::CustomRobot>(4, 5);
    robot->joint_types = {Type::Prismatic, Type::Fixed, Type::Revolute, Type::Revolute, Type::Prismatic};
    robot->joint_axes = {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0.6, 0, 0.8}, {0, 0.6, -0.8}};
    robot->map_joints_to_dofs = {0, -1, 1, 2, 3};
    robot->link_translations = {Frame::Identity(), Frame::from_translation(0.0, 0.0, 0.4),
                                Frame::from_translation(0.3, 0.1, 0.0), Frame::from_translation(0.0, 0.5, 0.2),
                                Frame::from_translation(0.2, 0.0, 0.1)};
    robot->min_position = {-1.0, -3.0, -3.0, -0.5};
    robot->max_position = {1.0, 3.0, 3.0, 0.5};
    robot->nominal_max_velocity = {1.0, 1.0, 1.0, 1.0};
    robot->nominal_max_acceleration = {2.0, 2.0, 2.0, 2.0};
    robot->nominal_max_jerk = {5.0, 5.0, 5.0, 5.0};
    robot->set_speed(1.0);
    for (std::size_t i = 0; i < robot->link_obstacles.size(); ++i) {
        robot->link_obstacles[i] = Obstacle(Box(0.2f, 0.1f, 0.3f), Frame::from_translation(0.1, 0.05 * double(i), 0.0));
        robot->link_obstacles[i].robot = robot.get();
    }
    robot->child = std::make_shared<robots::UniversalUR5e>();
    robot->name = "mixed";
    return robot;
}

//! Two turns about parallel axes driven by one degree of freedom, then a third turn: a chain
//! whose degrees of freedom do not each drive one joint, so that the bound cannot follow its
//! order and takes every axis as moving.
std::shared_ptr<robots::CustomRobot> make_coupled_chain() {
    using Type = robots::CustomRobot::JointType;
    auto robot = std::make_shared<robots::CustomRobot>(2, 3);
    robot->joint_types = {Type::Revolute, Type::Revolute, Type::Revolute};
    robot->joint_axes = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    robot->map_joints_to_dofs = {0, 0, 1};
    robot->link_translations = {Frame::Identity(), Frame::from_translation(0.4, 0.0, 0.1),
                                Frame::from_translation(0.3, 0.0, 0.0)};
    test::set_test_limits(*robot);
    for (std::size_t i = 0; i < robot->link_obstacles.size(); ++i) {
        robot->link_obstacles[i] = Obstacle(Box(0.2f, 0.1f, 0.1f), Frame::from_translation(0.1, 0.0, 0.0));
        robot->link_obstacles[i].robot = robot.get();
    }
    robot->name = "coupled";
    return robot;
}

//! Every corner of every link object's local box, drawn in to the sphere about the box's centre
//! that holds the object, and every joint's axis point, in the world, as the robot was last posed:
//! the points the sweep bound speaks of, each with the row of the bound that holds it (the link
//! object, then the axis point). Only a sphere's corners are drawn in: its box reaches beyond it.
std::vector<std::pair<std::size_t, Eigen::Vector3d>> link_points(const Collision& collision, const RobotArm& arm) {
    std::vector<std::pair<std::size_t, Eigen::Vector3d>> points;
    const auto& links = collision.world->robot_links.at(detail::RobotRecords::identity(arm)).links;
    for (std::size_t l = 0; l < links.size(); ++l) {
        const auto& geometry = *links[l].object.collisionGeometry();
        const auto& box = geometry.aabb_local;
        for (int corner = 0; corner < 8; ++corner) {
            const coal::Vec3s local((corner & 1) ? box.max_[0] : box.min_[0], (corner & 2) ? box.max_[1] : box.min_[1],
                                    (corner & 4) ? box.max_[2] : box.min_[2]);
            const coal::Vec3s out = local - geometry.aabb_center;
            const double reach = out.norm();
            const coal::Vec3s held = reach > geometry.aabb_radius
                                         ? coal::Vec3s(geometry.aabb_center + out * (geometry.aabb_radius / reach))
                                         : local;
            points.emplace_back(l, links[l].object.getTransform().transform(held));
        }
    }
    for (std::size_t j = 0; j < arm.chain_joints(); ++j) {
        points.emplace_back(links.size() + j, arm.joint_drive(j).axis_point);
    }
    return points;
}

TEST(SweptClearance, TheBoundHoldsForEveryLinkPointOfEveryChain) {
    struct Case {
        std::string name;
        std::shared_ptr<RobotArm> arm;
    };
    std::vector<Case> cases;
    for (const auto& id : catalogue_arms) {
        const auto factory = robots::find_arm_model(id);
        ASSERT_NE(factory, nullptr) << id;
        cases.push_back({id, factory()});
    }
    auto tooled = std::make_shared<robots::UniversalUR10e>();
    tooled->set_end_effector(Obstacle(Box(0.1f, 0.1f, 0.3f), Frame::from_translation(0.0, 0.0, 0.15)));
    tooled->set_item(Obstacle(Sphere(0.1f), Frame::from_translation(0.0, 0.0, 0.4)));
    cases.push_back({"tooled ur10e", tooled});
    cases.push_back({"gantry", test::make_gantry()});
    cases.push_back({"mixed chain with an arm", make_mixed_chain()});
    cases.push_back({"coupled chain", make_coupled_chain()});

    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& c : cases) {
        auto environment = std::make_shared<Environment>(c.arm);
        auto& collision = *environment->collision;
        const auto low = c.arm->get_min_position();
        const auto high = c.arm->get_max_position();
        const std::size_t dofs = low.size();
        std::size_t bounded = 0;
        for (int draw = 0; draw < 30; ++draw) {
            std::vector<double> q(dofs), extent(dofs);
            for (std::size_t d = 0; d < dofs; ++d) {
                q[d] = std::max(low[d], -3.0) + (std::min(high[d], 3.0) - std::max(low[d], -3.0)) * unit(random);
                // Every fourth draw moves far enough that the bound's second-order terms count.
                extent[d] = (draw % 3 == 0 ? 0.01 : draw % 4 == 3 ? 0.15 : 0.06) * unit(random);
            }
            if (draw % 3 == 1) {
                // One joint alone: the bound is then nearly reached by the farthest point.
                const auto moving = static_cast<std::size_t>(draw / 3) % dofs;
                for (std::size_t d = 0; d < dofs; ++d) {
                    extent[d] = d == moving ? 0.06 : 0.0;
                }
            }
            collision.update_joint_position(c.arm, q);
            Collision::LinkSpeeds speeds;
            ASSERT_TRUE(collision.link_speeds(c.arm, speeds)) << c.name;
            // Only the coupled chain falls back to the bound that takes every axis as moving.
            EXPECT_EQ(speeds.chain_dofs.empty(), c.name == "coupled chain") << c.name;
            std::vector<double> bound;
            if (!Collision::sweep_widening(speeds, extent, bound)) {
                continue;
            }
            ++bounded;
            const auto before = link_points(collision, *c.arm);
            for (int moved = 0; moved < 12; ++moved) {
                // Corners of the box of joint positions first: the bound's worst case lies there.
                std::vector<double> p(dofs);
                for (std::size_t d = 0; d < dofs; ++d) {
                    const double s = moved < 6 ? (unit(random) < 0.5 ? -1.0 : 1.0) : 2.0 * unit(random) - 1.0;
                    p[d] = q[d] + s * extent[d];
                }
                collision.update_joint_position(c.arm, p);
                const auto after = link_points(collision, *c.arm);
                ASSERT_EQ(after.size(), before.size());
                for (std::size_t k = 0; k < after.size(); ++k) {
                    const auto row = before[k].first;
                    ASSERT_LT(row, bound.size());
                    ASSERT_LE((after[k].second - before[k].second).norm(), bound[row] * (1.0 + 1e-9) + 1e-12)
                        << c.name << ", point " << k << " of row " << row << ", draw " << draw;
                }
            }
        }
        EXPECT_GT(bounded, 10u) << c.name;
    }
}

TEST(SweptClearance, LinkSpeedsFilledInByHandWithAChainBeyondThemHaveNoBound) {
    auto gantry = test::make_gantry();
    auto environment = std::make_shared<Environment>(gantry);
    auto& collision = *environment->collision;
    collision.update_joint_position(gantry, {0.0, 0.5});
    Collision::LinkSpeeds speeds;
    ASSERT_TRUE(collision.link_speeds(gantry, speeds));
    const std::vector<double> extent(speeds.dofs, 0.01);
    std::vector<double> bound;
    ASSERT_TRUE(Collision::sweep_widening(speeds, extent, bound));

    auto beyond_dofs = speeds;
    beyond_dofs.chain_dofs.back() = speeds.dofs;
    EXPECT_FALSE(Collision::sweep_widening(beyond_dofs, extent, bound));
    auto beyond_chain = speeds;
    beyond_chain.movers.back() = speeds.chain_dofs.size() + 1;
    EXPECT_FALSE(Collision::sweep_widening(beyond_chain, extent, bound));
}

TEST(SweptClearance, RobotsWhoseChainTheBoundCannotFollowAreRefused) {
    // Two arms on one base, a degree of freedom that drives no joint, and a turn about an axis
    // that is no unit vector, which distorts its links rather than turning them.
    auto yumi = robots::find_dual_arm_model("abb_yumi_irb14000")();
    auto environment = std::make_shared<Environment>(yumi);
    Collision::LinkSpeeds speeds;
    EXPECT_FALSE(environment->collision->link_speeds(yumi, speeds));

    auto idle = test::make_gantry();
    idle->map_joints_to_dofs = {0, 0};
    auto idle_environment = std::make_shared<Environment>(idle);
    idle_environment->collision->update_joint_position(idle, {0.0, 0.0});
    EXPECT_FALSE(idle_environment->collision->link_speeds(idle, speeds));

    auto skewed = make_mixed_chain();
    skewed->joint_axes[2] = {0.0, 0.0, 2.0};
    auto skewed_environment = std::make_shared<Environment>(skewed);
    skewed_environment->collision->update_joint_position(skewed, skewed->get_position());
    EXPECT_FALSE(skewed_environment->collision->link_speeds(skewed, speeds));
    skewed->joint_axes[2] = {0.0, 0.0, 1.0};
    EXPECT_TRUE(skewed_environment->collision->link_speeds(skewed, speeds));
}

TEST(SweptClearance, TheWidenedCheckAnswersAsIfTheObstaclesHadGrown) {
    // A sphere grown by w on every side is the sphere of radius r + w.
    const std::vector<double> q = {0.0, -1.2, 1.5, -1.9, -1.57, 0.0};
    std::size_t hits = 0, misses = 0;
    for (const double x : {0.5, 0.8, 1.1}) {
        for (const double w : {0.0, 0.02, 0.1, 0.3}) {
            const auto in = [&](double radius) {
                auto arm = std::make_shared<robots::UniversalUR10e>();
                auto environment = std::make_shared<Environment>(arm);
                environment->add_obstacle("ball", Sphere(float(radius)), Frame::from_translation(x, 0.3, 0.6));
                environment->collision->update_joint_position(arm, q);
                return std::make_pair(arm, environment);
            };
            const auto [arm, environment] = in(0.1);
            const auto objects =
                environment->collision->world->robot_links.at(detail::RobotRecords::identity(*arm)).links.size();
            const bool widened = environment->collision->check_state_widened(arm, std::vector<double>(objects, w));
            const auto [grown_arm, grown] = in(0.1 + w);
            EXPECT_EQ(widened, grown->collision->check_state(grown_arm)) << "x " << x << ", widening " << w;
            (widened ? hits : misses) += 1;
        }
    }
    EXPECT_GT(hits, 0u);
    EXPECT_GT(misses, 0u);
}

TEST(SweptClearance, EachLinkIsWidenedByItsOwnBound) {
    // The gantry's carriage (link 1) runs along y = 0, its tool ball (link 2, radius 0.05) stands at
    // y = 0.5, 0.35 from a ball at y = 1 and the carriage 0.9 from it.
    auto gantry = test::make_gantry(0.05f);
    auto environment = std::make_shared<Environment>(gantry);
    environment->add_obstacle("ball", Sphere(0.1f), Frame::from_translation(0.0, 1.0, 0.0));
    auto& collision = *environment->collision;
    collision.update_joint_position(gantry, {0.0, 0.5});
    const auto& links = collision.world->robot_links.at(detail::RobotRecords::identity(*gantry)).links;
    const auto widened = [&](std::size_t link_index, double w) {
        std::vector<double> widening(links.size(), 0.0);
        for (std::size_t l = 0; l < links.size(); ++l) {
            widening[l] = links[l].link_index == link_index ? w : 0.0;
        }
        return collision.check_state_widened(gantry, widening);
    };
    EXPECT_FALSE(widened(2, 0.34));
    EXPECT_TRUE(widened(2, 0.36));
    EXPECT_FALSE(widened(1, 0.8));
    EXPECT_TRUE(widened(1, 0.95));
    EXPECT_THROW(collision.check_state_widened(gantry, {}), OrvaltError);
}

TEST(SweptClearance, EveryKindOfObstacleIsWidened) {
    // The gantry's ball (radius 0.05) at x = 0.5, each obstacle's near face at x = 1: 0.45 apart.
    Convex cube;
    for (int i = 0; i < 8; ++i) {
        cube.vertices.push_back({(i & 1) ? 0.1 : -0.1, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0});
    }
    cube.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    DepthMap view(std::vector<std::vector<double>>(10, std::vector<double>(10, 1.0)), 2.0f, 2.0f);
    view.max_depth = 3.0f;
    struct Case {
        const char* name;
        Obstacle obstacle;
    };
    const Frame beyond = Frame::from_translation(1.1, 0.0, 0.0);
    const std::vector<Case> cases = {
        {"box", Obstacle("o", Box(0.2f, 2.0f, 2.0f), beyond)},
        {"capsule", Obstacle("o", Capsule(0.1f, 2.0f), beyond)},
        {"cylinder", Obstacle("o", Cylinder(0.1f, 2.0f), beyond)},
        {"convex", Obstacle("o", cube, beyond)},
        // Seen along its +z, turned onto +x: its surface, at depth 1, faces the ball.
        {"depth map", Obstacle("o", view, Frame::Ry(M_PI / 2.0))},
    };
    for (const auto& c : cases) {
        auto gantry = test::make_gantry(0.05f);
        auto environment = std::make_shared<Environment>(gantry);
        environment->add_obstacle(std::make_shared<Obstacle>(c.obstacle));
        auto& collision = *environment->collision;
        ASSERT_FALSE(environment->check_collision(gantry, {0.5, 0.0})) << c.name;
        ASSERT_TRUE(environment->check_collision(gantry, {0.96, 0.0})) << c.name;
        collision.update_joint_position(gantry, {0.5, 0.0});
        const auto objects = collision.world->robot_links.at(detail::RobotRecords::identity(*gantry)).links.size();
        EXPECT_FALSE(collision.check_state_widened(gantry, std::vector<double>(objects, 0.44))) << c.name;
        EXPECT_TRUE(collision.check_state_widened(gantry, std::vector<double>(objects, 0.46))) << c.name;
    }
}

//! The plain check the covered one must equal: every sample, and every millisecond of the line
//! from it to the next.
bool collides_every_millisecond(Collision& collision, const std::shared_ptr<Robot>& robot,
                                const Trajectory& trajectory) {
    const auto& t = trajectory.times;
    const auto& p = trajectory.positions;
    std::vector<double> q(trajectory.degrees_of_freedom);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const std::size_t next = std::min(i + 1, p.size() - 1);
        const auto steps =
            i + 1 < p.size()
                ? static_cast<std::size_t>(std::ceil((t[next] - t[i]) / detail::verification_time_step - 1e-9))
                : 1;
        for (std::size_t k = 0; k < std::max<std::size_t>(steps, 1); ++k) {
            const double s = double(k) / double(std::max<std::size_t>(steps, 1));
            for (std::size_t d = 0; d < q.size(); ++d) {
                q[d] = p[i][d] + s * (p[next][d] - p[i][d]);
            }
            collision.update_joint_position(robot, q);
            if (collision.check_state(robot)) {
                return true;
            }
        }
    }
    return false;
}

//! A path from `from` to `to` and `back` a fraction of the way, along a wave across the straight
//! line, sampled every `period` seconds over `duration`.
Trajectory wavy_move(const std::vector<double>& from, const std::vector<double>& to, double reach, double wave,
                     double duration, double period) {
    const std::size_t dofs = from.size();
    const auto samples = static_cast<std::size_t>(std::ceil(duration / period)) + 1;
    Trajectory trajectory(dofs);
    for (std::size_t i = 0; i < samples; ++i) {
        const double time = std::min(double(i) * period, duration);
        const double s = reach * std::sin(0.5 * M_PI * time / duration);
        std::vector<double> q(dofs);
        for (std::size_t d = 0; d < dofs; ++d) {
            q[d] = from[d] + s * (to[d] - from[d]) + wave * std::sin(7.0 * time / duration + double(d));
        }
        trajectory.times.push_back(time);
        trajectory.positions.push_back(q);
        trajectory.velocities.emplace_back(dofs, 0.0);
        trajectory.accelerations.emplace_back(dofs, 0.0);
    }
    trajectory.duration = duration;
    return trajectory;
}

TEST(SweptClearance, CoveredChecksFindExactlyWhatThePlainCheckFinds) {
    struct Case {
        test::PlanningScene scene;
        std::size_t pairs;
    };
    std::vector<Case> cases;
    cases.push_back({test::make_pillar_scene(), 6});
    cases.push_back({test::make_shelf_scene(), 4});
    cases.push_back({test::make_dense_clutter_scene(), 8});
    std::size_t colliding = 0, free = 0;
    for (auto& c : cases) {
        auto& collision = *c.scene.environment->collision;
        for (const auto& pair : c.scene.pairs(c.pairs)) {
            // Moves that stop short of, graze and run through what stands in the way; control
            // periods of a robot and of the search's coarser grid.
            for (const double reach : {0.15, 0.3, 0.45, 0.6, 1.0}) {
                for (const double wave : {0.0, 0.05}) {
                    for (const double period : {0.002, 0.01}) {
                        const auto move = wavy_move(pair.start, pair.goal, reach, wave, 1.5, period);
                        const bool plain = collides_every_millisecond(collision, c.scene.arm, move);
                        EXPECT_EQ(detail::collides_along(collision, c.scene.arm, move), plain)
                            << c.scene.name << ", reach " << reach << ", wave " << wave << ", period " << period;
                        (plain ? colliding : free) += 1;
                    }
                }
            }
        }
    }
    EXPECT_GT(colliding, 20u);
    EXPECT_GT(free, 20u);
}

//! A straight joint move from `from` to a fraction `reach` of the way to `to` at constant speed.
mirvek::Trajectory straight_profile(const std::vector<double>& from, const std::vector<double>& to, double reach,
                                    double duration) {
    mirvek::Trajectory trajectory(from.size(), 0);
    trajectory.duration = duration;
    trajectory.cumulative_times[0] = duration;
    for (std::size_t d = 0; d < from.size(); ++d) {
        auto& profile = trajectory.profiles[0][d];
        const double end = from[d] + reach * (to[d] - from[d]);
        profile.t = {duration, 0, 0, 0, 0, 0, 0};
        profile.t_sum.fill(duration);
        profile.j.fill(0.0);
        profile.a.fill(0.0);
        profile.v.fill((end - from[d]) / duration);
        profile.p.fill(end);
        profile.p[0] = from[d];
    }
    return trajectory;
}

//! Poses the arm at every sample of a trajectory check of the profile (evenly from 0 to its
//! duration, at most the world's time step apart) and calls at(time) there, until it answers true.
void at_each_sample(Collision& collision, const std::shared_ptr<RobotArm>& arm, const mirvek::Trajectory& profile,
                    const std::function<bool(double)>& at) {
    const auto count = static_cast<std::size_t>(std::ceil(profile.duration / collision.time_step)) + 1;
    const std::size_t dofs = profile.degrees_of_freedom;
    std::vector<double> q(dofs), v(dofs), a(dofs);
    for (std::size_t k = 0; k < count; ++k) {
        const double time = double(k) * profile.duration / double(count - 1);
        profile.at_time(time, q, v, a);
        collision.update_joint_position(arm, q);
        if (at(time)) {
            return;
        }
    }
}

TEST(SweptClearance, TheSearchsChecksFindTheFirstHitEveryPlainSampleCheckFinds) {
    for (auto scene : {test::make_pillar_scene(), test::make_dense_clutter_scene()}) {
        auto& collision = *scene.environment->collision;
        std::size_t colliding = 0, free = 0;
        for (const auto& pair : scene.pairs(8)) {
            for (const double reach : {0.03, 0.1, 0.2, 0.35, 0.5, 0.65, 1.0}) {
                const auto profile = straight_profile(pair.start, pair.goal, reach, 1.3);
                // Every sample from the start until the first hit.
                double first_hit = -1.0;
                at_each_sample(collision, scene.arm, profile, [&](double time) {
                    first_hit = collision.check_state(scene.arm) ? time / 1.3 : -1.0;
                    return first_hit >= 0.0;
                });
                collision.recent_collision_count = 0;
                const bool hit = collision.check_trajectory(scene.arm, profile, {});
                ASSERT_EQ(hit, first_hit >= 0.0) << scene.name << ", reach " << reach;
                if (hit) {
                    EXPECT_DOUBLE_EQ(collision.recent_collision_fractions[0], first_hit) << scene.name;
                }
                (hit ? colliding : free) += 1;
            }
        }
        EXPECT_GT(colliding, 3u) << scene.name;
        EXPECT_GT(free, 3u) << scene.name;
    }
}

TEST(SweptClearance, TheDeepestPenetrationAlongATrajectoryIsFoundAsByEverySample) {
    for (auto scene : {test::make_pillar_scene(), test::make_dense_clutter_scene()}) {
        auto& collision = *scene.environment->collision;
        collision.enable_distance(true);
        std::size_t colliding = 0;
        for (const auto& pair : scene.pairs(6)) {
            for (const double reach : {0.03, 0.2, 0.5, 1.0}) {
                const auto profile = straight_profile(pair.start, pair.goal, reach, 1.3);
                float plain = 1.0f;
                bool plain_collides = false;
                at_each_sample(collision, scene.arm, profile, [&](double) {
                    plain_collides = collision.check<true>(scene.arm, plain) || plain_collides;
                    return false;
                });
                float swept = 1.0f;
                EXPECT_EQ(collision.check<true>(scene.arm, profile, swept, {}), plain_collides) << scene.name;
                EXPECT_NEAR(swept, plain, 1e-5) << scene.name << ", reach " << reach;
                colliding += plain_collides ? 1 : 0;
            }
        }
        EXPECT_GT(colliding, 3u) << scene.name;
        collision.enable_distance(false);
    }
}

TEST(SweptClearance, TreeSearchEdgesAreFreeExactlyWhenEveryPointIs) {
    auto scene = test::make_dense_clutter_scene();
    sampling_based::CollisionAdapter adapter {scene.environment->collision, scene.arm};
    sampling_based::RRTConnect search(adapter, 3);
    auto& collision = *scene.environment->collision;
    std::size_t free = 0, blocked = 0;
    for (const auto& pair : scene.pairs(10)) {
        for (const double reach : {0.05, 0.1, 0.2, 0.4, 1.0}) {
            std::vector<double> to(pair.start.size());
            double largest = 0.0;
            for (std::size_t d = 0; d < to.size(); ++d) {
                to[d] = pair.start[d] + reach * (pair.goal[d] - pair.start[d]);
                largest = std::max(largest, std::abs(to[d] - pair.start[d]));
            }
            // The end, then every point at the resolution between.
            const auto n = static_cast<std::size_t>(std::ceil(largest / search.resolution));
            bool plain = true;
            std::vector<double> q(to.size());
            for (std::size_t i = 1; i <= n && plain; ++i) {
                for (std::size_t d = 0; d < q.size(); ++d) {
                    q[d] = pair.start[d] + (to[d] - pair.start[d]) * (double(i) / double(n));
                }
                collision.update_joint_position(scene.arm, q);
                plain = !collision.check_state(scene.arm);
            }
            EXPECT_EQ(search.is_valid(pair.start, to), plain) << "reach " << reach;
            (plain ? free : blocked) += 1;
        }
    }
    EXPECT_GT(free, 5u);
    EXPECT_GT(blocked, 5u);
}

TEST(SweptClearance, ASlidingRobotIsCoveredAlike) {
    auto gantry = test::make_gantry(0.05f);
    auto environment = std::make_shared<Environment>(gantry);
    environment->add_obstacle("post", Box(0.2f, 0.2f, 1.0f), Frame::from_translation(1.0, 1.0, 0.0));
    auto& collision = *environment->collision;
    std::size_t colliding = 0;
    // Passes along the post at offsets that clear it, graze it and hit it (the carriage of the
    // first axis runs at y = 0, clear of the post).
    for (const double y : {1.3, 1.16, 1.151, 1.149, 1.1, 1.0}) {
        const auto move = wavy_move({-1.0, y}, {3.0, y}, 1.0, 0.0, 2.0, 0.004);
        const bool plain = collides_every_millisecond(collision, gantry, move);
        EXPECT_EQ(detail::collides_along(collision, gantry, move), plain) << "offset " << y;
        colliding += plain ? 1 : 0;
    }
    EXPECT_EQ(colliding, 3u);
}

}  // namespace
}  // namespace orvalt
