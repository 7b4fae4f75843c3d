// Compiled as C++17: the WebSocket library does not build under later standards.
#include "websocket.hpp"

#include <iostream>
#include <mutex>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace orvalt::detail {

namespace {
using Client = websocketpp::client<websocketpp::config::asio_client>;
// A peer that never answers a close would hold the connection thread, and with it reconnect and
// the destructor, for the library's default of 5 s.
constexpr long close_handshake_timeout_ms = 1000;
}  // namespace

// State shared by the thread inside `serve` and the threads calling the other methods. `mutex`
// guards `connection` and the three flags; `handlers` is set in the constructor before `serve` can
// run and is read without the lock.
struct VizantSocket::Impl {
    Handlers handlers;
    Client client;
    mutable std::mutex mutex;
    // A weak handle: it doesn't keep the connection alive, and it counts as expired before the
    // open handler stores it, after `on_ended` resets it, or once the library has destroyed the
    // connection.
    websocketpp::connection_hdl connection;
    bool initialised {false};
    bool running {false};
    bool abandoned {false};

    bool has_connection() const { return !connection.expired(); }

    void on_open(websocketpp::connection_hdl handle) {
        {
            std::lock_guard lock {mutex};
            if (has_connection()) {
                websocketpp::lib::error_code ignored;
                client.close(handle, websocketpp::close::status::normal, "already connected", ignored);
                return;
            }
            connection = handle;
        }
        // Called after the lock is released, because a handler may call `send` or `is_open`, which
        // take the same non-recursive mutex.
        handlers.opened();
    }

    void on_ended() {
        {
            std::lock_guard lock {mutex};
            // After a failed attempt the handle was never stored, so this reset changes nothing.
            connection.reset();
        }
        handlers.ended();
    }
};

VizantSocket::VizantSocket(Handlers handlers) : impl(std::make_unique<Impl>()) { impl->handlers = std::move(handlers); }

// Defaulted here because `unique_ptr` needs the complete `Impl` to delete it. It doesn't stop the
// loop, so `serve` must have returned first.
VizantSocket::~VizantSocket() = default;

void VizantSocket::serve(const std::string& uri) {
    auto& client = impl->client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    websocketpp::lib::error_code ec;
    client.init_asio(ec);
    if (ec) {
        std::cout << "[orvalt.vizant] Could not create Vizant Live connection because: " << ec.message() << "\n"
                  << std::flush;
        return;
    }
    // The timeout and handlers must be set before `get_connection`, since a connection copies them
    // from the client when it is created.
    client.set_close_handshake_timeout(close_handshake_timeout_ms);
    Impl* self = impl.get();
    client.set_open_handler([self](websocketpp::connection_hdl handle) { self->on_open(std::move(handle)); });
    client.set_close_handler([self](websocketpp::connection_hdl) { self->on_ended(); });
    client.set_fail_handler([self](websocketpp::connection_hdl) { self->on_ended(); });
    client.set_message_handler([self](websocketpp::connection_hdl, Client::message_ptr message) {
        self->handlers.message(message->get_payload());
    });

    auto connection = client.get_connection(uri, ec);
    if (ec) {
        std::cout << "[orvalt.vizant] Could not create Vizant Live connection because: " << ec.message() << "\n"
                  << std::flush;
        return;
    }
    client.connect(connection);
    // Holding this shared pointer through `run` would keep the connection alive, and the weak
    // handle could not expire.
    connection.reset();
    {
        std::lock_guard lock {impl->mutex};
        // `abandon` came before there was a loop to stop. If it comes after this block but before
        // `run`, the loop is already stopped and `run` returns at once.
        if (impl->abandoned) {
            return;
        }
        impl->initialised = true;
        impl->running = true;
    }
    // Blocks until the connection has ended and no work is left, or until `stop`.
    client.run();
    std::lock_guard lock {impl->mutex};
    // After `stop` the handle may still be live, so this flag is what makes `send` report
    // `closed`.
    impl->running = false;
}

bool VizantSocket::is_open() const {
    std::lock_guard lock {impl->mutex};
    return impl->running && impl->has_connection();
}

VizantSocket::Sent VizantSocket::send(const std::string& text, std::string& error) {
    std::lock_guard lock {impl->mutex};
    if (!impl->running || !impl->has_connection()) {
        return Sent::closed;
    }
    websocketpp::lib::error_code ec;
    impl->client.send(impl->connection, text, websocketpp::frame::opcode::text, ec);
    if (!ec) {
        return Sent::queued;
    }
    // The closing handshake has begun: the connection is on its way out, not broken.
    if (ec == websocketpp::error::make_error_code(websocketpp::error::invalid_state)) {
        return Sent::closed;
    }
    // `error` is written only on this path; for `queued` and `closed` it keeps the caller's old
    // text.
    error = ec.message();
    return Sent::refused;
}

void VizantSocket::close(std::uint16_t code, const std::string& reason) {
    std::lock_guard lock {impl->mutex};
    // During the opening handshake the handle is still empty, so this does nothing; only `abandon`
    // ends an attempt that early.
    if (!impl->running || !impl->has_connection()) {
        return;
    }
    websocketpp::lib::error_code ignored;
    impl->client.close(impl->connection, code, reason, ignored);
}

void VizantSocket::abandon() {
    std::lock_guard lock {impl->mutex};
    impl->abandoned = true;
    // Before `initialised` is set, `init_asio` may not have run and there may be no loop to stop,
    // so the flag alone is left for `serve` to find.
    if (impl->initialised) {
        impl->client.stop();
    }
}

}  // namespace orvalt::detail
