#pragma once

// Reads for the path and path-following readers. A missing key raises the JSON library's
// out-of-range error and a value of another JSON type its type error, here with the key named;
// numbers that are not finite and arrays of the wrong length raise OrvaltError naming the key.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>

#include "json_checks.hpp"

namespace orvalt::detail {

inline void expect_type(const nlohmann::json& value, bool matches, const char* expected, const std::string& key) {
    if (!matches) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be ") + expected + ", but is " + value.type_name() + " at '" + key + "'",
            &value);
    }
}

inline double read_number(const nlohmann::json& j, const std::string& key, const char* topic) {
    const nlohmann::json& value = j.at(key);
    expect_type(value, value.is_number(), "number", key);
    return finite_number(value.get<double>(), key, topic);
}

inline bool read_bool(const nlohmann::json& j, const std::string& key) {
    const nlohmann::json& value = j.at(key);
    expect_type(value, value.is_boolean(), "boolean", key);
    return value.get<bool>();
}

inline std::string read_string(const nlohmann::json& j, const std::string& key) {
    const nlohmann::json& value = j.at(key);
    expect_type(value, value.is_string(), "string", key);
    return value.get<std::string>();
}

//! An array of finite numbers of any length.
inline std::vector<double> read_numbers(const nlohmann::json& j, const std::string& key, const char* topic) {
    const nlohmann::json& value = j.at(key);
    expect_type(value, value.is_array(), "array", key);
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string entry = key + "[" + std::to_string(i) + "]";
        expect_type(value[i], value[i].is_number(), "number", entry);
        numbers.push_back(finite_number(value[i].get<double>(), entry, topic));
    }
    return numbers;
}

template <std::size_t N>
std::array<double, N> read_fixed_numbers(const nlohmann::json& j, const std::string& key, const char* topic) {
    const auto numbers = read_numbers(j, key, topic);
    if (numbers.size() != N) {
        throw OrvaltError(topic, "'" + key + "' has " + std::to_string(numbers.size()) + " values, while it needs " +
                                     std::to_string(N) + ".");
    }
    std::array<double, N> result;
    std::copy(numbers.begin(), numbers.end(), result.begin());
    return result;
}

//! The 16 entries of a frame's matrix in storage order.
inline Frame read_frame(const nlohmann::json& j, const std::string& key, const char* topic) {
    return Frame::from_matrix(read_fixed_numbers<16>(j, key, topic));
}

}  // namespace orvalt::detail
