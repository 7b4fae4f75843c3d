// Project files: a plain project.json beside the files it references, and project archives, which
// are extracted into a directory of their own under the user directory first.

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
std::string read_capped_project_text(std::istream& stream, const std::string& shown) {
    std::string text;
    std::string chunk(std::size_t {1} << 16, '\0');
    while (stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || stream.gcount() > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        if (text.size() > max_project_text_size) {
            throw OrvaltLoadProjectError("The project file at '" + shown + "' is larger than " +
                                         std::to_string(max_project_text_size) + " bytes.");
        }
    }
    return text;
}

}  // namespace

json read_project_file(const fs::path& file) { return read_project_file(file, file); }

json read_project_file(const fs::path& file, const fs::path& shown_as) {
    const std::string shown = shown_as.native();
    std::ifstream stream(file, std::ios::binary);
    std::error_code error;
    if (!stream.is_open() || fs::is_directory(file, error)) {
        throw OrvaltLoadProjectError("Could not open the uncompressed project file at '" + shown + "'.");
    }
    const std::string text = read_capped_project_text(stream, shown);
    const json_input::Source source {"project", "The project file at '" + shown + "'"};
    return json_input::read(source, [&] { return json_input::parse(text, source); });
}

std::shared_ptr<Planner> load_confined_project(const fs::path& directory) {
    const json project = read_project_file(directory / "project.json");
    check_file_references(project, directory);
    const MeshConfinement confinement(directory);
    return Planner::load_from_json(project, directory);
}

namespace {

//! An open descriptor of the file, which it holds locked: a holder removes the file before it lets
//! go, so a lock taken on a file that is no longer at its path is let go and taken anew.
int lock_file(const fs::path& file, const std::string& name) {
    for (;;) {
        const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        int result = descriptor < 0 ? -1 : 0;
        while (descriptor >= 0 && (result = ::flock(descriptor, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            const int reason = errno;
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            throw OrvaltLoadProjectError("Could not lock the project directory of '" + name + "' with the file '" +
                                         file.native() + "': " + std::generic_category().message(reason) + ".");
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(descriptor, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return descriptor;
        }
        ::close(descriptor);
    }
}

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
    std::unique_lock held {*mutex};
    file = project_user_directory() / ("." + name + ".lock");
    descriptor = lock_file(file, name);
    held.release();
}

ProjectDirectoryLock::~ProjectDirectoryLock() {
    // Removed while held, so that no load waits on a file that is no longer the lock.
    ::unlink(file.c_str());
    ::close(descriptor);
    mutex->unlock();
}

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
    // A load removes its stem's leftover work directories and keeps a lock file beside the
    // directory: a project of such a name would be taken for them.
    if (name.starts_with(extracting_prefix) || name.starts_with(replaced_prefix) ||
        (name.starts_with('.') && name.ends_with(".lock"))) {
        throw OrvaltLoadProjectError(lead +
                                     ", which is reserved for the work of loading projects: a project name "
                                     "must not start with \"" +
                                     extracting_prefix + "\" or \"" + replaced_prefix +
                                     "\", nor start with \".\" and end with \".lock\".");
    }
}

}  // namespace projects

std::shared_ptr<Planner> Planner::load_from_json_file(const fs::path& file, const fs::path& base_path) {
    return load_from_json(projects::read_project_file(file), base_path);
}

std::shared_ptr<Planner> Planner::load_from_project_file(const fs::path& file) {
    projects::ProjectArchive archive(file);
    const projects::ProjectDirectoryLock lock(archive.name());
    return projects::load_confined_project(archive.extract());
}

}  // namespace orvalt
