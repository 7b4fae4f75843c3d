#pragma once

// Reads of the motion and path readers: each names the key it reads in the errors it raises,
// keeping the JSON library's error kinds for missing keys and wrong types.

#include <array>
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/json_input.hpp>

#include "json_checks.hpp"

namespace orvalt::detail {

using json_input::read_key;

//! The value under a required key; a missing key raises the JSON library's error naming it.
template <class T>
T read_required(const nlohmann::json& j, const std::string& key) {
    const nlohmann::json& value = j.at(key);
    return read_key(key, [&] { return value.get<T>(); });
}

//! Fills `target` from the value under a required key with the type's own reader.
template <class T>
void read_into(const nlohmann::json& j, const std::string& key, T& target) {
    const nlohmann::json& value = j.at(key);
    read_key(key, [&] { from_json(value, target); });
}

inline double read_number(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    return finite_number(read_required<double>(j, key), key, topic);
}

inline bool read_bool(const nlohmann::json& j, const std::string& key) { return read_required<bool>(j, key); }

//! A frame of 16 finite entries; a shorter array raises the JSON library's error.
inline Frame read_frame(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    const nlohmann::json& value = j.at(key);
    if (value.is_array() && value.size() > 16) {
        throw OrvaltError(topic,
                          "'" + key + "' has " + std::to_string(value.size()) + " values, while a frame has 16.");
    }
    // A value that is no number is named as such, before the frame reader refuses the matrix.
    if (value.is_array() && value.size() == 16 &&
        std::all_of(value.begin(), value.end(), [](const nlohmann::json& entry) { return entry.is_number(); })) {
        std::vector<double> entries;
        for (const auto& entry : value) {
            entries.push_back(entry.get<double>());
        }
        check_finite(entries, key, topic);
    }
    return read_key(key, [&] { return value.get<Frame>(); });
}

inline std::string read_string(const nlohmann::json& j, const std::string& key) {
    return read_required<std::string>(j, key);
}

//! An array of finite numbers of any length.
inline std::vector<double> read_numbers(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    auto numbers = read_required<std::vector<double>>(j, key);
    check_finite(numbers, key, topic);
    return numbers;
}

template <std::size_t N>
std::array<double, N> read_fixed_numbers(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    const auto numbers = read_numbers(j, key, topic);
    if (numbers.size() != N) {
        throw OrvaltError(topic, "'" + key + "' has " + std::to_string(numbers.size()) + " values, while it needs " +
                                     std::to_string(N) + ".");
    }
    std::array<double, N> result;
    std::copy(numbers.begin(), numbers.end(), result.begin());
    return result;
}

//! Refuses a value of another JSON type with the JSON library's type error, naming what was read.
inline void expect_type(const nlohmann::json& value, bool matches, const char* expected, const std::string& what) {
    if (!matches) {
        throw nlohmann::json::type_error::create(302,
                                                 std::string("type must be ") + expected + ", but is " +
                                                     value.type_name() + " (reading '" + what + "')",
                                                 &value);
    }
}

}  // namespace orvalt::detail
