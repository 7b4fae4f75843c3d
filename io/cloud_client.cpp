// The HTTPS client of the cloud service. A download is streamed into a temporary file beside its
// target and moved into place only when it is complete and came with status 200, so an error body or
// a broken transfer never replaces the archive that is already there.

#include <orvalt/io/cloud_client.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/x509_vfy.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/utils.hpp>

#include "request_watch.hpp"

namespace orvalt::cloud {

namespace fs = std::filesystem;

namespace {

constexpr int progress_cells = 32;

thread_local std::function<bool()> cloud_interrupt_check;

//! A positive number of the environment variable, or the default when it is unset or empty.
double positive_setting(const char* variable, double fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    const std::string value(text);
    double number = 0.0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number) || number <= 0.0) {
        throw OrvaltError("cloud",
                          std::string("The setting ") + variable + " '" + value + "' is not a positive number.");
    }
    return number;
}

std::uint64_t size_setting(const char* variable, std::uint64_t fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    const std::string value(text);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number == 0) {
        throw OrvaltError("cloud", std::string("The setting ") + variable + " '" + value +
                                       "' is not a positive number of bytes.");
    }
    return number;
}

struct Address {
    std::string host;
    int port {443};
};

OrvaltError bad_address(const std::string& base_address) {
    return OrvaltError("cloud", "The cloud service address '" + base_address +
                                    "' is not of the form https://host[:port]; set ORVALT_CLOUD_URL to such an "
                                    "address.");
}

// Only HTTPS: the access key goes with every request.
Address parse_address(const std::string& base_address) {
    const std::string scheme = "https://";
    if (!base_address.starts_with(scheme)) {
        throw bad_address(base_address);
    }
    std::string rest = base_address.substr(scheme.size());
    if (rest.ends_with('/')) {
        rest.pop_back();
    }
    Address address;
    const auto colon = rest.find(':');
    address.host = rest.substr(0, colon);
    if (address.host.empty() || address.host.find_first_of("/?#@[] \\") != std::string::npos) {
        throw bad_address(base_address);
    }
    if (colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
        if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 1 ||
            address.port > 65535) {
            throw bad_address(base_address);
        }
    }
    return address;
}

//! The system's trusted authorities, and those of ORVALT_CLOUD_CA_FILE when it is set.
X509_STORE* trusted_authorities() {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr || X509_STORE_set_default_paths(store) != 1) {
        X509_STORE_free(store);
        throw OrvaltError("cloud", "Could not load the system's trusted certificate authorities.");
    }
    const char* extra = std::getenv("ORVALT_CLOUD_CA_FILE");
    if (extra != nullptr && *extra != '\0' && X509_STORE_load_locations(store, extra, nullptr) != 1) {
        X509_STORE_free(store);
        throw OrvaltError("cloud", std::string("Could not read the certificate authorities of ORVALT_CLOUD_CA_FILE '") +
                                       extra + "'.");
    }
    return store;
}

//! The body on its way to the target: a temporary file beside it, removed unless committed.
class PartialFile {
public:
    explicit PartialFile(fs::path target) : target(std::move(target)) {}
    ~PartialFile() {
        close_file();
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool is_open() const { return descriptor >= 0; }
    //! The bytes written so far.
    std::uint64_t size() const { return static_cast<std::uint64_t>(written); }
    //! Whether a part of the body was written.
    bool has_data() const { return !path.empty(); }
    const fs::path& file() const { return path; }

    bool open() {
        std::string pattern = (target.parent_path() / ("." + target.filename().native() + ".part-XXXXXX")).native();
        descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor < 0) {
            return false;
        }
        path = pattern;
        return true;
    }

    bool write(const char* data, std::size_t size) {
        if (!utils::write_all(descriptor, std::string_view(data, size), written)) {
            return false;
        }
        written += static_cast<std::int64_t>(size);
        return true;
    }

    //! Closes the file; false when the data may not have reached it.
    bool close_file() {
        if (descriptor < 0) {
            return true;
        }
        const bool flushed = ::fsync(descriptor) == 0;
        const bool closed = ::close(descriptor) == 0;
        descriptor = -1;
        return flushed && closed;
    }

    bool commit() {
        if (::rename(path.c_str(), target.c_str()) != 0) {
            return false;
        }
        path.clear();
        return true;
    }

private:
    fs::path target;
    fs::path path;
    int descriptor {-1};
    std::int64_t written {0};
};

//! The file a commit is about to replace, kept aside as a second link to it in a work directory
//! beside it until what follows the commit has been done, so that it can be put back. Removed
//! when the object ends, unless it could not be put back.
class EarlierFile {
public:
    EarlierFile() = default;
    ~EarlierFile() {
        if (!directory.empty()) {
            ::unlink(aside().c_str());
            ::rmdir(directory.c_str());
        }
    }
    EarlierFile(const EarlierFile&) = delete;
    EarlierFile& operator=(const EarlierFile&) = delete;

    //! False when there is a file at the target and it cannot be kept (an immutable file, say).
    bool keep(const fs::path& file) {
        target = file;
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0) {
            return errno == ENOENT;
        }
        std::string pattern = (target.parent_path() / ("." + target.filename().native() + ".kept-XXXXXX")).native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        directory = pattern;
        if (::link(target.c_str(), aside().c_str()) != 0) {
            ::rmdir(directory.c_str());
            directory.clear();
            return false;
        }
        return true;
    }

    //! Puts the kept file back over the target, or removes the target when there was none before.
    //! On failure the kept file stays where it is, which the message names.
    void put_back() {
        if (directory.empty()) {
            if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
                log::warn("cloud", "Could not remove '" + target.native() +
                                       "' after a failed download: " + std::generic_category().message(errno) + ".");
            }
            return;
        }
        if (::rename(aside().c_str(), target.c_str()) != 0) {
            log::warn("cloud", "Could not put the earlier '" + target.native() +
                                   "' back after a failed download: " + std::generic_category().message(errno) +
                                   "; it is kept at '" + aside().native() + "'.");
        } else {
            ::rmdir(directory.c_str());
        }
        directory.clear();
    }

private:
    fs::path aside() const { return directory / target.filename(); }

    fs::path target;
    //! Holds the kept file; empty when there was none.
    fs::path directory;
};

//! Whether the body's end is told by the answer itself: a length, or chunked transfer coding.
bool has_framing(const httplib::Response& response) {
    if (response.has_header("Content-Length")) {
        return true;
    }
    std::string coding = response.get_header_value("Transfer-Encoding");
    std::transform(coding.begin(), coding.end(), coding.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return coding.find("chunked") != std::string::npos;
}

}  // namespace

std::string service_address() {
    const char* address = std::getenv("ORVALT_CLOUD_URL");
    return address != nullptr && *address != '\0' ? std::string(address) : std::string(default_service_address);
}

std::string progress_line(const std::string& name, std::uint64_t received, std::uint64_t total) {
    std::string line = "Download '" + name + "' [";
    if (total == 0) {
        line.append(progress_cells, ' ');
        return line + "] " + std::to_string(received) + " bytes\r";
    }
    // A server may send more than it announced: the bar never runs past its end.
    const float ratio = received >= total ? 1.0f : static_cast<float>(received) / static_cast<float>(total);
    const int filled = static_cast<int>(progress_cells * ratio);
    for (int i = 0; i < progress_cells; ++i) {
        line += i < filled ? '=' : (i == filled ? '>' : ' ');
    }
    return line + "] " + std::to_string(static_cast<int>(ratio * 100)) + "%\r";
}

ScopedInterruptCheck::ScopedInterruptCheck(std::function<bool()> check)
    : previous(std::exchange(cloud_interrupt_check, std::move(check))) {}

ScopedInterruptCheck::~ScopedInterruptCheck() { cloud_interrupt_check = std::move(previous); }

Client::Client(const std::string& base_address) {
    const auto address = parse_address(base_address);
    max_download_size = size_setting("ORVALT_CLOUD_MAX_DOWNLOAD_SIZE", default_max_download_size);
    deadline = std::chrono::duration<double>(
        positive_setting("ORVALT_CLOUD_DEADLINE", static_cast<double>(default_deadline.count())));
    const auto handshake = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(
        positive_setting("ORVALT_CLOUD_HANDSHAKE_TIMEOUT", static_cast<double>(default_handshake_timeout.count()))));
    client = std::make_unique<httplib::SSLClient>(address.host, address.port);
    client->enable_server_certificate_verification(true);
    client->set_ca_cert_store(trusted_authorities());
    client->set_read_timeout(30, 0);
    // Bounds both the TCP connection and the TLS handshake.
    client->set_connection_timeout(std::max<std::chrono::microseconds>(handshake, std::chrono::microseconds(1)));
    if (const char* key = std::getenv("ORVALT_API_KEY")) {
        client->set_default_headers({{"x-orvalt-auth", key}});
    }
}

Client::~Client() = default;

bool Client::download_project_file(const std::string& path, const nlohmann::json& parameters, const fs::path& target,
                                   const std::function<void(const fs::path&)>& accept,
                                   const std::function<void()>& install) {
    httplib::Params query;
    for (const auto& [key, value] : parameters.items()) {
        query.emplace(key, value.get<std::string>());
    }
    const auto name_entry = parameters.find("name");
    const std::string name =
        name_entry != parameters.end() && name_entry->is_string() ? name_entry->get<std::string>() : "...";

    const std::string limit_text = std::to_string(max_download_size);
    PartialFile partial(target);
    std::optional<OrvaltError> failure;
    RequestWatch watch(deadline, cloud_interrupt_check);
    const auto receive = [&](const char* data, std::size_t size) {
        if (watch.cut()) {
            return false;
        }
        if (size == 0) {
            return true;
        }
        if (size > max_download_size - partial.size()) {
            failure.emplace("cloud", "The download of '" + name + "' is larger than the " + limit_text +
                                         " bytes allowed (ORVALT_CLOUD_MAX_DOWNLOAD_SIZE).");
            return false;
        }
        if (!partial.is_open() && !partial.open()) {
            failure.emplace("cloud", "Could not open file to save download at '" + target.native() + "'.");
            return false;
        }
        if (!partial.write(data, size)) {
            failure.emplace("cloud", "Could not write the download to '" + target.native() + "'.");
            return false;
        }
        return true;
    };
    const auto progress = [&](std::uint64_t received, std::uint64_t total) {
        // A size announced beyond the limit is refused before the body is read.
        if (total > max_download_size) {
            failure.emplace("cloud", "The download of '" + name + "' is larger than the " + limit_text +
                                         " bytes allowed (ORVALT_CLOUD_MAX_DOWNLOAD_SIZE).");
            return false;
        }
        std::cout << progress_line(name, received, total) << std::flush;
        return !watch.cut();
    };

    // The socket option stays only for this request: the watch ends with it.
    client->set_socket_options([&watch](int fd) { watch.add(fd); });
    httplib::Result result {nullptr, httplib::Error::Unknown};
    std::exception_ptr thrown;
    RequestEnd end = RequestEnd::Finished;
    try {
        end = watch.run([&] { result = client->Get(path, query, httplib::Headers {}, receive, progress); });
    } catch (...) {
        thrown = std::current_exception();
    }
    client->set_socket_options(nullptr);

    if (partial.is_open()) {
        std::cout << '\n' << std::flush;
        if (!partial.close_file() && !failure) {
            failure.emplace("cloud", "Could not write the download to '" + target.native() + "'.");
        }
    }
    if (end == RequestEnd::Deadline) {
        throw OrvaltError("cloud", "The download of '" + name + "' did not finish within the " +
                                       join(std::vector<double> {deadline.count()}, 6) +
                                       " s allowed (ORVALT_CLOUD_DEADLINE).");
    }
    if (end == RequestEnd::Stopped) {
        throw OrvaltError("cloud", "The download of '" + name + "' was interrupted.");
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    if (failure) {
        throw *failure;
    }
    if (!result) {
        throw OrvaltError("cloud", "Unknown connection error");
    }
    const int status = result->status;
    if (status == 404) {
        throw OrvaltError("cloud", "Could not find project with name '" + name + "'.");
    }
    if (status == 401) {
        throw OrvaltError("cloud", "Unauthorized. Did you set the ORVALT_API_KEY env variable?");
    }
    if (status > 299) {
        throw OrvaltError("cloud", "Connection error with HTTP status code: '" + std::to_string(status) + "'.");
    }
    if (status != 200) {
        return false;
    }
    if (!has_framing(*result)) {
        throw OrvaltError("cloud", "The download of '" + name +
                                       "' came with neither a length nor chunked framing, so a cut connection "
                                       "cannot be told from its end; it was not taken.");
    }
    if (!partial.has_data()) {
        return true;
    }
    if (accept) {
        accept(partial.file());
    }
    EarlierFile earlier;
    if (!earlier.keep(target) || !partial.commit()) {
        throw OrvaltError("cloud", "Could not save the download at '" + target.native() + "'.");
    }
    if (install) {
        try {
            install();
        } catch (...) {
            earlier.put_back();
            throw;
        }
    }
    return true;
}

}  // namespace orvalt::cloud
