// Projects from the cloud service, by name. The last downloaded archive and its extraction stay in
// the user directory as a cache: the service is told the cached version and sends a new archive only
// when the project changed.

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/utils.hpp>
#include <orvalt/io/cloud_client.hpp>
#include <orvalt/planner/planner.hpp>

#include "project_loading.hpp"

namespace orvalt {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* download_path = "/api/v1/projects/download/zip";

//! The "updated" stamp of the cached project document, if there is one.
std::optional<std::string> cached_stamp(const fs::path& cache_directory) {
    if (!fs::is_directory(cache_directory)) {
        return std::nullopt;
    }
    if (!std::ifstream(cache_directory / "project.json").is_open()) {
        return std::nullopt;
    }
    const json project = projects::read_project_file(cache_directory / "project.json");
    if (project.is_object() && project.contains("updated")) {
        return project.at("updated").get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Planner> Planner::load_from_vizant(const std::string& name) {
    cloud::Client client(cloud::service_address());

    std::string safe_name = name;
    std::replace(safe_name.begin(), safe_name.end(), '/', '_');
    std::replace(safe_name.begin(), safe_name.end(), ':', '_');
    projects::check_project_name(safe_name, "The project name '" + name + "' gives the cache name '" + safe_name + "'");

    // The cached archive and its extraction are shared by every load of this project.
    const projects::ProjectDirectoryLock lock(safe_name);
    const fs::path user_directory = projects::project_user_directory();
    const fs::path archive = user_directory / (safe_name + ".orvalt-project");
    const fs::path cache_directory = user_directory / safe_name;

    json parameters = {{"name", name}};
    if (const auto stamp = cached_stamp(cache_directory)) {
        parameters["updated"] = *stamp;
    }
    if (client.download_project_file(download_path, parameters, archive)) {
        return projects::load_project_archive(archive);
    }
    return projects::load_confined_project(cache_directory);
}

}  // namespace orvalt
