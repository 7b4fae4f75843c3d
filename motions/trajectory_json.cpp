#include <orvalt/motions/trajectory.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/core/utils.hpp>

#include "json_checks.hpp"
#include "json_reads.hpp"
#include "topics.hpp"

namespace orvalt {

namespace {

std::size_t read_degrees_of_freedom(const nlohmann::json& value) {
    // A negative or fractional count would wrap or truncate into a different joint count.
    const bool unsigned_integer =
        value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (unsigned_integer) {
        return Trajectory::checked_degrees_of_freedom(value.get<std::size_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number >= 0.0 && number == std::trunc(number) &&
            number < static_cast<double>(std::numeric_limits<std::size_t>::max())) {
            return Trajectory::checked_degrees_of_freedom(static_cast<std::size_t>(number));
        }
    }
    if (value.is_number()) {
        throw OrvaltError(trajectory_topic, "The value '" + value.dump() + "' of 'degrees_of_freedom' is not a count.");
    }
    // the JSON library's type error
    return detail::read_key("degrees_of_freedom", [&] { return value.get<std::size_t>(); });
}

//! The key of the first entry that is not what a list of `depth` levels of numbers holds there: the
//! key itself when it is no list, else e.g. "positions[3][1]".
std::string first_wrong_number_entry(const nlohmann::json& value, const std::string& key, int depth) {
    if (depth == 0 || !value.is_array()) {
        return key;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& entry = value[i];
        const bool fits = depth == 1 ? entry.is_number() : entry.is_array();
        const std::string entry_key = key + "[" + std::to_string(i) + "]";
        if (!fits) {
            return entry_key;
        }
        if (depth > 1) {
            const std::string inner = first_wrong_number_entry(entry, entry_key, depth - 1);
            if (inner != entry_key) {
                return inner;
            }
        }
    }
    return key;
}

//! A list of numbers (`depth` 1) or of rows of numbers (2) under the key; a wrong entry is named by
//! its place in the errors, which costs a second look at the list only when the read failed.
template <class T>
T read_number_lists(const nlohmann::json& j, const char* key, int depth) {
    const nlohmann::json& value = j.at(key);
    try {
        return value.get<T>();
    } catch (const nlohmann::json::type_error&) {
        return detail::read_key(first_wrong_number_entry(value, key, depth), [&] { return value.get<T>(); });
    }
}

std::vector<std::vector<double>> read_rows(const nlohmann::json& j, const char* key, std::size_t samples,
                                           std::size_t dofs) {
    auto rows = read_number_lists<std::vector<std::vector<double>>>(j, key, 2);
    if (rows.size() != samples) {
        throw OrvaltError(trajectory_topic, "'" + std::string(key) + "' has " + std::to_string(rows.size()) +
                                                " rows, while 'times' has " + std::to_string(samples) + " entries.");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != dofs) {
            throw OrvaltError(trajectory_topic,
                              "Row " + std::to_string(i) + " of '" + key + "' has " + std::to_string(rows[i].size()) +
                                  " values, while degrees_of_freedom is '" + std::to_string(dofs) + "'.");
        }
        detail::check_finite(rows[i], std::string(key) + "[" + std::to_string(i) + "]", trajectory_topic);
    }
    return rows;
}

//! A plan's times run from 0 to its duration; a cut-out trajectory may keep its first time stamp, so
//! the duration is either the last time stamp or the span of the time stamps.
void check_trajectory_duration(double duration, const std::vector<double>& times) {
    if (duration < 0.0) {
        throw OrvaltError(trajectory_topic,
                          "The value '" + detail::number_text(duration) + "' of 'duration' is negative.");
    }
    if (times.empty()) {
        return;
    }
    // Sums and products of time steps differ from the stored end in the last digits only.
    const auto matches = [&](double end) { return std::abs(duration - end) <= 1e-6 * std::max(1.0, std::abs(end)); };
    const double span = times.back() - times.front();
    if (!matches(times.back()) && !matches(span)) {
        throw OrvaltError(trajectory_topic, "The value '" + detail::number_text(duration) +
                                                "' of 'duration' contradicts 'times', which end at " +
                                                detail::number_text(times.back()) + ".");
    }
}

//! What from_json would refuse, refused before it is written: a text that cannot be read back.
void check_trajectory_writable(const Trajectory& t) {
    (void)Trajectory::checked_degrees_of_freedom(t.degrees_of_freedom);
    detail::finite_number(t.duration, "duration", trajectory_topic);
    detail::check_finite(t.times, "times", trajectory_topic);
    check_trajectory_duration(t.duration, t.times);
    const std::size_t samples = t.times.size();
    for (const auto& [key, rows] : {std::pair {"positions", &t.positions}, std::pair {"velocities", &t.velocities},
                                    std::pair {"accelerations", &t.accelerations}}) {
        if (rows->size() != samples) {
            throw OrvaltError(trajectory_topic, "'" + std::string(key) + "' has " + std::to_string(rows->size()) +
                                                    " rows, while 'times' has " + std::to_string(samples) +
                                                    " entries.");
        }
        for (std::size_t i = 0; i < samples; ++i) {
            if ((*rows)[i].size() != t.degrees_of_freedom) {
                throw OrvaltError(trajectory_topic, "Row " + std::to_string(i) + " of '" + key + "' has " +
                                                        std::to_string((*rows)[i].size()) +
                                                        " values, while degrees_of_freedom is '" +
                                                        std::to_string(t.degrees_of_freedom) + "'.");
            }
            detail::check_finite((*rows)[i], std::string(key) + "[" + std::to_string(i) + "]", trajectory_topic);
        }
    }
}

// With the system's reason: a missing folder and a file without permission need different fixes.
std::string file_error(const std::filesystem::path& file, int reason) {
    return "Failed to open trajectory file at '" + file.native() + "'" +
           (reason != 0 ? ": " + std::generic_category().message(reason) : "");
}

}  // namespace

void to_json(nlohmann::json& j, const Trajectory& trajectory) {
    j = nlohmann::json::object();
    j["id"] = trajectory.id;
    j["motion"] = trajectory.motion;
    j["degrees_of_freedom"] = trajectory.degrees_of_freedom;
    j["duration"] = trajectory.duration;
    j["times"] = trajectory.times;
    j["positions"] = trajectory.positions;
    j["velocities"] = trajectory.velocities;
    j["accelerations"] = trajectory.accelerations;
}

void from_json(const nlohmann::json& j, Trajectory& trajectory) {
    if (!j.is_object()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
    }
    trajectory.id = detail::read_key("id", [&] { return j.value("id", std::string {}); });
    trajectory.motion = detail::read_key("motion", [&] { return j.value("motion", std::string {}); });
    trajectory.degrees_of_freedom = read_degrees_of_freedom(j.at("degrees_of_freedom"));
    trajectory.duration =
        detail::finite_number(detail::read_required<double>(j, "duration"), "duration", trajectory_topic);
    trajectory.times = read_number_lists<std::vector<double>>(j, "times", 1);
    detail::check_finite(trajectory.times, "times", trajectory_topic);
    const std::size_t samples = trajectory.times.size();
    const std::size_t dofs = trajectory.degrees_of_freedom;
    trajectory.positions = read_rows(j, "positions", samples, dofs);
    trajectory.velocities = read_rows(j, "velocities", samples, dofs);
    trajectory.accelerations = read_rows(j, "accelerations", samples, dofs);
    check_trajectory_duration(trajectory.duration, trajectory.times);
}

std::string Trajectory::to_json() const {
    check_trajectory_writable(*this);
    const nlohmann::json j = *this;
    return json_input::read({trajectory_topic, "The trajectory cannot be written as JSON"}, [&] { return j.dump(); });
}

void Trajectory::to_json_file(const std::filesystem::path& file) const {
    // Built before the file is touched, so a text that cannot be dumped leaves an existing file intact.
    const std::string text = to_json() + '\n';
    const auto failure = utils::write_whole_file(file, text);
    if (failure && failure->step == utils::FileWriteFailure::Step::open) {
        throw OrvaltError("file", file_error(file, failure->reason));
    }
    if (failure) {
        throw OrvaltError("file", "Failed to write trajectory file at '" + file.native() + "'");
    }
}

Trajectory Trajectory::from_json(const std::string& json) {
    const json_input::Source source {trajectory_topic, "The trajectory text"};
    return json_input::read(source, [&] { return json_input::parse(json, source).get<Trajectory>(); });
}

Trajectory Trajectory::from_json_file(const std::filesystem::path& file) {
    // A directory opens as a stream on this platform and fails only when read.
    std::error_code error;
    errno = 0;
    std::ifstream stream(file);
    if (!stream.is_open()) {
        throw OrvaltError("file", file_error(file, errno));
    }
    if (std::filesystem::is_directory(file, error)) {
        throw OrvaltError("file", file_error(file, EISDIR));
    }
    const std::string what = "The trajectory file at '" + file.native() + "'";
    const json_input::Source text_source {"file", what};
    const auto j = json_input::read(text_source, [&] { return json_input::parse(stream, text_source); });
    return json_input::read({trajectory_topic, what}, [&] { return j.get<Trajectory>(); });
}

}  // namespace orvalt
