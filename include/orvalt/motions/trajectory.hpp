#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvalt {

//! One sample of a trajectory.
struct State {
    double time {0.0};
    std::vector<double> position;
    std::vector<double> velocity;
    std::vector<double> acceleration;

    std::size_t size() const { return position.size(); }
};

//! The joint motion of one robot sampled at discrete time stamps: what every plan returns.
//!
//! The four lists hold one entry per sample and every row holds `degrees_of_freedom` values.
//! Operations that index rows check the lengths they rely on and throw `OrvaltError` (topic
//! "trajectory") instead of reading past the end of a list.
class Trajectory {
public:
    //! The most joints a trajectory may hold, and the most samples any operation builds or walks:
    //! sizes beyond them come from bad input and would only exhaust memory or time.
    static constexpr std::size_t max_degrees_of_freedom = 1024;
    static constexpr std::size_t max_samples = 10'000'000;
    //! The most memory the samples of one planned trajectory may take: 1 GiB, about 3.9 million
    //! samples of a six-joint arm (over two hours at 500 Hz). Several such trajectories (a copy for the
    //! caller, a conversion for Python) still fit a machine of a few gigabytes; the planner refuses a
    //! longer one before it computes it.
    static constexpr std::size_t max_bytes = std::size_t {1} << 30;

    //! The memory of one sample with `dofs` joints: its time and three rows, each a vector and its
    //! heap block (with the allocator's header, rounded up to its 16-byte granule).
    static constexpr std::size_t sample_bytes(std::size_t dofs) {
        const std::size_t block = dofs == 0 ? 0 : (dofs * sizeof(double) + sizeof(std::size_t) + 15) / 16 * 16;
        return sizeof(double) + 3 * (sizeof(std::vector<double>) + block);
    }

    //! The most samples a planned trajectory with `dofs` joints may hold: `max_samples`, or fewer
    //! where they would take more than `max_bytes`.
    static constexpr std::size_t max_samples_for(std::size_t dofs) {
        const std::size_t by_memory = max_bytes / sample_bytes(dofs);
        return by_memory < max_samples ? by_memory : max_samples;
    }

    std::string id;
    std::string motion;
    std::size_t degrees_of_freedom {0};
    double duration {0.0};
    std::vector<double> times;
    std::vector<std::vector<double>> positions;
    std::vector<std::vector<double>> velocities;
    std::vector<std::vector<double>> accelerations;

    //! `dofs`, refused with OrvaltError (topic "trajectory") beyond max_degrees_of_freedom; `what`
    //! names the trajectory in the message, e.g. "The pickled trajectory".
    static std::size_t checked_degrees_of_freedom(std::size_t dofs, const std::string& what = "The trajectory");

    Trajectory() = default;
    explicit Trajectory(std::size_t dofs) : degrees_of_freedom(checked_degrees_of_freedom(dofs)) {}

    State front() const;
    State back() const;

    //! Linear interpolation between the neighbouring samples; outputs shorter than
    //! `degrees_of_freedom` are grown to it, longer ones keep their extra entries.
    void at_time(double time, std::vector<double>& position) const;
    void at_time(double time, std::vector<double>& position, std::vector<double>& velocity,
                 std::vector<double>& acceleration) const;

    std::vector<double> get_filled_vector(double value) const;
    std::vector<double> get_min_position() const;
    std::vector<double> get_max_position() const;
    std::vector<double> get_min_velocity() const;
    std::vector<double> get_max_velocity() const;
    std::vector<double> get_min_acceleration() const;
    std::vector<double> get_max_acceleration() const;

    //! The sample whose position is nearest (squared Euclidean) to `position`; the earliest on ties.
    std::size_t get_step_closest_to(const std::vector<double>& position) const;
    void update_first_position(const std::vector<double>& joint_position);

    std::string as_table() const;

    Trajectory reverse() const;
    //! At most `steps` samples from `start` on, re-timed to start at 0.
    Trajectory slice(std::size_t start, std::size_t steps) const;
    //! `other` follows in time; the junction sample is kept from both trajectories.
    void append(const Trajectory& other);
    Trajectory& operator+=(const Trajectory& other);
    //! The joints of `other` follow this trajectory's joints in every sample; the shorter one
    //! holds its last sample.
    void extend(const Trajectory& other);
    //! Time-scaled copy; with `keep_delta_time` resampled at this trajectory's time step.
    Trajectory scale(double speed, bool keep_delta_time = true) const;
    //! Sparse waypoints: dropped samples lie within `max_distance` of the segment between the kept ones.
    std::vector<std::vector<double>> filter_path(const std::vector<double>& max_distance) const;

    //! The compact JSON text; refused with OrvaltError when the text could not be read back.
    std::string to_json() const;
    //! The JSON text and a line feed, saved once the text is built as utils::write_whole_file saves
    //! (a file this process may not write is refused, naming it).
    void to_json_file(const std::filesystem::path& file) const;
    static Trajectory from_json(const std::string& json);
    static Trajectory from_json_file(const std::filesystem::path& file);

private:
    void check_lists() const;
    void check_not_empty() const;
};

void to_json(nlohmann::json& j, const Trajectory& trajectory);
//! Refuses lists of another length than "times", rows of another length than
//! "degrees_of_freedom", non-finite numbers and a "duration" that is negative or not the span of
//! "times" with `OrvaltError` (topic "trajectory"). Missing keys and values of the wrong type raise
//! the JSON library's errors; `Trajectory::from_json` and `from_json_file` turn those into `OrvaltError`.
void from_json(const nlohmann::json& j, Trajectory& trajectory);

}  // namespace orvalt
