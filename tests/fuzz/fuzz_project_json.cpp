// Feeds parsed JSON to project loading, the way a project document reaches it: robots, obstacles,
// waypoints and cameras with their children, and the named motions that refer to them by uid. The
// project directory holds the test data's meshes and robot descriptions, so file references in the
// document can resolve. OrvaltError (project loading's own errors among them) and JSON library errors
// are the answers for bad input; anything else escaping, a crash or a sanitizer report is a finding.
// A project that loads has its first named motions planned with a bounded planner.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/planner/planner.hpp"
#include "fuzz_planning.hpp"
#include "fuzz_project.hpp"

namespace {

std::filesystem::path project_files;

constexpr std::size_t planned_motions = 2;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    project_files = fuzz::make_project("project_json");
    fuzz::copy_test_data(project_files);
    fuzz::keep_to_scratch(project_files.native());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    const auto j = json::parse(data, data + size, nullptr, false);
    if (j.is_discarded() || fuzz::names_special_files(j.dump(-1, ' ', false, json::error_handler_t::replace))) {
        return 0;
    }
    std::shared_ptr<orvalt::Planner> planner;
    try {
        planner = orvalt::Planner::load_from_json(j, project_files);
    } catch (const json::exception&) {
        return 0;
    } catch (const orvalt::OrvaltError&) {
        return 0;
    }
    fuzz::bound(*planner);
    std::size_t planned = 0;
    for (const auto& [name, motion] : planner->motions) {
        if (planned++ == planned_motions) {
            break;
        }
        fuzz::plan_bounded(*planner, motion);
    }
    return 0;
}
