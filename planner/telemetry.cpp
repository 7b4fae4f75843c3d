#include <orvalt/planner/telemetry.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace orvalt::telemetry {

namespace {

// Records name robots and hold their joint data, so they live in a directory only this user can
// enter: "telemetry" in the user directory, or the private temporary directory without a home.
fs::path telemetry_directory() {
    const auto user_directory = utils::get_orvalt_user_directory();
    if (!user_directory) {
        return utils::get_private_temp_directory();
    }
    const fs::path path = *user_directory / "telemetry";
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw OrvaltError("file", "Could not create the telemetry directory '" + path.string() + "'.");
    }
    if (!utils::is_private_directory(path)) {
        throw OrvaltError("file", "The telemetry directory '" + path.string() +
                                      "' is not a private directory of the current user.");
    }
    return path;
}

// The uploader removes the records it sent from the front of the log while writers may append,
// so both sides hold this lock on the log while they change it. Released when it goes out of scope.
class LogLock {
public:
    explicit LogLock(const fs::path& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~LogLock() {
        if (fd >= 0) {
            close(fd);
        }
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    int fd;
};

// Cuts an oversized file back to its newest whole records, at most kept_file_size bytes of them.
void keep_newest_records(const fs::path& path) {
    const LogLock lock(path);
    // Measured under the lock: an uploader may have emptied the file since it was looked at.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size <= PlanLogger::max_file_size) {
        return;
    }
    const std::uintmax_t offset = size - PlanLogger::kept_file_size;
    std::string tail;
    char before = '\0';
    {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset - 1));
        in.get(before);
        tail.resize(PlanLogger::kept_file_size);
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        tail.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (before != '\n') {
        const auto end_of_line = tail.find('\n');
        tail.erase(0, end_of_line == std::string::npos ? tail.size() : end_of_line + 1);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    utils::write_all(fd, tail, 0);
    close(fd);
}

// Creates the file readable and writable by this user alone; an existing file is left as it is.
void create_private_file(const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
}

// Whole microseconds toward zero, held to the signed 32-bit range of the record.
std::int32_t to_micros(double value, double scale, const char* name) {
    if (std::isnan(value)) {
        throw OrvaltError("telemetry", std::string("The telemetry record's ") + name + " is not a number.");
    }
    const double micros = std::trunc(value * scale);
    if (micros >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (micros <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(micros);
}

// Started in a session of its own with an empty environment, never waited for. Recording goes on
// without an uploader (a later one sends what was kept), so a program that cannot be found is a
// warning, not a failure of the planner that turned telemetry on.
void start_uploader(const fs::path& directory) {
    const char* configured = std::getenv("ORVALT_TELEMETRY_DAEMON");
    const std::string program = configured != nullptr ? configured : "orvalt-telemetry-daemon";
    const auto executable = utils::locate_helper_program(program);
    if (!executable.file) {
        log::warn("telemetry", "The telemetry uploader cannot be started: " + executable.failure +
                                   " Records are kept in '" + directory.string() +
                                   "' until an uploader sends them; install the Python package orvalt there, or "
                                   "name the uploader program with ORVALT_TELEMETRY_DAEMON.");
        return;
    }
    utils::start_detached(*executable.file, {program, directory.string()}, {},
                          utils::get_helper_log_file(uploader_log_name));
}

}  // namespace

void to_json(json& j, const Log& log) {
    if (!log.robot) {
        throw OrvaltError("telemetry", "The telemetry record has no robot.");
    }
    json robot = json::object();
    robot["max_acceleration"] = log.robot->get_max_acceleration();
    robot["max_jerk"] = log.robot->get_max_jerk();
    robot["max_velocity"] = log.robot->get_max_velocity();
    robot["model"] = log.robot->model;
    robot["name"] = log.robot->name;

    json query = json::object();
    query["goal"] = log.goal;
    query["robot"] = std::move(robot);
    query["start"] = log.start;

    json results = json::object();
    results["message"] = log.message;
    results["result"] = log.result.description;

    j["query"] = std::move(query);
    j["results"] = std::move(results);
    j["compute_time_micros"] = to_micros(log.compute_time, 1e3, "compute_time");
    j["motion_time_micros"] = to_micros(log.duration, 1e6, "duration");
}

// Invalid UTF-8 in a name or message is written as U+FFFD instead of failing the whole record.
void PlanLogger::FileWriter::operator()(const json& record) const {
    const std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
    const LogLock lock(path);
    file << line;
    file.flush();
}

PlanLogger::PlanLogger() {
    log_file_path = telemetry_directory() / "telemetry.log";
    // The size is only looked at here; while a logger lives the file grows freely.
    if (fs::exists(log_file_path)) {
        if (const auto size = fs::file_size(log_file_path); size > max_file_size) {
            keep_newest_records(log_file_path);
        }
    }
    create_private_file(log_file_path);
    log_file.open(log_file_path, std::ios::out | std::ios::app);
    account.reset();
    enabled = false;
    log::debug("telemetry", "Save logs to file at '" + log_file_path.string() + "'");
}

void PlanLogger::set_account(bool enabled, const std::string& account) {
    if (enabled) {
        const char* key = std::getenv("ORVALT_API_KEY");
        if (key != nullptr && *key != '\0' && account == key) {
            throw OrvaltError("telemetry", "The telemetry account identifier must not be the access key of "
                                           "ORVALT_API_KEY: records are uploaded and keep it in the clear.");
        }
    }
    this->account = account;
    this->enabled = enabled;
    if (enabled) {
        start_uploader(log_file_path.parent_path());
    }
}

void PlanLogger::log_async(const Log& log) {
    if (!enabled) {
        return;
    }
    json record = log;
    record["license"] = account.value_or("");
    record["version"] = version_text();
    queue.push(std::move(record));
}

}  // namespace orvalt::telemetry
