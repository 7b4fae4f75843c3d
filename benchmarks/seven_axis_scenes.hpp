#pragma once

// The 7-axis scenes of bench_planner: a KUKA iiwa7 and a Franka Panda on a table, each in a shelf
// cell scaled to its reach and among 40 spheres of 5 to 12 cm radius, with pairs drawn uniformly
// within the arm's position limits and kept when both ends are free and the straight joint-space
// move between them collides.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../tests/planner/planning_scenes.hpp"

namespace orvalt::bench {

struct SevenAxisArm {
    const char* prefix;  //!< the scenes' names start with it
    const char* model;   //!< catalogue id
    double reach;        //!< from the shoulder to the flange, stretched [m]
};

inline constexpr SevenAxisArm seven_axis_arms[] = {{"iiwa7", "kuka_iiwa7", 0.80}, {"panda", "franka_panda", 0.855}};

//! The arm on a table whose top lies just below its base; pairs anywhere within its limits.
inline test::PlanningScene make_seven_axis_base(const SevenAxisArm& arm, const std::string& name) {
    test::PlanningScene scene;
    scene.name = name;
    scene.arm = RobotArm::from_model(arm.model);
    scene.arm->name = "arm";
    scene.environment = std::make_shared<Environment>(scene.arm);
    scene.environment->add_obstacle("table", Box(2.0f, 2.0f, 0.05f), Frame::from_translation(0.0, 0.0, -0.03));
    scene.random_pairs = true;
    scene.random_low = scene.arm->get_min_position();
    scene.random_high = scene.arm->get_max_position();
    scene.start = scene.arm->get_min_position();
    scene.goal = scene.start;
    return scene;
}

//! A shelf of three boards in front of the arm with its back and sides, and the cell's wall behind
//! the arm, all in proportion to its reach R: the shelf's opening 0.45 R out, 0.3 R deep and
//! 1.1 R wide, its boards at 0.15, 0.5 and 0.85 R; the wall 0.4 R behind the base.
inline test::PlanningScene make_seven_axis_cell(const SevenAxisArm& arm) {
    auto scene = make_seven_axis_base(arm, std::string(arm.prefix) + "-cell");
    const double r = arm.reach, wall = 0.02;
    const double front = 0.45 * r, depth = 0.3 * r, width = 1.1 * r, top = 1.0 * r;
    const auto add = [&](const std::string& part, double x, double y, double z, double cx, double cy, double cz) {
        scene.environment->add_obstacle(part, Box(float(x), float(y), float(z)), Frame::from_translation(cx, cy, cz));
    };
    for (const double height : {0.15, 0.5, 0.85}) {
        add("board " + std::to_string(int(height * 100)), depth, width, wall, front + depth / 2.0, 0.0, height * r);
    }
    add("back", wall, width, top, front + depth + wall / 2.0, 0.0, top / 2.0);
    add("left", depth, wall, top, front + depth / 2.0, (width + wall) / 2.0, top / 2.0);
    add("right", depth, wall, top, front + depth / 2.0, -(width + wall) / 2.0, top / 2.0);
    add("cell wall", wall, 2.0, 1.5 * r, -0.4 * r - wall / 2.0, 0.0, 0.75 * r);
    return scene;
}

//! 40 spheres of 5 to 12 cm radius, their centres 0.4 R to R from the base axis, 0.1 m to R above
//! the table and within R of the base, placed by a generator with a fixed seed.
inline test::PlanningScene make_seven_axis_spheres(const SevenAxisArm& arm) {
    auto scene = make_seven_axis_base(arm, std::string(arm.prefix) + "-spheres");
    std::mt19937 random(71);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double r = arm.reach;
    for (int k = 0; k < 40; ++k) {
        const double radius = 0.05 + 0.07 * unit(random);
        double distance = 0.0, angle = 0.0, height = 0.0;
        do {
            distance = r * (0.4 + 0.6 * unit(random));
            angle = 2.0 * M_PI * unit(random);
            height = 0.1 + (r - 0.1) * unit(random);
        } while (std::hypot(distance, height) > r);
        scene.environment->add_obstacle(
            "sphere " + std::to_string(k), Sphere(float(radius)),
            Frame::from_translation(distance * std::cos(angle), distance * std::sin(angle), height));
    }
    return scene;
}

//! The scene of that name ("iiwa7-cell", "panda-spheres", ...), none for another name.
inline std::optional<test::PlanningScene> make_seven_axis_scene(const std::string& name) {
    for (const auto& arm : seven_axis_arms) {
        const std::string prefix = arm.prefix;
        if (name == prefix + "-cell") {
            return make_seven_axis_cell(arm);
        }
        if (name == prefix + "-spheres") {
            return make_seven_axis_spheres(arm);
        }
    }
    return std::nullopt;
}

inline std::vector<std::string> seven_axis_scene_names() {
    std::vector<std::string> names;
    for (const auto& arm : seven_axis_arms) {
        names.push_back(std::string(arm.prefix) + "-cell");
        names.push_back(std::string(arm.prefix) + "-spheres");
    }
    return names;
}

}  // namespace orvalt::bench
