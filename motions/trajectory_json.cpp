#include <orvalt/motions/trajectory.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>

#include "json_checks.hpp"
#include "topics.hpp"

namespace orvalt {

namespace {

std::size_t checked_degrees_of_freedom(std::size_t dofs) {
    // Every row and filled vector is sized by it: a count no robot has would only exhaust memory.
    if (dofs > Trajectory::max_degrees_of_freedom) {
        throw OrvaltError(trajectory_topic, "The value '" + std::to_string(dofs) + "' of 'degrees_of_freedom' is more than " +
                                     std::to_string(Trajectory::max_degrees_of_freedom) + ".");
    }
    return dofs;
}

std::size_t read_degrees_of_freedom(const nlohmann::json& value) {
    // A negative or fractional count would wrap or truncate into a different joint count.
    const bool unsigned_integer = value.is_number_unsigned() ||
                                  (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (unsigned_integer) {
        return checked_degrees_of_freedom(value.get<std::size_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number >= 0.0 && number == std::trunc(number) &&
            number < static_cast<double>(std::numeric_limits<std::size_t>::max())) {
            return checked_degrees_of_freedom(static_cast<std::size_t>(number));
        }
    }
    if (value.is_number()) {
        throw OrvaltError(trajectory_topic, "The value '" + value.dump() + "' of 'degrees_of_freedom' is not a count.");
    }
    return value.get<std::size_t>();  // the JSON library's type error
}

std::vector<std::vector<double>> read_rows(const nlohmann::json& j, const char* key, std::size_t samples,
                                           std::size_t dofs) {
    auto rows = j.at(key).get<std::vector<std::vector<double>>>();
    if (rows.size() != samples) {
        throw OrvaltError(trajectory_topic, "'" + std::string(key) + "' has " + std::to_string(rows.size()) +
                                     " rows, while 'times' has " + std::to_string(samples) + " entries.");
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != dofs) {
            throw OrvaltError(trajectory_topic, "Row " + std::to_string(i) + " of '" + key + "' has " +
                                         std::to_string(rows[i].size()) + " values, while degrees_of_freedom is '" +
                                         std::to_string(dofs) + "'.");
        }
        detail::check_finite(rows[i], std::string(key) + "[" + std::to_string(i) + "]", trajectory_topic);
    }
    return rows;
}

std::string file_error(const std::filesystem::path& file) {
    return "Failed to open trajectory file at '" + file.native() + "'";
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
    trajectory.id = j.value("id", std::string {});
    trajectory.motion = j.value("motion", std::string {});
    trajectory.degrees_of_freedom = read_degrees_of_freedom(j.at("degrees_of_freedom"));
    trajectory.duration = detail::finite_number(j.at("duration").get<double>(), "duration", trajectory_topic);
    trajectory.times = detail::read_vector(j, "times", trajectory_topic);
    const std::size_t samples = trajectory.times.size();
    const std::size_t dofs = trajectory.degrees_of_freedom;
    trajectory.positions = read_rows(j, "positions", samples, dofs);
    trajectory.velocities = read_rows(j, "velocities", samples, dofs);
    trajectory.accelerations = read_rows(j, "accelerations", samples, dofs);
}

std::string Trajectory::to_json() const {
    const nlohmann::json j = *this;
    return j.dump();
}

void Trajectory::to_json_file(const std::filesystem::path& file) const {
    // Built before the file is opened, so a text that cannot be dumped leaves an existing file intact.
    const std::string text = to_json();
    std::ofstream stream(file, std::ios::out | std::ios::trunc);
    if (!stream.is_open()) {
        throw OrvaltError("file", file_error(file));
    }
    stream << text << '\n';
    stream.close();
    if (stream.fail()) {
        throw OrvaltError("file", "Failed to write trajectory file at '" + file.native() + "'");
    }
}

Trajectory Trajectory::from_json(const std::string& json) {
    const auto j = json_input::parse(json, {trajectory_topic, "The trajectory text"});
    return j.get<Trajectory>();
}

Trajectory Trajectory::from_json_file(const std::filesystem::path& file) {
    // A directory opens as a stream on this platform and fails only when read.
    std::error_code error;
    std::ifstream stream(file);
    if (std::filesystem::is_directory(file, error) || !stream.is_open()) {
        throw OrvaltError("file", file_error(file));
    }
    const auto j = json_input::parse(stream, {"file", "The trajectory file at '" + file.native() + "'"});
    return j.get<Trajectory>();
}

}  // namespace orvalt
