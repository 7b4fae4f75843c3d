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

#include <orvalt/core/exceptions.hpp>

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

//! Runs the read of the value under `key`, adding the key to the message of any error it raises
//! (" (reading 'key')"), keeping the JSON library's error kinds; `describe` turns the keys into a path.
template <class Read>
auto read_key(const std::string& key, Read&& read) -> decltype(read()) {
    const auto without_prefix = [](const char* what) {
        const std::string text(what);
        const auto end = text.find("] ");
        return end == std::string::npos ? text : text.substr(end + 2);
    };
    const std::string context = " (reading '" + key + "')";
    try {
        return read();
    } catch (const nlohmann::json::type_error& error) {
        throw nlohmann::json::type_error::create(error.id, without_prefix(error.what()) + context, nullptr);
    } catch (const nlohmann::json::out_of_range& error) {
        throw nlohmann::json::out_of_range::create(error.id, without_prefix(error.what()) + context, nullptr);
    } catch (const OrvaltError& error) {
        throw OrvaltError(error.type, error.message + context);
    }
}

//! The JSON library's error as a sentence for a user, naming the key or path where the error
//! carries one: "'duration' must be a number, not null", "'start.position' is missing".
std::string describe(const nlohmann::json::exception& error);

//! Throws the error of the source for an error of the JSON library while its content was read.
[[noreturn]] void refuse(const Source& source, const nlohmann::json::exception& error);

//! Runs the read of an outside document, turning an error of the JSON library (invalid text, a
//! missing key, a value of the wrong type) into the error of the source.
template <class Read>
auto read(const Source& source, Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const nlohmann::json::exception& error) {
        refuse(source, error);
    }
}

}  // namespace orvalt::json_input
