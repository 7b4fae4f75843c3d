#pragma once

// The client socket of one connection attempt to the relay. This header is shared between the
// client (C++23) and the socket's own translation unit (C++17, where the WebSocket library
// compiles), so it names no type of that library.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvalt::detail {

class VizantSocket {
public:
    //! Called on the connection thread.
    struct Handlers {
        std::function<void()> opened;
        //! The connection closed or failed, or the attempt was abandoned.
        std::function<void()> ended;
        std::function<void(const std::string&)> message;
    };

    explicit VizantSocket(Handlers handlers);
    ~VizantSocket();

    VizantSocket(const VizantSocket&) = delete;
    VizantSocket& operator=(const VizantSocket&) = delete;

    //! Runs the attempt on the calling thread until the connection has failed or closed, or
    //! `abandon` was called. An address the WebSocket library rejects is reported on standard
    //! output and ends the attempt without calling a handler.
    void serve(const std::string& uri);

    //! Whether the connection is open and its event loop still runs.
    bool is_open() const;

    enum class Sent { queued, closed, refused };
    //! Queues one text frame. `closed` when the connection is closed or closing (the relay may
    //! close it at any moment, after `is_open` said it was open); `refused`, with the WebSocket
    //! library's text in `error`, when it refuses the frame for another reason.
    Sent send(const std::string& text, std::string& error);

    //! Starts the closing handshake; errors are ignored.
    void close(std::uint16_t code, const std::string& reason);

    //! Stops the event loop, so that `serve` returns soon without further handlers.
    void abandon();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace orvalt::detail
