#pragma once

// A stand-in for the visualiser application: a WebSocket client of the relay that records the
// frames it receives and answers queries. Its own translation unit is C++17, so this header names
// no type of the WebSocket library.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvalt::test {

class Frontend {
public:
    //! Makes the reply to a received frame, or none.
    using Answer = std::function<std::optional<std::string>(const std::string&)>;

    Frontend();
    ~Frontend();

    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    //! Connects to ws://127.0.0.1:port + path, retrying while the relay is not up, until `wait`
    //! has passed. True when the connection opened.
    bool connect(int port, const std::string& origin = "http://localhost", const std::string& path = "/",
                 std::chrono::milliseconds wait = std::chrono::seconds(10));
    //! Closes the connection and waits until it is closed.
    void disconnect();

    //! Pings and waits for the pong: the relay has handled everything sent before. False when
    //! none came (the connection closed, for instance).
    bool ping();

    void answer(Answer answer);
    //! Sends a text frame (or a binary one).
    void send(const std::string& text, bool binary = false);

    //! The frames received so far, once there are at least `count` or after a long wait.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10));
    std::vector<std::string> received() const;
    //! The HTTP status the relay answered the last failed upgrade with, 0 when none.
    int refusal_status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

//! A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace orvalt::test
