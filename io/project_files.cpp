// Project files: a plain project.json beside the files it references, and project archives, which
// are extracted into a directory of their own under the user directory first.

#include <fstream>
#include <system_error>

#include <orvalt/planner/planner.hpp>

#include "project_loading.hpp"

namespace orvalt {

using nlohmann::json;
namespace fs = std::filesystem;

namespace projects {

json read_project_file(const fs::path& file) {
    std::ifstream stream(file);
    std::error_code error;
    if (!stream.is_open() || fs::is_directory(file, error)) {
        throw OrvaltLoadProjectError("Could not open the uncompressed project file at '" + file.native() + "'.");
    }
    return json::parse(stream);
}

std::shared_ptr<Planner> load_confined_project(const fs::path& directory) {
    const json project = read_project_file(directory / "project.json");
    check_file_references(project, directory);
    return Planner::load_from_json(project, directory);
}

void check_project_name(const std::string& name, const std::string& lead) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        throw OrvaltLoadProjectError(lead +
                                     ", which cannot name a project directory: it must not be empty, \".\" or "
                                     "\"..\", nor hold a path separator or NUL character.");
    }
}

}  // namespace projects

std::shared_ptr<Planner> Planner::load_from_json_file(const fs::path& file, const fs::path& base_path) {
    return load_from_json(projects::read_project_file(file), base_path);
}

std::shared_ptr<Planner> Planner::load_from_project_file(const fs::path& file) {
    return projects::load_confined_project(projects::extract_project_archive(file));
}

}  // namespace orvalt
