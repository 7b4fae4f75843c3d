#pragma once

#include <chrono>
#include <cstddef>

namespace orvalt::vizant {

//! Limits of one relay run; start_daemon uses the defaults.
struct RelaySettings {
    //! A WebSocket connection from which nothing arrives (pongs included) this long is closed. It
    //! is pinged once it has been silent for half of it.
    std::chrono::milliseconds idle_timeout {std::chrono::seconds(120)};
    //! WebSocket connections open at once, both sides together; more are refused with 503.
    std::size_t max_connections {64};
    //! After a failed accept (out of descriptors, for instance) the next one waits this long,
    //! doubling with each failure in a row up to accept_retry_max.
    std::chrono::milliseconds accept_retry_min {std::chrono::milliseconds(50)};
    std::chrono::milliseconds accept_retry_max {std::chrono::seconds(1)};
};

//! The relay between the library's visualiser clients (path "/library") and the visualiser
//! application (any other path). Listens on ORVALT_VIZANT_PORT or 8768, on the loopback address
//! unless ORVALT_VIZANT_BIND_ADDRESS names another, and admits browser pages only from loopback
//! origins and those listed in ORVALT_VIZANT_ALLOWED_ORIGINS. With "--close-automatically" as the
//! first argument it ends 600 s after the last library connection or message. SIGINT or SIGTERM
//! ends it too, closing every connection; the earlier handlers of both are put back afterwards.
//! Returns 0.
int start_daemon(int argc, char** argv);

//! start_daemon with the given limits.
int run_relay(int argc, char** argv, const RelaySettings& settings);

}  // namespace orvalt::vizant
