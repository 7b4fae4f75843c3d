// Feeds obstacles read from JSON into an environment around a catalogue arm and checks the arm
// against them: the obstacle reader itself is fuzzed by fuzz_json, this harness fuzzes what the
// collision world does with whatever that reader accepts. An input is either a scene,
//     {"safety_margin": number, "joint_position": [6 numbers], "obstacles": [obstacle, ...]}
// (the first two optional), or one obstacle, or an array of obstacles. JSON library errors and
// OrvaltError are the answers for bad input; anything else escaping, a crash or a sanitizer
// report is a finding.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/core/obstacle.hpp"
#include "orvalt/environment/environment.hpp"
#include "orvalt/robots/robot.hpp"
#include "fuzz_project.hpp"

namespace {

using nlohmann::json;
using namespace orvalt;

std::shared_ptr<Robot> arm;

template <class Action>
void attempt(Action action) {
    try {
        action();
    } catch (const OrvaltError&) {
    }
}

struct Scene {
    float safety_margin {0.0f};
    std::vector<double> joint_position {0.0, -1.5, 1.5, 0.0, 1.5, 0.0};
    std::vector<Obstacle> obstacles;
};

void add_obstacle(Scene& scene, const json& j) {
    Obstacle obstacle;
    try {
        from_json(j, obstacle);
    } catch (const json::exception&) {
        return;
    } catch (const OrvaltError&) {
        return;
    }
    scene.obstacles.push_back(std::move(obstacle));
}

// Returns false for inputs that are no scene at all.
bool read_scene(const json& j, Scene& scene) {
    try {
        if (j.is_object() && j.contains("obstacles")) {
            if (j.contains("safety_margin")) {
                scene.safety_margin = j.at("safety_margin").get<float>();
            }
            if (j.contains("joint_position")) {
                scene.joint_position = j.at("joint_position").get<std::vector<double>>();
            }
            for (const auto& entry : j.at("obstacles")) {
                add_obstacle(scene, entry);
            }
        } else if (j.is_array()) {
            for (const auto& entry : j) {
                add_obstacle(scene, entry);
            }
        } else {
            add_obstacle(scene, j);
        }
    } catch (const json::exception&) {
        return false;
    }
    return true;
}

void check(Environment& environment, const Scene& scene) {
    attempt([&] { (void)environment.check_collision(arm, scene.joint_position); });
    environment.collision->enable_distance(true);
    attempt([&] {
        float min_distance = 1.0f;
        (void)environment.collision->check<true>(arm, min_distance);
    });
    environment.collision->enable_distance(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Convex::base_path = fuzz::make_project("environment");
    arm = Robot::from_model("universal_ur5e");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto j = json::parse(data, data + size, nullptr, false);
    if (j.is_discarded() || fuzz::names_special_files(j.dump(-1, ' ', false, json::error_handler_t::replace))) {
        return 0;
    }
    Scene scene;
    if (!read_scene(j, scene)) {
        return 0;
    }
    std::optional<Environment> built;
    try {
        built.emplace(arm, scene.safety_margin);
    } catch (const OrvaltError&) {
        return 0;  // a margin that is no distance is refused
    }
    Environment& environment = *built;
    std::vector<std::shared_ptr<Obstacle>> added;
    for (const auto& obstacle : scene.obstacles) {
        attempt([&] { added.push_back(environment.add_obstacle(obstacle)); });
    }
    check(environment, scene);
    for (const auto& obstacle : added) {
        if (std::holds_alternative<DepthMap>(obstacle->collision)) {
            attempt([&] { environment.update_depth_map(obstacle); });
        }
        obstacle->origin = obstacle->origin * Frame::from_translation(0.1, 0.0, 0.0);
    }
    environment.update_fixed_obstacles();
    attempt([&] { environment.set_safety_margin(scene.safety_margin * 2.0f); });
    check(environment, scene);
    if (!added.empty()) {
        environment.remove_obstacle(added.front());
        check(environment, scene);
    }
    return 0;
}
