#pragma once

// The uploader of plan telemetry: sends the records that the library's telemetry writer collected in
// "telemetry.log" to the cloud service and empties the log once the service has accepted them.
// Compiled as C++17 with the other helper programs.

#include <chrono>
#include <cstdint>
#include <string>

namespace orvalt::telemetry {

//! How an uploader run waits and where it sends. start_daemon uses the deployment's values.
struct DaemonSettings {
    //! Scheme, host and optional port of the telemetry service, e.g. "https://host:8443"; empty when
    //! the build names none, in which case nothing is uploaded. Only https is spoken: the records
    //! carry the account identifier.
    std::string service;
    //! A PEM file of the authorities that the service's certificate is checked against instead of
    //! the system's; empty for the system's.
    std::string ca_file;
    //! The log must have been left unchanged this long before it is sent.
    std::chrono::nanoseconds quiet_time {std::chrono::seconds(60)};
    //! How often the log's modification time and size are looked at while waiting.
    std::chrono::nanoseconds check_interval {std::chrono::seconds(12)};
    //! A log larger than this is sent at the next check, quiet or not.
    std::uintmax_t upload_size {512 * 1024};
    //! The longest an upload may take, from the connection to the last byte of the reply (the host
    //! name lookup before is bounded by the system's resolver only); a service that stalls is left
    //! then, the log kept whole for the next uploader.
    std::chrono::nanoseconds upload_deadline {std::chrono::seconds(60)};
};

//! The deployment's settings: the service address of the build setting ORVALT_TELEMETRY_SERVICE and
//! the upload deadline of ORVALT_TELEMETRY_UPLOAD_DEADLINE (seconds).
DaemonSettings deployment_settings();

//! The uploader's main function. argv[1] is the telemetry directory. Returns 0 when the log was sent
//! and emptied, 1 when another uploader works on the directory or its pid file cannot be written,
//! and -1 for a wrong argument count, a log that cannot be read or written, no configured service or
//! one that is not https, or an upload that the service did not accept with status 200.
int start_daemon(int argc, char** argv);

//! start_daemon with the given settings.
int run_daemon(int argc, char** argv, const DaemonSettings& settings);

}  // namespace orvalt::telemetry
