// Compiled as C++17: the WebSocket library does not build under later standards.
#include "relay.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <orvalt/core/log.hpp>
#include <orvalt/core/utils.hpp>

#include "relay_settings.hpp"

namespace orvalt::vizant {

namespace {

using Server = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;
using Clock = std::chrono::steady_clock;
using Sockets = std::set<Handle, std::owner_less<Handle>>;

constexpr int default_port = 8768;
constexpr const char* default_bind_address = "127.0.0.1";
constexpr std::size_t max_payload = 10485760;
constexpr std::size_t max_backpressure = 65536;
constexpr auto inactivity_limit = std::chrono::seconds(600);
constexpr auto watchdog_period = std::chrono::seconds(30);
constexpr auto relay_tick = std::chrono::milliseconds(100);

// Set by the signal handler, read by the loop's tick: only a lock-free atomic may be touched there.
std::atomic<int> relay_stop_signal {0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void relay_on_stop_signal(int signal) { relay_stop_signal.store(signal); }

//! SIGINT and SIGTERM end the relay cleanly while it runs; the handlers from before come back
//! afterwards (an embedding interpreter keeps its own).
class StopSignals {
public:
    StopSignals() {
        relay_stop_signal.store(0);
        struct sigaction action {};
        action.sa_handler = &relay_on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &previous_interrupt);
        sigaction(SIGTERM, &action, &previous_terminate);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previous_interrupt, nullptr);
        sigaction(SIGTERM, &previous_terminate, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previous_interrupt {};
    struct sigaction previous_terminate {};
};

//! When something last arrived on an open WebSocket connection, and whether it was pinged since.
struct Activity {
    Clock::time_point last_received;
    bool pinged {false};
};
constexpr const char* not_found_body =
    "<html><body><h1>File Not Found</h1><hr><i>uWebSockets/20 Server</i></body></html>";

//! The request's path without its query.
std::string path_of(const Server::connection_ptr& connection) {
    const auto& resource = connection->get_resource();
    return resource.substr(0, resource.find('?'));
}

//! Nothing the relay answers takes a request body. One announced by its length is refused by the
//! server library as the headers are read (its limit is 0); one announced by a transfer coding,
//! which that library would leave unread and take for what follows the request, is refused here
//! with the same 413, before any of it is read. True when refused.
bool refuse_body(const Server::connection_ptr& connection) {
    if (connection->get_request_header("Transfer-Encoding").empty()) {
        return false;
    }
    connection->set_status(websocketpp::http::status_code::request_entity_too_large);
    return true;
}

struct Relay {
    Server server;
    RelaySettings settings;
    bool close_automatically {false};
    std::vector<std::string> allowed_origins;
    std::atomic<Clock::rep> last_library_activity {0};
    Sockets library_sockets;
    Sockets frontend_sockets;
    std::mutex sockets_mutex;
    bool closing {false};
    // Loop thread only. Every connection from its admission until it closes or fails: the cap
    // counts these, so handshakes validated together cannot all slip in before any has opened.
    Sockets admitted;
    std::map<Handle, Activity, std::owner_less<Handle>> activity;
    std::unique_ptr<asio::steady_timer> tick_timer;
    std::unique_ptr<asio::steady_timer> accept_timer;
    std::chrono::milliseconds accept_delay {0};

    std::mutex watchdog_mutex;
    std::condition_variable watchdog_wake;
    bool stop_requested {false};

    void stamp() { last_library_activity.exchange(Clock::now().time_since_epoch().count()); }

    bool is_library(const Handle& handle) { return path_of(server.get_con_from_hdl(handle)) == "/library"; }

    // Browsers always name the page that opens a WebSocket; other programs name none, and any
    // program may name what it likes, so this only keeps foreign web pages out.
    bool on_validate(Handle handle) {
        const auto connection = server.get_con_from_hdl(handle);
        if (refuse_body(connection)) {
            return false;
        }
        const auto origin = connection->get_request_header("Origin");
        if (!origin.empty() && !origin_allowed(origin, allowed_origins)) {
            connection->set_status(websocketpp::http::status_code::forbidden);
            return false;
        }
        if (admitted.size() >= settings.max_connections) {
            connection->set_status(websocketpp::http::status_code::service_unavailable);
            return false;
        }
        admitted.insert(handle);
        return true;
    }

    void on_http(Handle handle) {
        const auto connection = server.get_con_from_hdl(handle);
        if (refuse_body(connection)) {
            return;
        }
        if (connection->get_request().get_method() == "HEAD" && path_of(connection) == "/ping") {
            connection->set_status(websocketpp::http::status_code::ok);
            connection->append_header("Content-Type", "text/html; charset=utf-8");
            return;
        }
        connection->set_status(websocketpp::http::status_code::not_found, "File Not Found");
        connection->set_body(not_found_body);
    }

    void on_open(Handle handle) {
        websocketpp::lib::error_code ignored;
        if (closing) {
            server.close(handle, websocketpp::close::status::going_away, "closing", ignored);
            return;
        }
        if (is_library(handle)) {
            stamp();
            if (frontend_sockets.empty()) {
                server.close(handle, websocketpp::close::status::try_again_later, "no visualiser", ignored);
                return;
            }
            std::lock_guard lock {sockets_mutex};
            library_sockets.insert(handle);
        } else {
            std::lock_guard lock {sockets_mutex};
            frontend_sockets.insert(handle);
        }
        activity[handle] = Activity {Clock::now(), false};
    }

    // A library client outlives the last visualiser: its frames are dropped until one connects
    // again, so a reloaded page picks up a running playback.
    void on_close(Handle handle) {
        free_place(handle);
        activity.erase(handle);
        std::lock_guard lock {sockets_mutex};
        library_sockets.erase(handle);
        frontend_sockets.erase(handle);
    }

    //! On closing, or on failing before it opened (its handshake answer could not be written).
    void free_place(const Handle& handle) { admitted.erase(handle); }

    //! Anything that arrives, pings and pongs included, keeps a connection alive.
    void heard_from(const Handle& handle) {
        const auto entry = activity.find(handle);
        if (entry != activity.end()) {
            entry->second = Activity {Clock::now(), false};
        }
    }

    void on_message(Handle handle, Server::message_ptr message) {
        heard_from(handle);
        const bool from_library = library_sockets.count(handle) > 0;
        if (from_library) {
            stamp();
        } else if (frontend_sockets.count(handle) == 0) {
            return;
        }
        forward(from_library ? frontend_sockets : library_sockets, message);
    }

    //! Sends to every peer, skipping those that already hold too much unsent data.
    void forward(const Sockets& peers, const Server::message_ptr& message) {
        for (const auto& peer : peers) {
            websocketpp::lib::error_code ec;
            const auto connection = server.get_con_from_hdl(peer, ec);
            if (ec || connection->get_buffered_amount() > max_backpressure) {
                continue;
            }
            connection->send(message);
        }
    }

    //! Pings connections that have been silent for half the idle timeout and closes those silent
    //! for all of it.
    void check_idle_connections() {
        const auto now = Clock::now();
        std::vector<Handle> silent;
        for (auto& [handle, seen] : activity) {
            const auto quiet = now - seen.last_received;
            if (quiet >= settings.idle_timeout) {
                silent.push_back(handle);
            } else if (!seen.pinged && quiet >= settings.idle_timeout / 2) {
                seen.pinged = true;
                websocketpp::lib::error_code ignored;
                server.ping(handle, "", ignored);
            }
        }
        for (const auto& handle : silent) {
            // A peer that answers nothing would not answer a closing handshake either.
            activity.erase(handle);
            websocketpp::lib::error_code ec;
            const auto connection = server.get_con_from_hdl(handle, ec);
            if (!ec) {
                connection->terminate(websocketpp::lib::error_code());
            }
        }
    }

    void schedule_tick() {
        tick_timer->expires_after(relay_tick);
        tick_timer->async_wait([this](const asio::error_code& ec) {
            if (ec || closing) {
                return;
            }
            if (relay_stop_signal.load() != 0) {
                close_all();
                return;
            }
            check_idle_connections();
            schedule_tick();
        });
    }

    // The accept loop is ours rather than the server library's, which tries again at once after
    // a failed accept and so spins while the process is out of file descriptors.
    void accept_next() {
        if (closing || !server.is_listening()) {
            return;
        }
        const auto connection = server.get_connection();
        if (!connection) {
            retry_accept("no connection object");
            return;
        }
        websocketpp::lib::error_code ec;
        server.async_accept(
            std::static_pointer_cast<Server::transport_con_type>(connection),
            [this, connection](const websocketpp::lib::error_code& accept_error) {
                on_accepted(connection, accept_error);
            },
            ec);
        if (ec) {
            connection->terminate(websocketpp::lib::error_code());
            retry_accept(ec.message());
        }
    }

    void on_accepted(const Server::connection_ptr& connection, const websocketpp::lib::error_code& ec) {
        if (ec) {
            connection->terminate(ec);
            if (!closing && server.is_listening()) {
                retry_accept(ec.message());
            }
            return;
        }
        accept_delay = std::chrono::milliseconds(0);
        connection->start();
        accept_next();
    }

    void retry_accept(const std::string& reason) {
        accept_delay = std::clamp(accept_delay * 2, settings.accept_retry_min, settings.accept_retry_max);
        log::warn("vizant", "Could not accept a connection (" + reason + "); trying again in " +
                                std::to_string(accept_delay.count()) + " ms.");
        accept_timer->expires_after(accept_delay);
        accept_timer->async_wait([this](const asio::error_code& timer_error) {
            if (!timer_error) {
                accept_next();
            }
        });
    }

    //! On the loop thread: stops listening and closes every connection, so the loop runs out.
    //! A second call finds nothing left to do.
    void close_all() {
        if (closing) {
            return;
        }
        closing = true;
        tick_timer->cancel();
        accept_timer->cancel();
        websocketpp::lib::error_code ignored;
        server.stop_listening(ignored);
        for (const auto* sockets : {&library_sockets, &frontend_sockets}) {
            for (const auto& handle : Sockets(*sockets)) {
                server.close(handle, websocketpp::close::status::going_away, "closing", ignored);
            }
        }
    }

    void watch_inactivity() {
        if (!close_automatically) {
            return;
        }
        std::unique_lock lock {watchdog_mutex};
        while (!stop_requested) {
            const Clock::time_point last {Clock::duration(last_library_activity.load())};
            if (Clock::now() >= last + inactivity_limit) {
                asio::post(server.get_io_service(), [this] { close_all(); });
                return;
            }
            watchdog_wake.wait_for(lock, watchdog_period);
        }
    }

    void request_stop() {
        {
            std::lock_guard lock {watchdog_mutex};
            stop_requested = true;
        }
        watchdog_wake.notify_all();
    }
};

bool listen(Relay& relay, int port) {
    const char* configured = std::getenv("ORVALT_VIZANT_BIND_ADDRESS");
    const std::string address = configured != nullptr ? configured : default_bind_address;
    asio::error_code address_error;
    const auto ip = asio::ip::make_address(address, address_error);
    if (address_error) {
        log::error("vizant", "The bind address '" + address + "' is not an IP address.");
        return false;
    }
    if (port < 0 || port > 65535) {
        log::error("vizant", "The port " + std::to_string(port) + " is not a TCP port.");
        return false;
    }
    websocketpp::lib::error_code ec;
    relay.server.listen(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
    if (ec) {
        log::error("vizant", "Could not open port for server. Is it already running?");
        return false;
    }
    return true;
}

}  // namespace

int start_daemon(int argc, char** argv) { return run_relay(argc, argv, RelaySettings {}); }

int run_relay(int argc, char** argv, const RelaySettings& settings) {
    int port = default_port;
    if (const char* value = std::getenv("ORVALT_VIZANT_PORT")) {
        port = utils::read_int(value).value_or(default_port);
    }
    Relay relay;
    relay.settings = settings;
    relay.stamp();
    relay.close_automatically = argc >= 2 && std::strcmp(argv[1], "--close-automatically") == 0;
    relay.allowed_origins = split_list(std::getenv("ORVALT_VIZANT_ALLOWED_ORIGINS"));

    auto& server = relay.server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    websocketpp::lib::error_code ec;
    server.init_asio(ec);
    if (ec) {
        log::error("vizant", "Could not start the relay: " + ec.message());
        return 0;
    }
    // Another address re-uses the port only after this relay has gone: two listening relays on
    // one port are refused, so no second program can take a share of the library's frames.
    server.set_reuse_addr(true);
    server.set_max_message_size(max_payload);
    // Nothing the relay answers needs a request body: one announced is refused with 413 before
    // any of it is read, so open requests hold no more than their headers (see refuse_body).
    server.set_max_http_body_size(0);
    Relay* self = &relay;
    server.set_validate_handler([self](Handle handle) { return self->on_validate(std::move(handle)); });
    server.set_http_handler([self](Handle handle) { self->on_http(std::move(handle)); });
    server.set_open_handler([self](Handle handle) { self->on_open(std::move(handle)); });
    server.set_close_handler([self](Handle handle) { self->on_close(std::move(handle)); });
    server.set_fail_handler([self](Handle handle) { self->free_place(handle); });
    server.set_message_handler([self](Handle handle, Server::message_ptr message) {
        self->on_message(std::move(handle), std::move(message));
    });
    server.set_ping_handler([self](Handle handle, std::string) {
        self->heard_from(handle);
        return true;
    });
    server.set_pong_handler([self](Handle handle, std::string) { self->heard_from(handle); });
    relay.tick_timer = std::make_unique<asio::steady_timer>(server.get_io_service());
    relay.accept_timer = std::make_unique<asio::steady_timer>(server.get_io_service());

    if (listen(relay, port)) {
        const StopSignals stop_signals;
        relay.accept_next();
        relay.schedule_tick();
        std::thread watchdog([self] { self->watch_inactivity(); });
        server.run();
        relay.request_stop();
        watchdog.join();
    }
    return 0;
}

}  // namespace orvalt::vizant
