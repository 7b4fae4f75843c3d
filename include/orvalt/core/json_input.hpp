#pragma once

// Readers of JSON that comes from outside (project files, archives, downloads, plan files, trajectory
// files, visualiser frames). The JSON library parses without recursion, but copying, comparing,
// writing and reading BSON recurse once per level: a document nested a hundred thousand levels deep
// overflows the stack. Every such reader therefore refuses nesting beyond one stated depth, before
// the tree is built.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalt::json_input {

//! The deepest nesting of arrays and objects accepted from outside; the documents of this library
//! nest a few dozen levels at most.
constexpr std::size_t max_depth {256};

//! Where a refusal is reported: OrvaltLoadProjectError for the topic "project", else OrvaltError of
//! the topic. `what` names the input in the message, e.g. "The project file at 'cell.json'".
struct Source {
    std::string topic;
    std::string what;
};

//! Strict JSON text; invalid text fails with the JSON library's parse error as before.
nlohmann::json parse(std::string_view text, const Source& source);
nlohmann::json parse(std::istream& stream, const Source& source);

//! A strict BSON document; invalid bytes fail with the JSON library's parse error as before.
nlohmann::json parse_bson(const std::vector<unsigned char>& bytes, const Source& source);

//! Throws the error of the source for nesting deeper than max_depth.
[[noreturn]] void refuse_depth(const Source& source);

}  // namespace orvalt::json_input
