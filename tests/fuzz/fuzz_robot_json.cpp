// Feeds parsed JSON to the robot reader and model factory (catalogue arms, dual arms and custom
// robots from URDF files). JSON library errors and OrvaltError are the answers for bad input;
// anything else escaping, a crash or a sanitizer report is a finding. A robot that loads is
// posed at its own joint position, written back and read again from what was written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "orvalt/robots/robot.hpp"
#include "fuzz_project.hpp"

namespace {

std::filesystem::path directory;

// A two-joint arm whose upper link carries a.stl, and a linear axis that can carry an arm.
const char* arm_urdf = R"(<robot name="arm">
  <link name="base_link"/><link name="upper"><collision><geometry><mesh filename="a.stl"/></geometry></collision></link>
  <link name="flange"/>
  <joint name="j1" type="revolute"><parent link="base_link"/><child link="upper"/>
    <origin xyz="0 0 0.3" rpy="0 0 0"/><axis xyz="0 0 1"/><limit lower="-3" upper="3" velocity="2"/></joint>
  <joint name="j2" type="revolute"><parent link="upper"/><child link="flange"/>
    <origin xyz="0 0 0.4" rpy="0 1.5707963267948966 0"/><axis xyz="0 1 0"/><limit lower="-2" upper="2" velocity="2"/></joint>
</robot>)";
const char* axis_urdf = R"(<robot name="axis">
  <link name="base_link"/><link name="carriage"/><link name="flange"/>
  <joint name="slide" type="prismatic"><parent link="base_link"/><child link="carriage"/>
    <axis xyz="1 0 0"/><limit lower="0" upper="3" velocity="1.5"/></joint>
  <joint name="plate" type="fixed"><parent link="carriage"/><child link="flange"/><origin xyz="0 0 0.1"/></joint>
</robot>)";

std::shared_ptr<orvalt::Robot> load(const nlohmann::json& j) {
    try {
        return orvalt::Robot::load_from_json(j, directory);
    } catch (const nlohmann::json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    directory = fuzz::make_project("robot_json", {{"arm.urdf", arm_urdf}, {"axis.urdf", axis_urdf}});
    // Mesh references of end effectors and items resolve here too.
    orvalt::Convex::base_path = directory;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded() ||
        fuzz::names_special_files(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
        return 0;
    }
    const auto robot = load(j);
    if (!robot) {
        return 0;
    }
    auto position = robot->get_position();
    if (position.size() != robot->get_degrees_of_freedom()) {
        std::fprintf(stderr, "The robot's position has %zu values for %zu degrees of freedom.\n", position.size(),
                     robot->get_degrees_of_freedom());
        std::abort();
    }
    robot->forward_position(position.data());
    robot->set_speed(0.5);
    (void)robot->clone();

    nlohmann::json written;
    robot->to_json(written);
    try {
        (void)written.dump();
    } catch (const nlohmann::json::exception&) {
        return 0;  // names that are not UTF-8 cannot be written as JSON text
    }
    (void)load(written);
    return 0;
}
