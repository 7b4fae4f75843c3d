/*
 * Matches an element's tags without regard to case and stores its common fields as JSON. A tag is
 * either a bare word or a key=value pair.
 */
#include <orvalt/core/element.hpp>

#include <cctype>

#include <nlohmann/json.hpp>

namespace orvalt {

std::string to_lower(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool Element::has_tag(const std::string& tag) const {
    const std::string wanted = to_lower(tag);
    const std::string key = wanted + "=";
    for (const auto& g : tags) {
        const std::string lower = to_lower(g);
        // The "=" keeps longer words out: "speed" matches "Speed=3" but not "speedy".
        if (lower == wanted || lower.starts_with(key)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> Element::get_parameter(const std::string& key) const {
    const std::string prefix = to_lower(key) + "=";
    for (const auto& g : tags) {
        if (to_lower(g).starts_with(prefix)) {
            // Cut from the original tag to keep the value's case: "Group=A1" gives "A1". The first
            // match wins.
            return g.substr(prefix.size());
        }
    }
    return std::nullopt;
}

void Element::to_json(nlohmann::json& j, const Element& element) {
    j["name"] = element.name;
    j["origin"] = element.origin;
    j["tags"] = element.tags;
}

void Element::from_json(const nlohmann::json& j, Element& element) {
    element.name = j.value("name", std::string {});
    element.tags = j.value("tags", std::vector<std::string> {});
}

}  // namespace orvalt
