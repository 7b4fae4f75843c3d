#pragma once

// Number reads for JSON readers: a value that does not fit the stored type is refused
// instead of being converted with undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::detail {

inline float to_float(const nlohmann::json& value, const std::string& key, const std::string& topic) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::abs(number) > std::numeric_limits<float>::max()) {
        throw OrvaltError(topic, "The value '" + value.dump() + "' of '" + key + "' is out of range.");
    }
    return static_cast<float>(number);
}

inline std::int32_t to_int32(const nlohmann::json& value, const std::string& key, const std::string& topic) {
    const double number = value.get<double>();
    if (!(number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) ||
        number != std::trunc(number)) {
        throw OrvaltError(topic, "The value '" + value.dump() + "' of '" + key + "' is not a 32-bit integer.");
    }
    return static_cast<std::int32_t>(number);
}

}  // namespace orvalt::detail
