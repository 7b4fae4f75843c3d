#pragma once

#include <orvalt/core/cxx_standard.hpp>

// Projects: a whole planning scene (robots, obstacles, waypoints, cameras and named motions) saved as
// one JSON document, optionally packed with its mesh and robot files into a ZIP archive. The planner
// factories that read them are static members of Planner (planner/planner.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvalt {

class Environment;

//! A uid that a project element refers to but no element carries. It only travels inside project
//! loading, which reports it as an OrvaltLoadProjectError.
class OrvaltMissingUUIDError : public std::runtime_error {
public:
    std::string uid;

    explicit OrvaltMissingUUIDError(const std::string& uid);
};

//! Adds the element and, depth first, its children to the environment. The class is the element's
//! "class", else the default class; children have no default class.
void add_element_to_environment(std::shared_ptr<Environment>& environment, const nlohmann::json& element,
                                const std::optional<std::string>& default_class = std::nullopt);

//! A copy of the first entry of the list whose "uid" is the uid; entries without "uid" never match.
//! Throws OrvaltMissingUUIDError when none does.
nlohmann::json get_by_uid(const std::string& uid, const nlohmann::json& elements);

namespace projects {

//! Archives are outside input: larger or fuller ones are refused before anything is written.
constexpr std::uint64_t max_archive_entries {10000};
//! The sum of the uncompressed sizes of all entries, in bytes.
constexpr std::uint64_t max_archive_size {std::uint64_t {1} << 30};

//! The largest project document read, in bytes of text: its tree takes many times that in memory.
constexpr std::uint64_t max_project_text_size {std::uint64_t {32} << 20};

//! Written into every directory that an archive was extracted into; only such a directory is ever
//! replaced by a later extraction.
constexpr const char* extraction_marker = ".orvalt-extracted";

}  // namespace projects

}  // namespace orvalt
