#pragma once

#include <orvalt/core/cxx_standard.hpp>

// The HTTPS client of the cloud service that stores projects by name.
//
// Settings, read when a client is made:
//   ORVALT_CLOUD_URL      the service's base address, "https://host[:port]" (default_service_address)
//   ORVALT_CLOUD_CA_FILE  a PEM file of certificate authorities trusted in addition to the system's
//   ORVALT_API_KEY        the access key, sent as the "x-orvalt-auth" header with every request
//   ORVALT_CLOUD_MAX_DOWNLOAD_SIZE   the largest body taken, in bytes (default_max_download_size)
//   ORVALT_CLOUD_DEADLINE            seconds a download may take from connecting to its last byte
//                                    (default_deadline); the host name lookup before is bounded by
//                                    the system's resolver only
//   ORVALT_CLOUD_HANDSHAKE_TIMEOUT   seconds to connect and finish the TLS handshake
//                                    (default_handshake_timeout)
// Server certificates and host names are always verified; only HTTPS base addresses are accepted, so
// the access key never travels in the clear. The key is never logged or shown in a message.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class SSLClient;
}

namespace orvalt::cloud {

constexpr const char* default_service_address = "https://cloud.orvalt.com";

//! A project archive is refused on extraction when it unpacks to more than this, so a larger
//! download could never be loaded.
constexpr std::uint64_t default_max_download_size {std::uint64_t {1} << 30};
constexpr std::chrono::seconds default_deadline {600};
constexpr std::chrono::seconds default_handshake_timeout {30};

//! While it lives, downloads on this thread ask the check about every 50 ms, also while they wait
//! for the network, and end with an OrvaltError (topic "cloud") once it answers true; a host name
//! lookup under way is waited for first. The Python module checks for Ctrl-C this way. Checks do
//! not nest: the newest one is asked.
class ScopedInterruptCheck {
public:
    explicit ScopedInterruptCheck(std::function<bool()> check);
    ~ScopedInterruptCheck();
    ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
    ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;

private:
    std::function<bool()> previous;
};

//! ORVALT_CLOUD_URL when set and not empty, else default_service_address.
std::string service_address();

//! The line drawn for a download of `received` of `total` bytes: the name, a bar of 32 cells and the
//! percentage, ending in a carriage return. An unknown total (0) shows the bytes received instead.
std::string progress_line(const std::string& name, std::uint64_t received, std::uint64_t total);

class Client {
public:
    //! Throws OrvaltError (topic "cloud") for a base address that is not "https://host[:port]", for
    //! an ORVALT_CLOUD_CA_FILE that cannot be read and for a size or time setting that is not a
    //! positive number.
    explicit Client(const std::string& base_address);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    //! GETs the path with the parameters (an object of strings) as query and returns true exactly
    //! for status 200. The body goes to a temporary file beside the target that replaces the target
    //! only when the whole body arrived with status 200; otherwise the target stays as it was. An
    //! empty body leaves the target as it was too. Throws OrvaltError (topic "cloud") for no response
    //! and for statuses above 299, and for a body over the size limit, a download that outlasts the
    //! deadline and an interrupted one; the temporary file is removed then too. A body of status 200
    //! must come with its length or chunked: without either, a connection cut mid-body looks like
    //! its end, so such an answer is refused (OrvaltError, topic "cloud") and the target kept.
    //! `accept`, when given, is called with the temporary file once the whole body is there, before
    //! it replaces the target; an exception of it leaves the target as it was and passes on.
    //! `install`, when given, is called once the body has replaced the target, for what must follow
    //! it; an exception of it puts the earlier target back (or removes the target when there was
    //! none) and passes on.
    bool download_project_file(const std::string& path, const nlohmann::json& parameters,
                               const std::filesystem::path& target,
                               const std::function<void(const std::filesystem::path&)>& accept = {},
                               const std::function<void()>& install = {});

private:
    std::unique_ptr<httplib::SSLClient> client;
    std::uint64_t max_download_size {default_max_download_size};
    std::chrono::duration<double> deadline {default_deadline};
};

}  // namespace orvalt::cloud
