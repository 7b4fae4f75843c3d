#pragma once

// Seeded point-to-point planning problems for a UR10e standing on a table, shared by the planner's
// property tests and its benchmark (which includes this file by relative path):
//   - free:   a straight swing above the table, nothing in the way;
//   - pillar: a pillar stands between start and goal, so the direct profile collides;
//   - shelf:  the goal reaches into a shelf compartment from a start outside of it;
//   - clutter: 50 seeded spheres of 7.5 to 15 cm radius around the arm, random start/goal pairs
//     whose straight joint-space move collides.
// Each scene but clutter yields any number of start/goal pairs jittered around its nominal pair by a seeded
// generator; pairs whose start or goal collides are skipped, so every pair is a valid request.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/input_parameter.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt::test {

struct PlanningPair {
    std::vector<double> start;
    std::vector<double> goal;
};

struct PlanningScene {
    std::string name;
    std::shared_ptr<RobotArm> arm;
    std::shared_ptr<Environment> environment;
    std::vector<double> start;
    std::vector<double> goal;
    //! Half-widths, in radians, of the uniform jitter added to every joint of start and goal.
    double start_jitter {0.1};
    double goal_jitter {0.1};
    //! Whether pairs are drawn uniformly within `random_low`..`random_high` and kept only when
    //! both ends are free and the straight joint-space move between them collides.
    bool random_pairs {false};
    std::vector<double> random_low;
    std::vector<double> random_high;

    //! A request to the trajectory generator for the arm, at rest from `from` through the positions
    //! to `to`, within the arm's velocity, acceleration and jerk limits.
    mirvek::InputParameter input_through(const std::vector<double>& from,
                                         const std::vector<std::vector<double>>& positions,
                                         const std::vector<double>& to) const {
        mirvek::InputParameter input(arm->get_degrees_of_freedom());
        input.current_position = from;
        input.target_position = to;
        input.intermediate_positions = positions;
        input.max_velocity = arm->get_max_velocity();
        input.max_acceleration = arm->get_max_acceleration();
        input.max_jerk = arm->get_max_jerk();
        return input;
    }

    //! Whether the straight joint-space move from a to b collides, checked every 0.02 rad of the
    //! joint that moves most.
    bool straight_move_collides(const std::vector<double>& a, const std::vector<double>& b) const {
        double largest = 0.0;
        for (std::size_t d = 0; d < a.size(); ++d) {
            largest = std::max(largest, std::abs(b[d] - a[d]));
        }
        const auto steps = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(largest / 0.02)));
        std::vector<double> q(a.size());
        for (std::size_t k = 1; k < steps; ++k) {
            const double s = static_cast<double>(k) / static_cast<double>(steps);
            for (std::size_t d = 0; d < a.size(); ++d) {
                q[d] = a[d] + s * (b[d] - a[d]);
            }
            if (environment->check_collision(arm, q)) {
                return true;
            }
        }
        return false;
    }

    //! The first `count` jittered pairs that are free of collisions, drawn with the seeds 0, 1, ...
    //! Every pair is within the position limits. Throws when the scene yields too few.
    std::vector<PlanningPair> pairs(std::size_t count) const {
        const auto min = arm->get_min_position();
        const auto max = arm->get_max_position();
        const auto jittered = [&](std::vector<double> q, double width, std::mt19937& random) {
            std::uniform_real_distribution<double> jitter(-width, width);
            for (std::size_t d = 0; d < q.size(); ++d) {
                q[d] = std::clamp(q[d] + jitter(random), min[d], max[d]);
            }
            return q;
        };
        std::vector<PlanningPair> result;
        for (std::uint32_t seed = 0; result.size() < count; ++seed) {
            if (seed > (random_pairs ? 1000 : 50) * count + 50) {
                throw std::runtime_error("scene '" + name + "' yields too few collision-free pairs");
            }
            std::mt19937 random(seed);
            if (random_pairs) {
                const auto drawn = [&] {
                    std::vector<double> q(random_low.size());
                    for (std::size_t d = 0; d < q.size(); ++d) {
                        q[d] = std::uniform_real_distribution<double>(random_low[d], random_high[d])(random);
                    }
                    return q;
                };
                PlanningPair pair {drawn(), drawn()};
                if (!environment->check_collision(arm, pair.start) && !environment->check_collision(arm, pair.goal) &&
                    straight_move_collides(pair.start, pair.goal)) {
                    result.push_back(std::move(pair));
                }
                continue;
            }
            PlanningPair pair {jittered(start, start_jitter, random), jittered(goal, goal_jitter, random)};
            if (!environment->check_collision(arm, pair.start) && !environment->check_collision(arm, pair.goal)) {
                result.push_back(std::move(pair));
            }
        }
        return result;
    }
};

namespace scenes {

inline std::shared_ptr<RobotArm> make_arm() {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    arm->name = "arm";
    return arm;
}

//! The arm and a table whose top lies just below the arm's base.
inline PlanningScene make_base(const std::string& name) {
    PlanningScene scene;
    scene.name = name;
    scene.arm = make_arm();
    scene.environment = std::make_shared<Environment>(scene.arm);
    scene.environment->add_obstacle("table", Box(2.4f, 2.4f, 0.05f), Frame::from_translation(0.0, 0.0, -0.03));
    return scene;
}

}  // namespace scenes

//! A swing of the first joint by about 1.5 rad with the tool above the table, nothing in between.
inline PlanningScene make_free_scene() {
    auto scene = scenes::make_base("free");
    scene.start = {-0.8, -1.6, 1.4, -1.4, -1.57, 0.0};
    scene.goal = {0.7, -1.3, 1.2, -1.5, -1.57, 0.3};
    return scene;
}

//! The pillar of the sample-based search benchmark, 0.3 m thick and 2 m high, 0.8 m in front of
//! the arm, between a start on its one side and a goal on its other.
inline PlanningScene make_pillar_scene() {
    auto scene = scenes::make_base("pillar");
    scene.environment->add_obstacle("pillar", Box(0.3f, 0.3f, 2.0f), Frame::from_translation(0.8, 0.0, 1.0));
    scene.start = {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    scene.goal = {0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    return scene;
}

//! A shelf compartment built around the tool centre point of the nominal goal, its opening facing
//! the arm's base: the goal reaches in horizontally, the start waits outside, beside the shelf.
inline PlanningScene make_shelf_scene() {
    auto scene = scenes::make_base("shelf");
    // Tool horizontal, pointing away from the base, about 0.8 m out and 0.5 m above the table.
    scene.goal = {0.35, -1.1, 1.7, -0.6, 1.57, 0.0};
    scene.start = {-1.2, -1.4, 1.5, -1.7, -1.57, 0.0};
    scene.goal_jitter = 0.03;

    const Frame tcp = scene.arm->calculate_tcp(scene.goal);
    const Eigen::Vector3d p = tcp.translation();
    // The shelf's own frame: origin at the tool centre point, x pointing into the compartment
    // (away from the base), z up.
    const Frame shelf = Frame::from_translation(p.x(), p.y(), p.z()) * Frame::Rz(std::atan2(p.y(), p.x()));
    constexpr double width = 0.6, height = 0.5, depth = 0.45, wall = 0.03;
    constexpr double inside = 0.15;  // how far the tool centre point is past the opening
    const double centre = depth / 2.0 - inside;
    const auto add = [&](const std::string& part, float x, float y, float z, double cx, double cy, double cz) {
        scene.environment->add_obstacle("shelf " + part, Box(x, y, z), shelf * Frame::from_translation(cx, cy, cz));
    };
    add("bottom", float(depth), float(width + 2 * wall), float(wall), centre, 0.0, -(height + wall) / 2.0);
    add("top", float(depth), float(width + 2 * wall), float(wall), centre, 0.0, (height + wall) / 2.0);
    add("back", float(wall), float(width + 2 * wall), float(height + 2 * wall), depth - inside + wall / 2.0, 0.0, 0.0);
    add("left", float(depth), float(wall), float(height), centre, (width + wall) / 2.0, 0.0);
    add("right", float(depth), float(wall), float(height), centre, -(width + wall) / 2.0, 0.0);
    // The compartment stands on a stand down to the table, which the arm must not sweep through.
    const double floor = -(height / 2.0 + wall);
    const double stand = p.z() + floor + 0.005;
    add("stand", float(depth), float(width + 2 * wall), float(stand), centre, 0.0, floor - stand / 2.0);
    return scene;
}

//! The table and 50 spheres of 7.5 to 15 cm radius, placed by a generator seeded with `seed`
//! `near` to `far` metres from the arm's base axis and 0.1 m to `top` above the table, and, when
//! `reach` is finite, with their centres at most `reach` metres from the base (a centre drawn
//! farther is drawn again). Pairs are random joint positions (shoulder above the table) whose
//! straight move collides.
inline PlanningScene make_clutter_scene(double near, double far, double top, std::uint32_t seed = 42,
                                        double reach = INFINITY) {
    auto scene = scenes::make_base("clutter");
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 50; ++k) {
        const double radius = 0.075 + 0.075 * unit(random);
        double distance = near + (far - near) * unit(random);
        double angle = 2.0 * M_PI * unit(random);
        double height = 0.1 + (top - 0.1) * unit(random);
        while (std::hypot(distance, height) > reach) {
            distance = near + (far - near) * unit(random);
            angle = 2.0 * M_PI * unit(random);
            height = 0.1 + (top - 0.1) * unit(random);
        }
        scene.environment->add_obstacle(
            "sphere " + std::to_string(k), Sphere(float(radius)),
            Frame::from_translation(distance * std::cos(angle), distance * std::sin(angle), height));
    }
    scene.random_pairs = true;
    scene.random_low = {-M_PI, -M_PI, -2.8, -M_PI, -M_PI, -M_PI};
    scene.random_high = {M_PI, 0.0, 2.8, M_PI, M_PI, M_PI};
    scene.start = {0.0, -1.57, 0.0, -1.57, 0.0, 0.0};
    scene.goal = scene.start;
    return scene;
}

//! The benchmark's clutter: spheres 0.4 to 1.3 m out and up to 1.3 m high, where a sampling
//! planner finds a way for nearly every drawn pair.
inline PlanningScene make_clutter_scene() { return make_clutter_scene(0.4, 1.3, 1.3); }

//! One draw of the clutter family: spheres 0.4 to 1.3 m out and up to 1.3 m high with their centres
//! within the UR10e's reach of 1.3 m from its base, placed by the draw's own seed.
inline PlanningScene make_clutter_draw(std::uint32_t draw) {
    auto scene = make_clutter_scene(0.4, 1.3, 1.3, 1000 + draw, 1.3);
    scene.name = "clutter-" + std::to_string(draw);
    return scene;
}

//! A denser clutter, spheres 0.35 to 1.1 m out and up to 1.2 m high, close around the arm: the
//! path search alone stays stuck on most pairs, and some pairs have no way through at all.
inline PlanningScene make_dense_clutter_scene() { return make_clutter_scene(0.35, 1.1, 1.2); }

inline std::vector<PlanningScene> make_planning_scenes() {
    return {make_free_scene(), make_pillar_scene(), make_shelf_scene()};
}

}  // namespace orvalt::test
