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

#include "json_checks.hpp"

namespace orvalt::detail {

inline std::string without_prefix(const char* what) {
    const std::string text(what);
    const auto end = text.find("] ");
    return end == std::string::npos ? text : text.substr(end + 2);
}

//! Runs the read of the value under `key`, adding the key to the message of any error it raises.
template <class Read>
auto read_key(const std::string& key, Read&& read) -> decltype(read()) {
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

inline bool read_bool(const nlohmann::json& j, const std::string& key) {
    return read_required<bool>(j, key);
}

//! A frame of 16 finite entries; a shorter array raises the JSON library's error.
inline Frame read_frame(const nlohmann::json& j, const std::string& key, const std::string& topic) {
    const nlohmann::json& value = j.at(key);
    if (value.is_array() && value.size() > 16) {
        throw OrvaltError(topic, "'" + key + "' has " + std::to_string(value.size()) +
                                     " values, while a frame has 16.");
    }
    const Frame frame = read_key(key, [&] { return value.get<Frame>(); });
    const auto entries = frame.to_matrix();
    check_finite(std::vector<double>(entries.begin(), entries.end()), key, topic);
    return frame;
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
        throw nlohmann::json::type_error::create(
            302, std::string("type must be ") + expected + ", but is " + value.type_name() + " (reading '" + what + "')",
            &value);
    }
}

}  // namespace orvalt::detail
