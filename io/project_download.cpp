// Projects from the cloud service, by name. The last downloaded archive and its extraction stay in
// the user directory as a cache: the service is told the cached version and sends a new archive only
// when the project changed. Names that differ only in "/" and ":" share one cache, so the extraction
// keeps the name it was downloaded for, and only a cache of the requested name counts as one.

#include <algorithm>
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

//! The version stamp of a project document; an "updated" that is not a string is refused.
std::optional<std::string> version_stamp(const json& project, const fs::path& file) {
    if (!project.is_object() || !project.contains("updated")) {
        return std::nullopt;
    }
    const json& stamp = project.at("updated");
    if (!stamp.is_string()) {
        throw OrvaltLoadProjectError("The project file at '" + file.native() +
                                     "' has an \"updated\" version stamp that is not a string.");
    }
    return stamp.get<std::string>();
}

//! The cached copy of the named project, as far as the next download may rely on it.
struct Cache {
    //! The extraction there came from a download of this very name.
    bool ours {false};
    //! Its document's version stamp, when the document reads as a load reads it.
    std::optional<std::string> stamp;
};

//! A cache that was downloaded for another name, or whose document cannot be read, is no cache: the
//! service is sent no stamp, and its next archive replaces it.
Cache read_cache(const fs::path& cache_directory, const std::string& name) {
    Cache cache;
    cache.ours = projects::extraction_origin(cache_directory) == name;
    if (!cache.ours) {
        return cache;
    }
    const fs::path file = cache_directory / "project.json";
    try {
        const json project = projects::read_project_file(file);
        projects::check_file_references(project, cache_directory);
        cache.stamp = version_stamp(project, file);
    } catch (const OrvaltError&) {
        cache.stamp.reset();
    }
    return cache;
}

//! What a download's document must show before its project is loaded: it reads, its stamp is a
//! string and its file references stay inside it.
void check_downloaded_project(const json& project, const fs::path& directory) {
    version_stamp(project, directory / "project.json");
    projects::check_file_references(project, directory);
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

    const Cache cache = read_cache(cache_directory, name);
    json parameters = {{"name", name}};
    if (cache.stamp) {
        parameters["updated"] = *cache.stamp;
    }
    // A new archive replaces the cache in an order that can be undone: its extraction is checked
    // first, the project in it loaded too, then the archive is committed, with the cached one kept
    // aside, and only then is the extraction moved into place; when that fails, the cached archive
    // is put back. So a failed download leaves the cache the pair it was, and the version the
    // extraction tells the service is the one it holds. The extraction goes last because it is
    // what tells the version: a load killed before it sends the older version and is sent the new
    // archive again.
    std::optional<projects::StagedExtraction> staged;
    const auto cache_kept = [&](const OrvaltLoadProjectError& error) {
        return OrvaltLoadProjectError("The archive downloaded for the project '" + name +
                                      "' was refused, and the cache was kept: " +
                                      (staged ? staged->named_in_place(error.message) : error.message));
    };
    const auto accept = [&](const fs::path& download) {
        try {
            staged.emplace(projects::ProjectArchive(download, archive).stage(name, check_downloaded_project));
            // A project that reads but does not load must not replace one that loads. The planner is
            // dropped: it would keep paths into the work directory, which moves once placed.
            projects::load_confined_project(staged->directory());
        } catch (const projects::RefusedSetting&) {
            // No fault of the archive: the load fails for a setting, and the cache is kept.
            throw;
        } catch (const OrvaltLoadProjectError& error) {
            throw cache_kept(error);
        }
    };
    const auto install = [&] {
        try {
            staged->place();
        } catch (const OrvaltLoadProjectError& error) {
            throw cache_kept(error);
        }
    };
    const bool sent_current = client.download_project_file(download_path, parameters, archive, accept, install);
    if (staged) {
        return projects::load_confined_project(cache_directory);
    }
    // No new archive came: what is on disk stands in for it only when it was downloaded for this name.
    const auto refuse_cache_of_another = [&](const fs::path& cached) {
        if (!cache.ours && fs::exists(fs::symlink_status(cached))) {
            throw OrvaltLoadProjectError("The cloud service sent no archive of the project '" + name + "', and '" +
                                         cached.native() + "' holds no download of that name.");
        }
    };
    if (sent_current) {
        // Status 200 without a body: the cached archive is the current one.
        refuse_cache_of_another(archive);
        return projects::load_confined_project(
            projects::ProjectArchive(archive).extract(name, check_downloaded_project));
    }
    refuse_cache_of_another(cache_directory);
    return projects::load_confined_project(cache_directory);
}

}  // namespace orvalt
