// A project document turned into a planner: the robots, the environment's elements and settings, and
// the named motions, whose start, goal, waypoints and robot are references by uid.

#include <orvalt/io/projects.hpp>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/robot.hpp>

#include "project_loading.hpp"

namespace orvalt {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

//! The array under the key, empty when the key is absent.
const json& list_of(const json& object, const char* key, const std::string& where) {
    static const json empty = json::array();
    const auto found = object.find(key);
    if (found == object.end()) {
        return empty;
    }
    if (!found->is_array()) {
        throw OrvaltLoadProjectError("The \"" + std::string(key) + "\" of " + where + " must be a list, not " +
                                     found->type_name() + ".");
    }
    return *found;
}

struct LoadedRobots {
    //! In the order of the "robots" entries.
    std::vector<std::shared_ptr<Robot>> by_entry;
    std::set<std::shared_ptr<Robot>> all;
};

//! "robot 'name'", else "robot at robots[index]", with the entry's uid where it has one.
std::string robot_entry(const json& entry, std::size_t index) {
    auto text = projects::describe_entry("robot", entry, "robots[" + std::to_string(index) + "]");
    if (entry.is_object()) {
        const auto uid = entry.find("uid");
        if (uid != entry.end() && uid->is_string()) {
            text += " (uid '" + uid->get<std::string>() + "')";
        }
    }
    return text;
}

LoadedRobots load_robots(const json& entries, const fs::path& base_path) {
    LoadedRobots robots;
    std::map<std::string, std::size_t> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& entry = entries[i];
        // The robot reader knows nothing of projects: every error it raises is named after the entry.
        const auto robot = projects::read_project_part([&] { return robot_entry(entry, i); },
                                                       [&] { return Robot::load_from_json(entry, base_path); },
                                                       projects::PartErrors::All);
        // Motions refer to robots by entry, and the environment keys them by name: two robots of
        // one name would leave a motion planning with the other one.
        if (const auto [taken, inserted] = names.emplace(robot->name, i); !inserted) {
            throw OrvaltLoadProjectError("The robots at robots[" + std::to_string(taken->second) + "] and robots[" +
                                         std::to_string(i) + "] are both named '" + robot->name +
                                         "'; robot names in a project must be unique.");
        }
        robots.by_entry.push_back(robot);
        robots.all.insert(robot);
    }
    return robots;
}

std::string motion_name(const json& motion) {
    if (motion.is_object()) {
        const auto name = motion.find("name");
        if (name != motion.end() && name->is_string()) {
            return name->get<std::string>();
        }
    }
    return "?";
}

//! The waypoint entry of the uid, reported as a missing waypoint of the motion.
json waypoint_entry(const json& uid, const projects::UidIndex& waypoints, const std::string& motion) {
    const auto text = uid.get<std::string>();
    const auto index = waypoints.find(text);
    if (!index) {
        throw OrvaltLoadProjectError("For motion '" + motion + "', could not find a waypoint with uid '" + text + "'.");
    }
    return waypoints.entry(*index);
}

Motion read_motion(const json& entry, const projects::UidIndex& waypoints, const projects::UidIndex& robot_entries,
                   const LoadedRobots& robots, const std::shared_ptr<Environment>& scene) {
    const std::string name = motion_name(entry);
    json copy = entry;
    copy["start"] = waypoint_entry(copy.at("start"), waypoints, name);
    copy["goal"] = waypoint_entry(copy.at("goal"), waypoints, name);
    if (copy.contains("waypoints")) {
        for (auto& waypoint : copy.at("waypoints").get_ref<json::array_t&>()) {
            waypoint = waypoint_entry(waypoint, waypoints, name);
        }
    }

    Motion motion;
    from_json(copy, motion);

    std::shared_ptr<Robot> robot;
    if (copy.contains("robot")) {
        const auto uid = copy.at("robot").get<std::string>();
        const auto index = robot_entries.find(uid);
        if (!index) {
            throw OrvaltLoadProjectError("For motion '" + name + "', could not find a robot with uid '" + uid + "'.");
        }
        robot = robots.by_entry.at(*index);
    }
    if (copy.contains("custom_robot")) {
        const auto base = robot ? robot : scene->get_robot("");
        motion.caller_robot = base->clone();
        motion.robot = motion.caller_robot->clone();
        motion.robot->from_json(copy.at("custom_robot"));
    } else if (robot) {
        motion.robot = robot;
        motion.caller_robot = robot;
    }
    return motion;
}

//! The planner made by `make`. Its telemetry settings are no part of the project: an error of theirs
//! names the setting rather than a part of the document.
template <class Make>
std::shared_ptr<Planner> planner_with_settings(const Make& make) {
    try {
        return make();
    } catch (const OrvaltError& error) {
        if (error.type != "telemetry") {
            throw;
        }
        throw projects::RefusedSetting("The telemetry setting ORVALT_TELEMETRY_ACCOUNT is refused: " + error.message);
    }
}

std::shared_ptr<Planner> load_project(const json& project, const fs::path& base_path) {
    // Mesh references resolve against this project's directory, on this thread only: loads on
    // other threads and the caller's Convex::base_path are left alone.
    const MeshBaseDirectory mesh_base(base_path);
    if (!project.is_object() || !project.contains("environment")) {
        throw OrvaltLoadProjectError("There is no environment defined in the project.");
    }
    const json& environment = project.at("environment");
    if (!environment.is_object()) {
        throw OrvaltLoadProjectError("The project's \"environment\" must be an object, not " +
                                     std::string(environment.type_name()) + ".");
    }
    const auto safety_margin = projects::read_project_part("the environment's \"security_margin\"",
                                                           [&] { return environment.value("security_margin", 0.0); });

    const auto robots = load_robots(list_of(environment, "robots", "the environment"), base_path);
    if (robots.all.empty()) {
        throw OrvaltLoadProjectError("There is no robot inside the environment.");
    }
    auto scene = std::make_shared<Environment>(robots.all, static_cast<float>(safety_margin));

    for (const auto& [key, default_class] :
         {std::pair {"obstacles", "obstacle"}, std::pair {"waypoints", "point"}, std::pair {"cameras", "camera"}}) {
        const json& elements = list_of(environment, key, "the environment");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            projects::add_element_tree(*scene, elements[i], std::string(default_class),
                                       std::string(key) + "[" + std::to_string(i) + "]");
        }
    }

    std::shared_ptr<Planner> planner;
    if (environment.contains("delta_time")) {
        planner = projects::read_project_part("the environment's \"delta_time\"", [&] {
            const double delta_time = environment.at("delta_time").get<double>();
            return planner_with_settings([&] { return std::make_shared<Planner>(scene, delta_time); });
        });
    } else {
        planner = planner_with_settings([&] { return std::make_shared<Planner>(scene); });
    }
    if (project.contains("name")) {
        planner->name = projects::read_project_part("the project's \"name\"",
                                                    [&] { return project.at("name").get<std::string>(); });
    }

    // Motions look their points and robots up by uid: one index each, not a search per reference.
    const projects::UidIndex waypoints(list_of(environment, "waypoints", "the environment"));
    const projects::UidIndex robot_entries(list_of(environment, "robots", "the environment"));
    const json& motions = list_of(environment, "motions", "the environment");
    for (std::size_t i = 0; i < motions.size(); ++i) {
        const auto what = projects::describe_entry("motion", motions[i], "motions[" + std::to_string(i) + "]");
        planner->add_motion(projects::read_project_part(
            what, [&] { return read_motion(motions[i], waypoints, robot_entries, robots, scene); }));
    }
    return planner;
}

}  // namespace

std::shared_ptr<Planner> Planner::load_from_json(const json& project, const fs::path& base_path) {
    // The parts name themselves in their errors; this catches what a part left to the JSON library
    // or to the objects it builds.
    try {
        return json_input::read({"project", "Error while loading the project"},
                                [&] { return load_project(project, base_path); });
    } catch (const OrvaltLoadProjectError&) {
        throw;
    } catch (const OrvaltError& error) {
        throw OrvaltLoadProjectError("Error while loading the project: " + error.message);
    }
}

}  // namespace orvalt
