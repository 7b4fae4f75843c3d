#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/core/task_queue.hpp>

namespace orvalt {

class Robot;

namespace telemetry {

//! One plan as the planner reports it: filled by the caller, only read by the logger.
struct Log {
    PlanningError result;
    //! Which path of the planner produced the result, e.g. "direct" or "planner".
    std::string message;
    //! The robot the plan was made for; never null.
    std::shared_ptr<Robot> robot;
    std::vector<double> start;
    std::vector<double> goal;
    //! Seconds; -1.0 when no trajectory was found.
    double duration {-1.0};
    //! Milliseconds.
    double compute_time {0.0};
};

//! Writes "query", "results", "compute_time_micros" and "motion_time_micros" of the record into j.
//! Times outside the signed 32-bit range of microseconds are written as the nearest bound.
void to_json(nlohmann::json& j, const Log& log);

//! The file in the user directory's "logs" that the uploader started by a logger writes its output to.
inline constexpr const char* uploader_log_name {"telemetry-uploader.log"};

//! Appends one JSON line per recorded plan to "telemetry.log" in the user's private telemetry
//! directory, on a writer thread of its own, and starts the uploader when telemetry is enabled.
//! A new logger is disabled and records nothing.
class PlanLogger {
public:
    //! The queue's worker: writes one record as one line and flushes, holding the lock on the file
    //! under which the uploader removes what it sent.
    struct FileWriter {
        std::ofstream& file;
        const std::filesystem::path& path;
        void operator()(const nlohmann::json& record) const;
    };

    //! Above this size the file is cut back to its newest records when a logger is created.
    static constexpr std::uintmax_t max_file_size {2 * 1024 * 1024};
    //! How much of the newest records such a cut keeps.
    static constexpr std::uintmax_t kept_file_size {max_file_size / 2};

    std::filesystem::path log_file_path;
    std::ofstream log_file;
    FileWriter file_writer {log_file, log_file_path};
    utils::TaskQueue<nlohmann::json, FileWriter> queue {file_writer};
    std::optional<std::string> account;
    bool enabled {false};

    PlanLogger();
    PlanLogger(const PlanLogger&) = delete;
    PlanLogger& operator=(const PlanLogger&) = delete;

    //! Stores the settings; enabling starts one uploader (ORVALT_TELEMETRY_DAEMON, else
    //! "orvalt-telemetry-daemon", looked up as utils::locate_helper_program does; one that cannot be
    //! found is a warning). The access key of ORVALT_API_KEY is refused as account.
    void set_account(bool enabled, const std::string& account);

    //! Queues the record when telemetry is enabled; never waits for the file.
    void log_async(const Log& log);
};

}  // namespace telemetry
}  // namespace orvalt
