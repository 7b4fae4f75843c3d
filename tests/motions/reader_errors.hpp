#pragma once

// The error a JSON reader raises, as one line: its kind and its text.

#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::test {

//! "type_error: …", "out_of_range: …" with the JSON library's text, "orvalt: topic: message", or
//! "no error".
template <class Call>
std::string reader_error(Call call) {
    try {
        call();
    } catch (const nlohmann::json::type_error& error) {
        return std::string("type_error: ") + error.what();
    } catch (const nlohmann::json::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    } catch (const OrvaltError& error) {
        return "orvalt: " + error.type + ": " + error.message;
    }
    return "no error";
}

}  // namespace orvalt::test
