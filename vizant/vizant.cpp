#include <orvalt/vizant/vizant.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>

#include "../robots/attachment_mirror.hpp"
#include "interrupt.hpp"
#include "websocket.hpp"

namespace orvalt {

Vizant* global_vizant = nullptr;

namespace {

using namespace std::chrono_literals;

constexpr auto attempt_wait = 400ms;
constexpr auto retry_pause = 200ms;

std::string timeout_message(int port) {
    return "Timeout while connecting to Vizant Live at port '" + std::to_string(port) + "'.";
}

double checked_timeout(double timeout) {
    if (!std::isfinite(timeout) || timeout < 0.0) {
        throw OrvaltError("vizant", "The timeout " + std::to_string(timeout) +
                                        " is not a finite, non-negative number of seconds.");
    }
    return timeout;
}

// A changed end effector or item of an arm. The command names no robot: the visualiser applies it
// to the robot it shows.
void mirror_attachment(const char* key, const std::optional<Obstacle>& obstacle) noexcept {
    detail::mirror([&] {
        nlohmann::json value = nullptr;
        if (obstacle) {
            value = *obstacle;
        }
        Vizant::Action action(key);
        action.add(std::optional<nlohmann::json>(value), std::shared_ptr<Robot> {});
        return action;
    });
}

}  // namespace

Vizant::Vizant(bool auto_sync, bool auto_connect, double timeout) : auto_sync(auto_sync) {
    // The robots sit below the visualiser: their attachments reach it through the mirror installed
    // here, which sends only while a client is global and syncs.
    detail::install_attachment_mirror(&mirror_attachment);
    global_vizant = this;
    vizant_interrupt::install();
    if (!auto_connect) {
        return;
    }
    try {
        if (!reconnect(timeout)) {
            throw OrvaltError("vizant", timeout_message(port));
        }
    } catch (...) {
        // The destructor does not run for a client whose constructor throws.
        join_connection_thread();
        vizant_interrupt::uninstall();
        if (global_vizant == this) {
            global_vizant = nullptr;
        }
        throw;
    }
}

Vizant::~Vizant() {
    close_connection(1001, "disconnect");
    join_connection_thread();
    vizant_interrupt::uninstall();
    if (global_vizant == this) {
        global_vizant = nullptr;
    }
}

std::shared_ptr<Vizant::WebSocket> Vizant::current_socket() const {
    std::lock_guard lock {mutex};
    return socket;
}

bool Vizant::is_connected() const {
    const auto current = current_socket();
    return current && current->is_open();
}

void Vizant::close_connection(std::uint16_t code, const std::string& reason) {
    if (const auto current = current_socket()) {
        current->close(code, reason);
    }
}

void Vizant::join_connection_thread() {
    if (serve_thread.joinable()) {
        serve_thread.join();
    }
}

bool Vizant::ending(std::uint64_t interrupts_seen) const {
    return stop.load() || vizant_interrupt::count() != interrupts_seen;
}

bool Vizant::reconnect(double timeout) {
    checked_timeout(timeout);
    const auto interrupts_seen = vizant_interrupt::count();
    if (serve_thread.joinable()) {
        stop = true;
        close_connection(1012, "reconnect");
        join_connection_thread();
        stop = false;
    }
    if (const char* value = std::getenv("ORVALT_VIZANT_HOST")) {
        host = value;
    }
    if (const char* value = std::getenv("ORVALT_VIZANT_PORT")) {
        if (const auto read = utils::read_int(value)) {
            port = *read;
        }
    }

    if (attempt()) {
        return true;
    }
    std::string relay_failure;
    if (host == "localhost" || host == "127.0.0.1") {
        relay_failure = start_relay();
        std::this_thread::sleep_for(retry_pause);
    }
    // Five retries per second; a timeout of centuries is as good as for ever.
    const auto retries = static_cast<std::uint64_t>(std::min(timeout * 1000.0 / 200.0, 1e15));
    for (std::uint64_t retry = 0; retry < retries; ++retry) {
        std::this_thread::sleep_for(retry_pause);
        if (attempt()) {
            return true;
        }
        if (ending(interrupts_seen)) {
            return false;
        }
    }
    if (!relay_failure.empty()) {
        // A missing relay program is most likely why nothing answered: say which and where.
        throw OrvaltError("vizant", timeout_message(port) + " No relay could be started: " + relay_failure +
                                        " Install the Python package orvalt there, or name the relay program with "
                                        "ORVALT_VIZANT_DAEMON.");
    }
    return false;
}

bool Vizant::attempt() {
    const std::string uri = "ws://" + host + ":" + std::to_string(port) + "/library";
    std::future<bool> outcome;
    std::shared_ptr<WebSocket> current;
    {
        std::lock_guard lock {mutex};
        connected = std::promise<bool>();
        outcome = connected.get_future();
        current = std::make_shared<WebSocket>(WebSocket::Handlers {
            [this] { on_open(); },
            [this] { on_ended(); },
            [this](const std::string& payload) { on_message(payload); },
        });
        socket = current;
    }
    serve_thread = std::thread([current, uri] { current->serve(uri); });
    if (outcome.wait_for(attempt_wait) == std::future_status::ready) {
        try {
            if (outcome.get()) {
                return true;
            }
        } catch (const std::future_error&) {
        }
    }
    current->abandon();
    join_connection_thread();
    return false;
}

void Vizant::on_open() {
    std::lock_guard lock {mutex};
    connected.set_value(true);
    connected = std::promise<bool>();
}

void Vizant::on_ended() {
    std::lock_guard lock {mutex};
    connected.set_value(false);
    connected = std::promise<bool>();
}

std::string Vizant::start_relay() const {
    const char* configured = std::getenv("ORVALT_VIZANT_DAEMON");
    const std::string program = configured != nullptr ? configured : "orvalt-vizant-daemon";
    // Not found here is no reason to give up at once: a service or the visualiser's launcher may
    // start a relay on this port meanwhile.
    const auto executable = utils::locate_helper_program(program);
    if (!executable.file) {
        return executable.failure;
    }
    // The relay gets an otherwise empty environment, but it must listen where this client looks.
    utils::start_detached(*executable.file, {program, "--close-automatically"},
                          {"ORVALT_VIZANT_PORT=" + std::to_string(port)}, utils::get_helper_log_file(relay_log_name));
    return {};
}

}  // namespace orvalt
