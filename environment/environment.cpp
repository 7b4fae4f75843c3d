#include <orvalt/environment/environment.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "../robots/robot_records.hpp"

namespace orvalt {

namespace {

//! The global margin widens every request: a negative or non-number one would make overlapping
//! shapes free.
float checked_margin(float margin) {
    if (!(margin >= 0.0f) || !std::isfinite(margin)) {
        std::ostringstream text;
        text << margin;
        throw OrvaltError("environment",
                          "The safety margin " + text.str() + " is not a finite, non-negative distance.");
    }
    return margin;
}

//! Whether a named waypoint carries the tag; plain joint vectors and multi-robot points carry none.
bool has_tag(const PointOrRegion& point, const std::string& tag) {
    return std::visit(
        [&](const auto& value) {
            if constexpr (std::is_base_of_v<Element, std::decay_t<decltype(value)>>) {
                return value.has_tag(tag);
            } else {
                return false;
            }
        },
        point);
}

void mirror_removal(const Obstacle& obstacle) {
    detail::mirror([&] { return Vizant::Action("remove-obstacle", nlohmann::json(obstacle.name)); });
}

#ifndef NDEBUG
//! Its address tells the threads apart for the call mark.
thread_local const char thread_tag = 0;

[[noreturn]] void stop_second_call(const Environment& environment) {
    // The names the robots were added under: the map is written only by the constructor, so that
    // this thread reads nothing the call in progress may write.
    std::string which = environment.robots.empty()       ? "without robots"
                        : environment.robots.size() == 1 ? "of the robot "
                                                         : "of the robots ";
    const char* separator = "'";
    for (const auto& [name, robot] : environment.robots) {
        which += separator + name + "'";
        separator = ", '";
    }
    std::fprintf(stderr,
                 "orvalt: A call into the environment %s came from a second thread while another call into it "
                 "was running. One call at a time per environment: planners used at the same time need "
                 "environments and robot objects of their own.\n",
                 which.c_str());
    std::abort();
}
#endif

}  // namespace

namespace detail {

EnvironmentCall::EnvironmentCall([[maybe_unused]] const Environment& environment) {
#ifndef NDEBUG
    const void* holder = nullptr;
    if (environment.call_mark_.thread.compare_exchange_strong(holder, &thread_tag, std::memory_order_acquire)) {
        marked_ = &environment;
    } else if (holder != &thread_tag) {
        stop_second_call(environment);
    }
#endif
}

EnvironmentCall::~EnvironmentCall() {
    if (marked_ != nullptr) {
        marked_->call_mark_.thread.store(nullptr, std::memory_order_release);
    }
}

}  // namespace detail

std::shared_ptr<Obstacle> add_obstacle_helper(const std::shared_ptr<Collision>& collision,
                                              const std::shared_ptr<Obstacle>& obstacle) {
    collision->add_obstacle(obstacle);
    detail::mirror([&] {
        nlohmann::json value;
        to_json(value, *obstacle);
        return Vizant::Action("add-obstacle", std::move(value));
    });
    return obstacle;
}

Environment::Environment(const std::set<std::shared_ptr<Robot>>& robots, float safety_margin)
    : collision(std::make_shared<Collision>()) {
    collision->global_safety_margin = checked_margin(safety_margin);
    for (const auto& robot : robots) {
        if (!robot) {
            throw OrvaltError("environment", "A robot of the environment is null.");
        }
    }

    std::set<std::string> names;
    std::uint64_t id = 1024;
    // Arms inside a robot of several arms are numbered after all robots: a dual-arm robot numbers
    // its arms from its own id, which would meet the id of the robot numbered after it.
    std::uint64_t arm_id = 1024 + robots.size();
    // The collision world tells arms apart by identity: a copy of an arm put beside it is an arm
    // of its own in this environment.
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (const auto& robot : robots) {
        for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
            arms.push_back(arm);
        }
    }
    detail::RobotRecords::keep_identities_apart(arms);
    for (const auto& robot : robots) {
        if (names.contains(robot->name)) {
            throw OrvaltError("environment", "Two robots have the same name '" + robot->name + "'.");
        }
        robot->id = id++;
        for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
            if (arm.get() != robot.get()) {
                arm->id = arm_id++;
            }
        }
        names.insert(robot->name);
        this->robots.emplace(robot->name, robot);
    }
    collision->update_robots(std::vector<std::shared_ptr<Robot>>(robots.begin(), robots.end()));
}

Environment::Environment(std::shared_ptr<Robot> robot, float safety_margin)
    : Environment(std::set<std::shared_ptr<Robot>> {std::move(robot)}, safety_margin) {}

float Environment::safety_margin() const { return collision->global_safety_margin; }

void Environment::set_safety_margin(float margin) {
    const detail::EnvironmentCall call(*this);
    collision->update_global_safety_margin(checked_margin(margin));
}

std::shared_ptr<Robot> Environment::get_robot(const std::string& name) const {
    if (name.empty()) {
        if (robots.size() == 1) {
            return robots.begin()->second;
        }
        throw OrvaltError("environment", "Please specify the robot, as there are '" + std::to_string(robots.size()) +
                                             "' in the environment.");
    }
    // Robots keep their names as public fields: a robot renamed after construction is found by
    // its name now, and two robots renamed alike are refused rather than one picked.
    std::shared_ptr<Robot> found;
    for (const auto& [key, robot] : robots) {
        if (robot->name != name) {
            continue;
        }
        if (found) {
            throw OrvaltError("environment", "More than one robot of the environment is named '" + name +
                                                 "'; give each robot a name of its own.");
        }
        found = robot;
    }
    if (!found) {
        throw OrvaltError("environment", "Could not find robot with name '" + name + "'.");
    }
    return found;
}

std::vector<std::shared_ptr<Robot>> Environment::get_robots() const {
    std::vector<std::shared_ptr<Robot>> result;
    for (const auto& [name, robot] : robots) {
        result.push_back(robot);
    }
    // In the order of the names they carry now, which a rename may have changed.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    return result;
}

std::shared_ptr<Camera> Environment::get_camera(const std::string& name) const {
    if (name.empty()) {
        if (cameras.size() == 1) {
            return cameras.begin()->second;
        }
        throw OrvaltError("environment", "Please specify the camera, as there are '" + std::to_string(cameras.size()) +
                                             "' in the environment.");
    }
    const auto found = cameras.find(name);
    if (found == cameras.end()) {
        throw OrvaltError("environment", "Could not find camera with name '" + name + "'.");
    }
    return found->second;
}

std::shared_ptr<Obstacle> Environment::get_obstacle(const std::string& name) const {
    for (const auto& obstacle : obstacles) {
        if (obstacle->name == name) {
            return obstacle;
        }
    }
    throw OrvaltError("environment", "Could not find obstacle with name '" + name + "'.");
}

std::vector<std::shared_ptr<Obstacle>> Environment::get_obstacles() const { return obstacles; }

std::vector<std::shared_ptr<Obstacle>> Environment::get_obstacles_by_tag(const std::string& tag) const {
    std::vector<std::shared_ptr<Obstacle>> result;
    std::copy_if(obstacles.begin(), obstacles.end(), std::back_inserter(result),
                 [&](const auto& obstacle) { return obstacle->has_tag(tag); });
    return result;
}

std::shared_ptr<Obstacle> Environment::add_obstacle(std::shared_ptr<Obstacle> obstacle) {
    const detail::EnvironmentCall call(*this);
    if (!obstacle) {
        throw OrvaltError("environment", "The obstacle to add is null.");
    }
    obstacles.push_back(obstacle);
    try {
        return add_obstacle_helper(collision, obstacle);
    } catch (...) {
        // An obstacle the collision world could not take must not stay listed without objects,
        // nor leave objects that point to it.
        collision->remove_obstacle(obstacle);
        obstacles.pop_back();
        throw;
    }
}

std::shared_ptr<Obstacle> Environment::add_obstacle(const Obstacle& obstacle) {
    return add_obstacle(std::make_shared<Obstacle>(obstacle));
}

void Environment::remove_obstacle(const std::shared_ptr<Obstacle>& obstacle) {
    const detail::EnvironmentCall call(*this);
    if (!obstacle) {
        throw OrvaltError("environment", "The obstacle to remove is null.");
    }
    collision->remove_obstacle(obstacle);
    mirror_removal(*obstacle);
    std::erase(obstacles, obstacle);
}

void Environment::remove_obstacle(const std::string& name) {
    const detail::EnvironmentCall call(*this);
    get_obstacle(name);  // an unknown name is an error
    // All at once: one obstacle after the other would rebuild the collision world's requests and
    // search the lists once per obstacle, quadratic in their number.
    std::vector<std::shared_ptr<Obstacle>> named;
    std::unordered_set<const Obstacle*> seen;
    for (const auto& obstacle : obstacles) {
        if (obstacle->name == name && seen.insert(obstacle.get()).second) {
            named.push_back(obstacle);
        }
    }
    collision->remove_obstacles(named);
    for (const auto& obstacle : named) {
        mirror_removal(*obstacle);
    }
    std::erase_if(obstacles, [&](const auto& obstacle) { return seen.contains(obstacle.get()); });
}

void Environment::update_fixed_obstacles() {
    const detail::EnvironmentCall call(*this);
    collision->update_fixed_obstacles();
}

void Environment::update_depth_map(const std::shared_ptr<Obstacle>& obstacle) {
    const detail::EnvironmentCall call(*this);
    collision->update_depth_map(obstacle);
}

PointOrRegion Environment::get_waypoint(const std::string& name) const {
    const auto found = waypoints.find(name);
    if (found == waypoints.end()) {
        throw OrvaltError("environment", "Could not find waypoint with name '" + name + "'.");
    }
    return found->second;
}

std::vector<PointOrRegion> Environment::get_waypoints() const {
    std::vector<PointOrRegion> result;
    for (const auto& [name, point] : waypoints) {
        result.push_back(point);
    }
    return result;
}

std::optional<PointOrRegion> Environment::get_waypoint_by_tag(const std::string& tag) const {
    for (const auto& [name, point] : waypoints) {
        if (has_tag(point, tag)) {
            return point;
        }
    }
    return std::nullopt;
}

std::vector<PointOrRegion> Environment::get_waypoints_by_tag(const std::string& tag) const {
    std::vector<PointOrRegion> result;
    for (const auto& [name, point] : waypoints) {
        if (has_tag(point, tag)) {
            result.push_back(point);
        }
    }
    return result;
}

}  // namespace orvalt
