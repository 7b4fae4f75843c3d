#pragma once

// The one way an HTTP request of the library or its helper programs is bounded in time: the cloud
// client's downloads and the telemetry uploader's uploads. Private to the library's sources and its
// programs, which are compiled as C++17, so this header asks no later standard.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace orvalt::cloud {

//! How a watched request ended.
enum class RequestEnd {
    //! By itself: with an answer, or with an error of its own.
    Finished,
    //! Its deadline passed, and its sockets were cut off.
    Deadline,
    //! The stop check answered true (or threw), and its sockets were cut off.
    Stopped,
};

//! Watches one request. The request runs on a thread of its own while the thread that runs it waits
//! and watches; once the deadline has passed or the stop check answers true, every socket the
//! request opened, and any it opens later, is shut down, so that it ends wherever it waits:
//! connecting, in the TLS handshake, sending, or for a reply that trickles. The watch holds
//! duplicates of the sockets until it ends, so that a number it shuts never names another file.
//! The host name lookup before the first socket is not cut short: it takes as long as the system's
//! resolver allows (its timeout and attempts).
class RequestWatch {
public:
    //! `stop`, when given, is asked about every 50 ms on the thread that runs the request, which is
    //! where a caller's interrupt shows (a signal, for the Python module).
    explicit RequestWatch(std::chrono::duration<double> deadline, std::function<bool()> stop = {});
    ~RequestWatch();
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    //! For the HTTP client's socket options: called with every socket of the request.
    void add(int fd);

    //! Whether the request was cut off; its callbacks may end early then.
    bool cut() const { return is_cut; }

    //! Runs the request and returns once it has ended. An exception of it passes on, unless the
    //! request was cut off: the cut is what ended it then.
    RequestEnd run(const std::function<void()>& request);

private:
    void cut_off();

    std::chrono::duration<double> deadline;
    std::function<bool()> stop;
    std::mutex mutex;
    std::vector<int> duplicates;
    std::atomic<bool> is_cut {false};
};

}  // namespace orvalt::cloud
