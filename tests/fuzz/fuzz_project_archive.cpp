// Builds a project archive from the input with libzip and loads it, the way a project file reaches the
// archive reader. The input is the text of project.json, optionally followed by further entries, each
// introduced by a line "@@ <name>" and holding the bytes up to the next such line:
//     {"environment": ...}
//     @@ meshes/part.stl
//     solid ...
// A name "dir:<name>" makes a directory entry and "link:<name>" a symbolic link whose target is the
// entry's bytes. Absolute names are placed under this process's scratch directory, so that an
// archive reader writing where it must not stays inside it. An input that starts with "@@ " has no
// project.json entry of its own.
// OrvaltError and JSON library errors are the answers for bad input; anything else escaping, a crash
// or a sanitizer report is a finding, and so is any file written outside the extraction directory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/planner/planner.hpp"
#include "fuzz_planning.hpp"
#include "fuzz_project.hpp"

namespace {

namespace fs = std::filesystem;

fs::path scratch;
fs::path archive_file;

struct ArchiveEntry {
    enum class Kind { File, Directory, Link };
    std::string name;
    std::string data;
    Kind kind {Kind::File};
};

std::vector<ArchiveEntry> split_entries(std::string_view input) {
    static constexpr std::string_view separator = "\n@@ ";
    std::vector<ArchiveEntry> entries;
    const std::string text = "\n" + std::string(input);
    std::size_t at = 0;
    std::size_t next = text.find(separator);
    // The first chunk, before any separator, is project.json.
    if (next != 0) {
        entries.push_back({"project.json", text.substr(1, next == std::string::npos ? std::string::npos : next - 1)});
    }
    while (next != std::string::npos) {
        at = next + separator.size();
        next = text.find(separator, at);
        const std::string chunk = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        const auto line_end = chunk.find('\n');
        ArchiveEntry entry {chunk.substr(0, line_end), line_end == std::string::npos ? "" : chunk.substr(line_end + 1)};
        if (entry.name.starts_with("dir:")) {
            entry.kind = ArchiveEntry::Kind::Directory;
            entry.name.erase(0, 4);
        } else if (entry.name.starts_with("link:")) {
            entry.kind = ArchiveEntry::Kind::Link;
            entry.name.erase(0, 5);
        }
        if (entry.name.starts_with('/')) {
            entry.name = scratch.native() + entry.name;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes the archive, entries stored uncompressed; false when libzip refuses it (no entries, a name
// it does not take).
bool write_archive(const std::vector<ArchiveEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(archive_file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == ArchiveEntry::Kind::Directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_GUESS);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        if (entry.kind == ArchiveEntry::Kind::Link) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    std::error_code exists;
    return fs::exists(archive_file, exists);
}

std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        names.insert(entry.path().filename().native());
    }
    return names;
}

// Everything an extraction writes lies in the archive's own directory under the user directory, beside
// the library's own telemetry directory that every planner makes.
void check_nothing_written_outside() {
    const std::set<std::string> scratch_names {"a.stl", "b.obj", "archives", "home"};
    const std::set<std::string> home_names {".orvalt"};
    const auto user_names = names_in(scratch / "home" / ".orvalt");
    const bool only_extraction = std::all_of(user_names.begin(), user_names.end(), [](const std::string& name) {
        return name == "fuzz" || name == "telemetry";
    });
    if (names_in(scratch) != scratch_names || names_in(scratch / "home").size() > 1 ||
        (names_in(scratch / "home").size() == 1 && names_in(scratch / "home") != home_names) || !only_extraction ||
        names_in(scratch / "archives") != std::set<std::string> {"fuzz.orvalt-project"}) {
        std::fprintf(stderr, "The archive reader wrote outside its extraction directory.\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch = fuzz::make_project("project_archive");
    fs::create_directories(scratch / "archives");
    fs::create_directories(scratch / "home");
    archive_file = scratch / "archives" / "fuzz.orvalt-project";
    fuzz::keep_to_scratch((scratch / "home").native());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (fuzz::names_special_files(input)) {
        return 0;
    }
    const auto entries = split_entries(input);
    if (entries.empty() || !write_archive(entries)) {
        return 0;
    }
    try {
        (void)orvalt::Planner::load_from_project_file(archive_file);
    } catch (const nlohmann::json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    check_nothing_written_outside();
    return 0;
}
