#pragma once

// The HTTPS client of the cloud service that stores projects by name.
//
// Settings, read when a client is made:
//   ORVALT_CLOUD_URL      the service's base address, "https://host[:port]" (default_service_address)
//   ORVALT_CLOUD_CA_FILE  a PEM file of certificate authorities trusted in addition to the system's
//   ORVALT_API_KEY        the access key, sent as the "x-orvalt-auth" header with every request
// Server certificates and host names are always verified; only HTTPS base addresses are accepted, so
// the access key never travels in the clear. The key is never logged or shown in a message.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class SSLClient;
}

namespace orvalt::cloud {

constexpr const char* default_service_address = "https://cloud.orvalt.com";

//! ORVALT_CLOUD_URL when set and not empty, else default_service_address.
std::string service_address();

//! The line drawn for a download of `received` of `total` bytes: the name, a bar of 32 cells and the
//! percentage, ending in a carriage return. An unknown total (0) shows the bytes received instead.
std::string progress_line(const std::string& name, std::uint64_t received, std::uint64_t total);

class Client {
public:
    //! Throws OrvaltError (topic "cloud") for a base address that is not "https://host[:port]" and
    //! for an ORVALT_CLOUD_CA_FILE that cannot be read.
    explicit Client(const std::string& base_address);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    //! GETs the path with the parameters (an object of strings) as query and returns true exactly
    //! for status 200. The body goes to a temporary file beside the target that replaces the target
    //! only when the whole body arrived with status 200; otherwise the target stays as it was. An
    //! empty body leaves the target as it was too. Throws OrvaltError (topic "cloud") for no response
    //! and for statuses above 299.
    bool download_project_file(const std::string& path, const nlohmann::json& parameters,
                               const std::filesystem::path& target);

private:
    std::unique_ptr<httplib::SSLClient> client;
};

}  // namespace orvalt::cloud
