// Feeds arbitrary text to the URDF reader as a robot description file, base link "base_link" and
// end link "flange". OrvaltError and the number conversion errors of the "xyz" and "rpy" texts
// (std::invalid_argument and std::out_of_range from std::stod) are the answers for bad input;
// anything else escaping, a crash or a sanitizer report is a finding. A robot that loads is
// posed at the middle of its limits: with finite joint values its tool rotation must stay a
// rotation, whatever the file held.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/robots/custom_robot.hpp"
#include "fuzz_project.hpp"

namespace {

using orvalt::robots::CustomRobot;

std::filesystem::path urdf_file;

void pose(CustomRobot& robot) {
    const auto min = robot.get_min_position();
    const auto max = robot.get_max_position();
    std::vector<double> q(robot.get_degrees_of_freedom());
    bool finite = true;
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = min.at(i) / 2 + max.at(i) / 2;
        finite = finite && std::isfinite(q[i]);
    }
    robot.forward_position(q.data());
    (void)robot.calculate_jacobian();
    robot.for_link_obstacle([](std::size_t, const orvalt::Obstacle&) {});
    if (!finite) {
        return;
    }
    const Eigen::Matrix3d r = robot.tcp_position().linear();
    if (!r.allFinite() || !(r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-6)) {
        std::fprintf(stderr, "The tool rotation at finite joint values is no rotation.\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    urdf_file = fuzz::make_project("urdf") / "robot.urdf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (fuzz::names_special_files(text)) {
        return 0;
    }
    std::ofstream(urdf_file, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
    std::shared_ptr<CustomRobot> robot;
    try {
        robot = CustomRobot::load_from_urdf_file(urdf_file, "base_link", "flange");
    } catch (const orvalt::OrvaltError&) {
        return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    nlohmann::json written;
    robot->to_json(written);
    try {
        (void)written.dump();
    } catch (const nlohmann::json::exception&) {
        // Names that are not UTF-8 cannot be written as JSON text.
    }
    pose(*robot);
    return 0;
}
