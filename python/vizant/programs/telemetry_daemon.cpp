#include "telemetry_daemon.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/utils.hpp>

#include "../../../io/request_watch.hpp"

#ifndef ORVALT_TELEMETRY_SERVICE
#define ORVALT_TELEMETRY_SERVICE ""
#endif
#ifndef ORVALT_TELEMETRY_UPLOAD_DEADLINE
#define ORVALT_TELEMETRY_UPLOAD_DEADLINE 60
#endif

namespace orvalt::telemetry {

namespace {

constexpr const char* white_space = " \t\n\v\f\r";

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd;
};

// The telemetry writer takes the same lock on the log for every record it appends, so whatever is
// read or rewritten under it holds whole records only.
class LogLock {
public:
    explicit LogLock(int fd) : fd(fd) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~LogLock() { flock(fd, LOCK_UN); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    int fd;
};

bool read_all(int fd, std::string& text) {
    text.clear();
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// Claims the directory for this process: the pid file stays locked while the uploader runs, so a
// second uploader is turned away however close together the two start. Null when another holds it
// or the file cannot be written.
std::unique_ptr<Descriptor> claim_directory(const std::string& directory) {
    auto pid_file =
        std::make_unique<Descriptor>(open((directory + "/telemetry.pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (pid_file->fd < 0) {
        return nullptr;
    }
    int locked;
    while ((locked = flock(pid_file->fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || ftruncate(pid_file->fd, 0) != 0 ||
        !utils::write_all(pid_file->fd, std::to_string(getpid()), 0)) {
        return nullptr;
    }
    return pid_file;
}

std::chrono::system_clock::time_point modification_time(const struct stat& status) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// Returns once the log has been left alone for the quiet time, or has grown past the upload size.
void wait_for_quiet_log(const std::string& log_path, const DaemonSettings& settings) {
    auto since = std::chrono::system_clock::now();
    for (;;) {
        if (std::chrono::system_clock::now() - since >= settings.quiet_time) {
            return;
        }
        struct stat status {};
        if (stat(log_path.c_str(), &status) == 0) {
            since = std::max(since, modification_time(status));
            if (static_cast<std::uintmax_t>(status.st_size) > settings.upload_size) {
                return;
            }
        }
        std::this_thread::sleep_for(settings.check_interval);
    }
}

// The whole records read from the log, sorted for sending or setting aside.
struct Records {
    //! How many bytes of the log the records came from: up to its last line end. Text after it is
    //! a record still being written, and stays.
    std::size_t length {0};
    //! The JSON array of the records that are JSON objects.
    std::string body;
    //! Lines that are no record, such as a cut-off line with a record appended to it, or a NUL
    //! byte, each with its line end.
    std::string rejected;
};

Records sort_records(const std::string& text) {
    Records records;
    const auto last_line_end = text.rfind('\n');
    records.length = last_line_end == std::string::npos ? 0 : last_line_end + 1;
    records.body = "[";
    std::size_t start = 0;
    while (start < records.length) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto first = line.find_first_not_of(white_space);
        if (first == std::string::npos) {
            continue;
        }
        const std::string record = line.substr(first, line.find_last_not_of(white_space) - first + 1);
        const auto parsed = nlohmann::json::parse(record, nullptr, false);
        if (parsed.is_object()) {
            records.body += records.body.size() > 1 ? "," + record : record;
        } else {
            records.rejected += line + '\n';
        }
    }
    records.body += "]";
    return records;
}

bool is_https_address(const std::string& address) {
    const std::string scheme = "https://";
    return address.size() > scheme.size() && address.compare(0, scheme.size(), scheme) == 0;
}

bool upload(const std::string& body, const DaemonSettings& settings) {
    try {
        httplib::Client client(settings.service);
        if (!client.is_valid()) {
            return false;
        }
        client.enable_server_certificate_verification(true);
        if (!settings.ca_file.empty()) {
            client.set_ca_cert_path(settings.ca_file.c_str());
        }
        const auto deadline = std::max<std::chrono::microseconds>(
            std::chrono::duration_cast<std::chrono::microseconds>(settings.upload_deadline),
            std::chrono::microseconds(1));
        client.set_connection_timeout(deadline);
        cloud::RequestWatch watch(settings.upload_deadline);
        client.set_socket_options([&watch](int fd) { watch.add(fd); });
        httplib::Result result {nullptr, httplib::Error::Unknown};
        // A reply read whole before the deadline cut in still counts: the service has the records.
        watch.run([&] { result = client.Put("/v1/log/plan", body, "application/json"); });
        return result && result->status == 200;
    } catch (const std::exception&) {
        // The HTTP client refuses an address with a scheme other than http or https by throwing.
        return false;
    }
}

bool append_to_file(const std::string& path, const std::string& text) {
    const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        return false;
    }
    struct stat status {};
    return fstat(file.fd, &status) == 0 && utils::write_all(file.fd, text, status.st_size);
}

// Removes the sent text from the front of the log and keeps whatever was appended since. The kept
// lines go first when they could not be set aside. A log that no longer starts with the sent text
// was cut by a writer in the meantime and is left as it is.
void remove_sent_records(int log, const std::string& sent, const std::string& kept) {
    const LogLock lock(log);
    std::string now;
    if (!read_all(log, now) || now.compare(0, sent.size(), sent) != 0) {
        return;
    }
    const std::string rest = kept + now.substr(sent.size());
    if (ftruncate(log, 0) == 0) {
        utils::write_all(log, rest, 0);
    }
}

}  // namespace

DaemonSettings deployment_settings() {
    DaemonSettings settings;
    settings.service = ORVALT_TELEMETRY_SERVICE;
    settings.upload_deadline = std::chrono::seconds(ORVALT_TELEMETRY_UPLOAD_DEADLINE);
    return settings;
}

int start_daemon(int argc, char** argv) { return run_daemon(argc, argv, deployment_settings()); }

int run_daemon(int argc, char** argv, const DaemonSettings& settings) {
    // An empty directory would put the files at the file system's root.
    if (argc != 2 || argv == nullptr || argv[1] == nullptr || argv[1][0] == '\0') {
        return -1;
    }
    const std::string directory = argv[1];
    const auto claim = claim_directory(directory);
    if (!claim) {
        return 1;
    }
    // The records would travel in the clear over anything but https.
    if (!is_https_address(settings.service)) {
        return -1;
    }
    const std::string log_path = directory + "/telemetry.log";
    wait_for_quiet_log(log_path, settings);

    // A log that cannot be read, or could not be emptied afterwards, is left as it is: it is never
    // removed, and nothing is sent twice.
    const Descriptor log(open(log_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (log.fd < 0 || fstat(log.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    std::string text;
    {
        const LogLock lock(log.fd);
        if (!read_all(log.fd, text)) {
            return -1;
        }
    }
    const Records records = sort_records(text);
    if (!upload(records.body, settings)) {
        return -1;
    }
    const bool set_aside =
        records.rejected.empty() || append_to_file(directory + "/telemetry.rejected", records.rejected);
    remove_sent_records(log.fd, text.substr(0, records.length), set_aside ? std::string() : records.rejected);
    return 0;
}

}  // namespace orvalt::telemetry
