#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvalt::detail {

//! The frame as a JSON object, or none when it is not valid JSON, not an object, nests deeper than
//! outside JSON may, or repeats a key (the parser itself would silently keep the last one).
std::optional<nlohmann::json> parse_vizant_frame(const std::string& payload);

}  // namespace orvalt::detail
