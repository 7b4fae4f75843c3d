#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/frame.hpp>

namespace orvalt {

//! Every byte through tolower: in the default and UTF-8 locales only A to Z change.
std::string to_lower(const std::string& text);

//! Something in a scene that is found by name or tag: obstacles, cameras, robots, points.
class Element {
public:
    std::string name;
    Frame origin {Frame::Identity()};
    std::vector<std::string> tags;

    //! Whether some tag equals the given one, or is "<tag>=value"; case-insensitive.
    bool has_tag(const std::string& tag) const;

    //! The value of the first tag "<key>=value" (key case-insensitive), exactly as written.
    std::optional<std::string> get_parameter(const std::string& key) const;

    //! Writes "name", "origin" and "tags" into j, leaving its other keys alone.
    static void to_json(nlohmann::json& j, const Element& element);

    //! Reads "name" and "tags" (both optional); the origin is left to each derived reader.
    static void from_json(const nlohmann::json& j, Element& element);
};

}  // namespace orvalt
