// Compiled as C++17: the WebSocket library does not build under later standards.
#include "frontend.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace orvalt::test {

using Client = websocketpp::client<websocketpp::config::asio_client>;

// State shared by the test's thread and the loop thread that runs the handlers. The mutex guards
// the fields below it, and `changed` is notified when the state, the frames or the pong count
// change.
struct Frontend::Impl {
    Client client;
    std::thread loop;
    mutable std::mutex mutex;
    std::condition_variable changed;
    websocketpp::connection_hdl connection;
    enum class State { idle, connecting, open, failed, closed } state {State::idle};
    std::vector<std::string> frames;
    Answer answer;
    int refusal {0};
    int pongs {0};
};

Frontend::Frontend() : impl(std::make_unique<Impl>()) {
    auto& client = impl->client;
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio();
    // Keeps run() from returning while there is no connection, since the loop starts before the
    // first connect() and must outlast a disconnect.
    client.start_perpetual();
    Impl* self = impl.get();
    auto set_state = [self](Impl::State state) {
        std::lock_guard lock {self->mutex};
        self->state = state;
        self->changed.notify_all();
    };
    // The handle is stored before the state turns open, so whoever sees open can use it. The inner
    // block ends first because set_state locks the same non-recursive mutex.
    client.set_open_handler([self, set_state](websocketpp::connection_hdl handle) {
        {
            std::lock_guard lock {self->mutex};
            self->connection = handle;
        }
        set_state(Impl::State::open);
    });
    client.set_fail_handler([self, set_state](websocketpp::connection_hdl handle) {
        {
            std::lock_guard lock {self->mutex};
            self->refusal = static_cast<int>(self->client.get_con_from_hdl(handle)->get_response_code());
        }
        set_state(Impl::State::failed);
    });
    client.set_close_handler([set_state](websocketpp::connection_hdl) { set_state(Impl::State::closed); });
    client.set_pong_handler([self](websocketpp::connection_hdl, std::string) {
        std::lock_guard lock {self->mutex};
        ++self->pongs;
        self->changed.notify_all();
    });
    // The answer is copied under the lock but called without it, so it may call received() or
    // send(). It runs on the loop thread, so waiting there for another frame or a pong would hold
    // up the very loop that delivers them.
    client.set_message_handler([self](websocketpp::connection_hdl handle, Client::message_ptr message) {
        Answer answer;
        {
            std::lock_guard lock {self->mutex};
            self->frames.push_back(message->get_payload());
            answer = self->answer;
            self->changed.notify_all();
        }
        if (answer) {
            if (const auto reply = answer(message->get_payload())) {
                websocketpp::lib::error_code ignored;
                self->client.send(handle, *reply, websocketpp::frame::opcode::text, ignored);
            }
        }
    });
    impl->loop = std::thread([self] { self->client.run(); });
}

// The close handshake needs the loop still running, so disconnecting comes first; the join comes
// last because the handlers hold a raw pointer to the Impl.
Frontend::~Frontend() {
    disconnect();
    impl->client.stop_perpetual();
    impl->client.stop();
    impl->loop.join();
}

// The deadline is checked only between attempts, so a zero `wait` makes none, and an attempt under
// way is waited out until a handler reports its end.
bool Frontend::connect(int port, const std::string& origin, const std::string& path, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string uri = "ws://127.0.0.1:" + std::to_string(port) + path;
    while (std::chrono::steady_clock::now() < deadline) {
        websocketpp::lib::error_code ec;
        auto connection = impl->client.get_connection(uri, ec);
        if (ec) {
            return false;
        }
        connection->replace_header("Origin", origin);
        {
            // Set before the attempt starts, or a fast handler's result would be overwritten and
            // the wait below would never end.
            std::lock_guard lock {impl->mutex};
            impl->state = Impl::State::connecting;
            impl->refusal = 0;
        }
        impl->client.connect(connection);
        std::unique_lock lock {impl->mutex};
        impl->changed.wait(lock, [&] { return impl->state != Impl::State::connecting; });
        if (impl->state == Impl::State::open) {
            return true;
        }
        // An HTTP status means the relay is up and has refused, so trying again is pointless; zero
        // means no HTTP answer came, and the loop retries after 50 ms.
        if (impl->refusal != 0) {
            return false;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Does nothing unless open, so the destructor may follow an explicit call. The wait releases the
// mutex for the close handler and gives up after ten seconds.
void Frontend::disconnect() {
    std::unique_lock lock {impl->mutex};
    if (impl->state != Impl::State::open) {
        return;
    }
    websocketpp::lib::error_code ignored;
    impl->client.close(impl->connection, websocketpp::close::status::going_away, "", ignored);
    impl->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl->state != Impl::State::open; });
}

bool Frontend::ping() {
    std::unique_lock lock {impl->mutex};
    // Counted before the ping goes out, so a quick pong is not missed. With 2 seen, a third gives
    // true; a close ends the wait with the count still 2 and gives false.
    const int seen = impl->pongs;
    websocketpp::lib::error_code ec;
    impl->client.ping(impl->connection, "", ec);
    return !ec && impl->changed.wait_for(lock, std::chrono::seconds(10), [&] {
        return impl->pongs > seen || impl->state != Impl::State::open;
    }) && impl->pongs > seen;
}

void Frontend::answer(Answer answer) {
    std::lock_guard lock {impl->mutex};
    impl->answer = std::move(answer);
}

void Frontend::send(const std::string& text, bool binary) {
    std::lock_guard lock {impl->mutex};
    websocketpp::lib::error_code ignored;
    impl->client.send(impl->connection, text,
                      binary ? websocketpp::frame::opcode::binary : websocketpp::frame::opcode::text, ignored);
}

// Frames are never cleared, even across connections, so `count` is a running total: after two
// frames, waiting for the next takes 3. On a timeout the result is shorter.
std::vector<std::string> Frontend::wait_for(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock {impl->mutex};
    impl->changed.wait_for(lock, wait, [&] { return impl->frames.size() >= count; });
    return impl->frames;
}

std::vector<std::string> Frontend::received() const {
    std::lock_guard lock {impl->mutex};
    return impl->frames;
}

int Frontend::refusal_status() const {
    std::lock_guard lock {impl->mutex};
    return impl->refusal;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port zero lets the kernel choose; getsockname then reads the choice back in network byte
    // order.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace orvalt::test
