// Prints the answer of every state check on 4,096 random joint states per scene: whether the arm
// collides and, for a hit, the two obstacles of the first pair found. Built beside another
// library (scripts/side-by-side.sh), the two outputs must be the same line for line:
//   scene_answers > mine.txt; other/scene_answers > theirs.txt; cmp mine.txt theirs.txt
// The scenes: an arm among near and far obstacles of every kind with margins, meshes whose hull is
// computed and a depth map; the same scene after moves, margins and sizes written in place, a
// mesh changed, removals and additions; 3,000 boxes, some removed and others added; and three
// arms with obstacles among them.

#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scene_changes.hpp"

using namespace orvalt;

namespace {

constexpr std::size_t states = 4096;

std::string name_of(const Obstacle* obstacle) { return obstacle ? obstacle->name : "-"; }

void print_answers(const std::string& scene, Environment& environment, const std::shared_ptr<RobotArm>& arm,
                   std::mt19937& random) {
    const auto lower = arm->get_min_position(), upper = arm->get_max_position();
    std::size_t hits = 0;
    for (std::size_t s = 0; s < states; ++s) {
        std::vector<double> q(lower.size());
        for (std::size_t d = 0; d < q.size(); ++d) {
            q[d] = std::uniform_real_distribution<double>(std::max(lower[d], -3.2), std::min(upper[d], 3.2))(random);
        }
        const bool hit = environment.check_collision(arm, q);
        const auto& detail = environment.collision->detail;
        std::cout << scene << ' ' << arm->name << ' ' << s << ' ' << hit;
        if (hit) {
            ++hits;
            std::cout << ' ' << name_of(detail.link_obstacle) << ' ' << name_of(detail.other_obstacle);
        }
        std::cout << '\n';
    }
    std::cerr << scene << ' ' << arm->name << ": " << hits << " of " << states << " states collide\n";
}

//! Obstacles of every kind, one in three near the arm, named by their number.
std::vector<std::shared_ptr<Obstacle>> add_mixed(Environment& environment, std::size_t count, std::mt19937& random) {
    std::uniform_real_distribution<double> size(0.05, 0.25), margin(0.0, 0.03);
    const Convex ball = bench::geodesic_sphere(3, 0.15);  // 642 vertices: its hull is computed
    std::vector<std::shared_ptr<Obstacle>> added;
    for (std::size_t i = 0; i < count; ++i) {
        const Frame origin = bench::scattered_origin(random, i % 3 == 0);
        const auto s = float(size(random));
        const auto m = i % 4 == 0 ? float(margin(random)) : 0.0f;
        const std::string name = std::string("o").append(std::to_string(i));
        switch (i % 6) {
        case 0:
            added.push_back(environment.add_obstacle(name, Box(s, s * 0.7f, s * 1.3f), origin, "000000", m));
            break;
        case 1:
            added.push_back(environment.add_obstacle(name, Capsule(s * 0.3f, s), origin, "000000", m));
            break;
        case 2:
            added.push_back(environment.add_obstacle(name, Cylinder(s * 0.4f, s), origin, "000000", m));
            break;
        case 3:
            added.push_back(environment.add_obstacle(name, Sphere(s * 0.5f), origin, "000000", m));
            break;
        case 4:
            added.push_back(environment.add_obstacle(name, ball, origin, "000000", m));
            break;
        default:
            added.push_back(environment.add_obstacle(
                name, ConvexVector {bench::geodesic_sphere(1, s * 0.5), bench::geodesic_sphere(0, s)}, origin, "000000",
                m));
            break;
        }
    }
    std::vector<std::vector<double>> depths(30, std::vector<double>(30));
    for (std::size_t i = 0; i < 30; ++i) {
        for (std::size_t j = 0; j < 30; ++j) {
            depths[i][j] = 0.1 + 0.1 * std::sin(0.3 * double(i)) * std::cos(0.2 * double(j));
        }
    }
    DepthMap map(depths, 1.5f, 1.5f);
    map.max_depth = 0.6f;
    environment.add_obstacle("camera", map, Frame::from_translation(1.2, 0, 0.8) * Frame::Ry(-M_PI / 2));
    return added;
}

//! Moves, margins and sizes written in place, a mesh changed, then removals and additions.
void change(Environment& environment, std::vector<std::shared_ptr<Obstacle>>& obstacles, std::mt19937& random) {
    for (std::size_t i = 0; i < obstacles.size(); i += 7) {
        obstacles[i]->origin = bench::scattered_origin(random, true);
    }
    for (std::size_t i = 1; i < obstacles.size(); i += 11) {
        obstacles[i]->safety_margin = 0.01f;
    }
    for (std::size_t i = 0; i < obstacles.size(); i += 18) {
        std::get<Box>(obstacles[i]->collision).x *= 1.5f;
    }
    std::get<Convex>(obstacles[4]->collision) = bench::geodesic_sphere(2, 0.3);
    environment.update_fixed_obstacles();
    for (std::size_t i = 2; i < obstacles.size(); i += 13) {
        environment.remove_obstacle(obstacles[i]);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        environment.add_obstacle("added" + std::to_string(i), Box(0.1f, 0.2f, 0.3f),
                                 bench::scattered_origin(random, true));
    }
}

}  // namespace

int main() {
    {
        auto arm = bench::make_arm();
        Environment environment(arm, 0.01f);
        std::mt19937 random(11);
        auto obstacles = add_mixed(environment, 300, random);
        print_answers("mixed", environment, arm, random);
        change(environment, obstacles, random);
        print_answers("changed", environment, arm, random);
    }
    {
        // More objects than one block of a link's lists holds, some slots freed and taken again.
        auto arm = bench::make_arm();
        Environment environment(arm, 0.01f);
        std::mt19937 random(17);
        std::vector<std::shared_ptr<Obstacle>> boxes;
        for (std::size_t i = 0; i < 3000; ++i) {
            boxes.push_back(environment.add_obstacle(bench::scattered_box(random, i % 100 == 0)));
        }
        add_mixed(environment, 30, random);
        for (std::size_t i = 0; i < boxes.size(); i += 9) {
            environment.remove_obstacle(boxes[i]);
        }
        for (std::size_t i = 0; i < 200; ++i) {
            environment.add_obstacle(bench::scattered_box(random, i % 20 == 0));
        }
        print_answers("many", environment, arm, random);
    }
    {
        auto robots = bench::line_of_arms(3);
        Environment environment(robots, 0.01f);
        std::mt19937 random(12);
        add_mixed(environment, 120, random);
        for (const auto& robot : environment.get_robots()) {
            print_answers("robots", environment, std::dynamic_pointer_cast<RobotArm>(robot), random);
        }
    }
    return 0;
}
