// Project files: a plain project.json beside the files it references, and project archives, which
// are extracted into a directory of their own under the user directory first.

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/io/projects.hpp>
#include <orvalt/planner/planner.hpp>

#include "project_loading.hpp"

namespace orvalt {

using nlohmann::json;
namespace fs = std::filesystem;

namespace projects {

namespace {

//! The whole text of the stream, refused beyond the size cap: the tree of a document takes many times
//! the memory of its text.
std::string read_capped_project_text(std::istream& stream, const fs::path& file) {
    std::string text;
    std::string chunk(std::size_t {1} << 16, '\0');
    while (stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || stream.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        if (text.size() > max_project_text_size) {
            throw OrvaltLoadProjectError("The project file at '" + file.native() + "' is larger than " +
                                         std::to_string(max_project_text_size) + " bytes.");
        }
    }
    return text;
}

}  // namespace

json read_project_file(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    if (!stream.is_open() || fs::is_directory(file, error)) {
        throw OrvaltLoadProjectError("Could not open the uncompressed project file at '" + file.native() + "'.");
    }
    const std::string text = read_capped_project_text(stream, file);
    const json_input::Source source {"project", "The project file at '" + file.native() + "'"};
    return json_input::read(source, [&] { return json_input::parse(text, source); });
}

std::shared_ptr<Planner> load_confined_project(const fs::path& directory) {
    const json project = read_project_file(directory / "project.json");
    check_file_references(project, directory);
    const MeshConfinement confinement(directory);
    return Planner::load_from_json(project, directory);
}

std::shared_ptr<Planner> load_project_archive(const fs::path& file) {
    return load_confined_project(extract_project_archive(file));
}

namespace {

std::mutex project_locks_mutex;
//! One mutex per name while any load of that name holds it.
std::map<std::string, std::weak_ptr<std::mutex>> project_locks;

}  // namespace

ProjectDirectoryLock::ProjectDirectoryLock(const std::string& name) {
    {
        const std::lock_guard guard {project_locks_mutex};
        std::erase_if(project_locks, [](const auto& entry) { return entry.second.expired(); });
        auto& entry = project_locks[name];
        mutex = entry.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            entry = mutex;
        }
    }
    mutex->lock();
}

ProjectDirectoryLock::~ProjectDirectoryLock() { mutex->unlock(); }

fs::path project_user_directory() {
    try {
        return utils::get_temp_directory();
    } catch (const fs::filesystem_error& error) {
        throw OrvaltLoadProjectError(utils::describe_user_directory_failure(error));
    }
}

void check_project_name(const std::string& name, const std::string& lead) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        throw OrvaltLoadProjectError(lead + ", which cannot name a project directory: it must not be empty, \".\" or "
                                            "\"..\", nor hold a path separator or NUL character.");
    }
    // The telemetry directory and, without a home directory, the telemetry files share the user
    // directory with the projects: a project of such a name would put its files where the uploader
    // takes the user's records from.
    if (name.substr(0, name.find('.')) == "telemetry") {
        throw OrvaltLoadProjectError(lead + ", which is reserved for the telemetry records: a project name must "
                                            "not be \"telemetry\" nor start with \"telemetry.\".");
    }
    // So is the directory of the helper programs' logs.
    if (name == "logs") {
        throw OrvaltLoadProjectError(lead + ", which is reserved for the helper programs' logs: a project name "
                                            "must not be \"logs\".");
    }
}

}  // namespace projects

std::shared_ptr<Planner> Planner::load_from_json_file(const fs::path& file, const fs::path& base_path) {
    return load_from_json(projects::read_project_file(file), base_path);
}

std::shared_ptr<Planner> Planner::load_from_project_file(const fs::path& file) {
    const projects::ProjectDirectoryLock lock(file.stem().native());
    return projects::load_project_archive(file);
}

}  // namespace orvalt
