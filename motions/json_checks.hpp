#pragma once

// Reads of numbers and joint vectors for the motion readers: the JSON library raises its own
// errors for missing keys and wrong types; these add refusals of values the types cannot hold.

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::detail {

inline std::string number_text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

inline double finite_number(double value, const std::string& key, const std::string& topic) {
    if (!std::isfinite(value)) {
        throw OrvaltError(topic, "The value '" + number_text(value) + "' of '" + key + "' is not finite.");
    }
    return value;
}

inline void check_finite(const std::vector<double>& values, const std::string& key, const std::string& topic) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            throw OrvaltError(topic, "The value '" + number_text(values[i]) + "' at index " + std::to_string(i) +
                                         " of '" + key + "' is not finite.");
        }
    }
}

//! The array under `key`, required, every entry a finite number.
inline std::vector<double> read_vector(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    auto values = j.at(key).get<std::vector<double>>();
    check_finite(values, key, topic);
    return values;
}

inline void check_length(const std::vector<double>& values, std::size_t length, const std::string& key,
                         const std::string& reference, const std::string& topic) {
    if (values.size() != length) {
        throw OrvaltError(topic, "'" + key + "' has " + std::to_string(values.size()) + " values, while '" + reference +
                                     "' has " + std::to_string(length) + ".");
    }
}

}  // namespace orvalt::detail
