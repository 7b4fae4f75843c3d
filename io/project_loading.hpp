#pragma once

// What the project readers share: the error context of a project element, the planner factory with
// confinement of file references, and the archive extraction.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>

struct zip;

namespace orvalt {

class Camera;
class Environment;
class Obstacle;
class Planner;

namespace projects {

//! Which errors of a read read_project_part names the part in.
enum class PartErrors {
    //! The JSON library's and the other OrvaltErrors; an OrvaltLoadProjectError, which names what
    //! it refers to, passes unchanged.
    OtherThanProjectErrors,
    //! Every error of the JSON library and every OrvaltError, for a reader that knows nothing of
    //! where in a project it reads.
    All,
};

//! Runs the read, turning an error of the JSON library or an OrvaltError into an
//! OrvaltLoadProjectError that names what was read: `what` is the text, or a callable that makes it
//! only when needed.
template <class What, class Read>
auto read_project_part(const What& what, Read&& read, PartErrors errors = PartErrors::OtherThanProjectErrors)
    -> decltype(read()) {
    const auto refuse = [&](const std::string& detail) {
        std::string text;
        if constexpr (std::is_invocable_v<const What&>) {
            text = what();
        } else {
            text = what;
        }
        return OrvaltLoadProjectError("Error while loading " + text + " from the project: " + detail);
    };
    try {
        return read();
    } catch (const nlohmann::json::exception& error) {
        throw refuse(json_input::describe(error) + ".");
    } catch (const OrvaltLoadProjectError& error) {
        if (errors == PartErrors::All) {
            throw refuse(error.message);
        }
        throw;
    } catch (const OrvaltError& error) {
        throw refuse(error.message);
    }
}

//! A project load that failed for a setting of the process rather than for the project: the
//! telemetry settings a planner reads when it is made.
class RefusedSetting : public OrvaltLoadProjectError {
public:
    using OrvaltLoadProjectError::OrvaltLoadProjectError;
};

//! "kind 'name'" when the entry has a string "name", else "kind at position".
std::string describe_entry(const std::string& kind, const nlohmann::json& entry, const std::string& position);

//! add_element_to_environment, with the element's position in the document for the messages.
void add_element_tree(Environment& environment, const nlohmann::json& element,
                      const std::optional<std::string>& default_class, const std::string& position);

//! The index of the first entry whose "uid" is the uid; none for a list that is not an array.
std::optional<std::size_t> find_uid(const std::string& uid, const nlohmann::json& elements);

//! The entries of a list by uid, as find_uid finds them, built in one pass over the list.
class UidIndex {
public:
    //! Keeps a reference to the list, which must outlive the index.
    explicit UidIndex(const nlohmann::json& elements);

    //! find_uid's result, also its error for an entry that is not an object before the match.
    std::optional<std::size_t> find(const std::string& uid) const;
    const nlohmann::json& entry(std::size_t index) const { return (*elements)[index]; }

private:
    const nlohmann::json* elements;
    std::unordered_map<std::string_view, std::size_t> positions;
    std::optional<std::size_t> first_non_object;
};

//! Throw OrvaltLoadProjectError naming the element (as describe_entry gives it) for a value that no
//! scene can hold: not finite, a pose that is no placement in a work cell, a negative size.
void check_project_values(const Obstacle& obstacle, const std::string& element);
void check_project_values(const Camera& camera, const std::string& element);

//! Throws OrvaltLoadProjectError for a "file_path" anywhere in the document that is absolute or
//! leads out of the base directory.
void check_file_references(const nlohmann::json& project, const std::filesystem::path& base_path);

//! The document of a project file; OrvaltLoadProjectError when it cannot be opened.
nlohmann::json read_project_file(const std::filesystem::path& file);
//! read_project_file, with `shown_as` in place of the file's path in the messages.
nlohmann::json read_project_file(const std::filesystem::path& file, const std::filesystem::path& shown_as);

//! Loads the project.json of a directory that came from outside (an archive or a download): its file
//! references must stay inside the directory.
std::shared_ptr<Planner> load_confined_project(const std::filesystem::path& directory);

//! The names of a load's work directories in the user directory start so, followed by the stem.
inline constexpr const char* extracting_prefix = ".extracting-";
inline constexpr const char* replaced_prefix = ".replaced-";

//! Throws OrvaltLoadProjectError for a name that cannot name a directory of its own in the user
//! directory: empty, ".", "..", or holding a path separator or a NUL character, or one the loads
//! keep for their work directories and locks. The message starts with `lead`, which shows the name
//! and where it came from.
void check_project_name(const std::string& name, const std::string& lead);

//! The origin kept in the marker of the extraction in `directory`, or none when the directory is no
//! extraction or its marker cannot be read.
std::optional<std::string> extraction_origin(const std::filesystem::path& directory);

//! Held while the extraction directory of the name (an archive's stem, or the safe name of a cloud
//! project, which names the same directory) is written and loaded: two loads of one name take turns,
//! in this process and across processes (by a lock on the file "." + name + ".lock" beside the
//! directory, there while a load holds it), so that neither replaces the files the other still reads.
class ProjectDirectoryLock {
public:
    //! The name must have passed check_project_name.
    explicit ProjectDirectoryLock(const std::string& name);
    ~ProjectDirectoryLock();
    ProjectDirectoryLock(const ProjectDirectoryLock&) = delete;
    ProjectDirectoryLock& operator=(const ProjectDirectoryLock&) = delete;

private:
    std::shared_ptr<std::mutex> mutex;
    std::filesystem::path file;
    int descriptor {-1};
};

//! utils::get_temp_directory, with an OrvaltLoadProjectError that names the home setting when the
//! user directory cannot be made.
std::filesystem::path project_user_directory();

//! An archive's files in a work directory of the user directory, checked and not yet in place; the
//! directory is removed unless `place` moved it. The caller holds the stem's ProjectDirectoryLock
//! while it lives.
class StagedExtraction {
public:
    StagedExtraction(StagedExtraction&& other) noexcept;
    StagedExtraction& operator=(StagedExtraction&&) = delete;
    StagedExtraction(const StagedExtraction&) = delete;
    StagedExtraction& operator=(const StagedExtraction&) = delete;
    ~StagedExtraction();

    //! Where the files are until they are placed. Nothing made from them may keep this path.
    const std::filesystem::path& directory() const { return work; }

    //! The text with the files of `directory` named where they are to go, for the messages of a
    //! check, which outlive the work directory.
    std::string named_in_place(const std::string& text) const;

    //! Moves the files into place as the directory of the stem, which it returns; the earlier
    //! extraction there is replaced, or kept when the move fails (OrvaltLoadProjectError).
    std::filesystem::path place();

private:
    friend class ProjectArchive;
    StagedExtraction(std::filesystem::path work, std::filesystem::path destination, std::string stem,
                     std::string shown);

    std::filesystem::path work;
    std::filesystem::path destination;
    std::string stem;
    std::string shown;
};

//! A project archive, opened and checked; nothing is written before `stage` or `extract`.
class ProjectArchive {
public:
    struct Entry {
        std::uint64_t index;
        std::string name;
        std::uint64_t size;
    };

    //! Called with the project document of a fresh extraction, read as a load reads it, and the
    //! directory the extraction is to replace; an exception leaves that directory as it was.
    using DocumentCheck = std::function<void(const nlohmann::json&, const std::filesystem::path&)>;

    //! Throws OrvaltLoadProjectError for an archive that cannot be read or is refused.
    explicit ProjectArchive(const std::filesystem::path& file);
    //! The archive in `file`, shown and extracted as though it were at `named_as`.
    ProjectArchive(const std::filesystem::path& file, const std::filesystem::path& named_as);
    ~ProjectArchive();
    ProjectArchive(const ProjectArchive&) = delete;
    ProjectArchive& operator=(const ProjectArchive&) = delete;

    //! The name of the archive's extraction directory, checked by check_project_name.
    const std::string& name() const { return stem; }

    //! Extracts the archive into a fresh work directory, to be placed as the directory of the
    //! archive's stem in the user directory; work directories of the stem left by killed loads are
    //! removed first. The caller holds the stem's ProjectDirectoryLock. `origin` is kept in the
    //! extraction's marker (see extraction_origin); with a check, an extraction whose document fails
    //! it, or that has none, is removed and the error passes on.
    StagedExtraction stage(const std::string& origin = {}, const DocumentCheck& check = {});
    //! `stage`, placed at once.
    std::filesystem::path extract(const std::string& origin = {}, const DocumentCheck& check = {});

private:
    struct ArchiveCloser {
        void operator()(zip* archive) const;
    };

    std::string shown;
    std::string stem;
    std::unique_ptr<zip, ArchiveCloser> archive;
    std::vector<Entry> entries;
};

}  // namespace projects

}  // namespace orvalt
