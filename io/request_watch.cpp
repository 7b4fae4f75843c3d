/*
 * Runs a blocking request on a worker thread while the calling thread waits in short steps,
 * checking the deadline and then the stop callback between them. A cut shuts down duplicates of
 * the request's sockets, which makes the blocked calls return, and the worker is then joined. One
 * mutex guards the duplicates and the cut flag, another the worker's completion. The flag is never
 * reset, so a watch serves one request.
 */
#include "request_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvalt::cloud {

namespace {

// Also the longest single wait, so that no wait is asked of the clock beyond what it can hold.
constexpr std::chrono::duration<double> check_period = std::chrono::milliseconds(50);

}  // namespace

RequestWatch::RequestWatch(std::chrono::duration<double> deadline, std::function<bool()> stop)
    : deadline(deadline), stop(std::move(stop)) {}

RequestWatch::~RequestWatch() {
    for (const int fd : duplicates) {
        ::close(fd);
    }
}

void RequestWatch::add(int fd) {
    const std::lock_guard lock(mutex);
    // A duplicate refers to the same connection, so shutting it down also ends the request's own
    // descriptor, which stays the request's to close.
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return;
    }
    duplicates.push_back(duplicate);
    // A socket opened after the cut, for a retry say, would otherwise wait on unwatched.
    if (is_cut) {
        ::shutdown(duplicate, SHUT_RDWR);
    }
}

void RequestWatch::cut_off() {
    const std::lock_guard lock(mutex);
    is_cut = true;
    for (const int fd : duplicates) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

RequestEnd RequestWatch::run(const std::function<void()>& request) {
    std::exception_ptr thrown;
    std::mutex done_mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::thread worker([&] {
        try {
            request();
        } catch (...) {
            thrown = std::current_exception();
        }
        const std::lock_guard lock(done_mutex);
        done = true;
        done_signal.notify_all();
    });
    const auto started = std::chrono::steady_clock::now();
    RequestEnd end = RequestEnd::Finished;
    {
        std::unique_lock lock(done_mutex);
        const auto finished = [&] { return done; };
        while (end == RequestEnd::Finished) {
            const std::chrono::duration<double> left = deadline - (std::chrono::steady_clock::now() - started);
            // The predicate is tested even when no time is left, so a request already done counts
            // as finished, not as late.
            if (done_signal.wait_for(lock, std::clamp(left, std::chrono::duration<double>::zero(), check_period),
                                     finished)) {
                break;
            }
            // Released so that the worker can report its end while the stop callback runs.
            lock.unlock();
            if (std::chrono::steady_clock::now() - started >= deadline) {
                end = RequestEnd::Deadline;
            } else if (stop) {
                bool stopped = true;
                try {
                    stopped = stop();
                } catch (...) {
                }
                if (stopped) {
                    end = RequestEnd::Stopped;
                }
            }
            if (end != RequestEnd::Finished) {
                cut_off();
            }
            lock.lock();
        }
        // The worker uses locals of this function by reference, so even a cut request is waited
        // for.
        done_signal.wait(lock, finished);
    }
    worker.join();
    if (thrown && end == RequestEnd::Finished) {
        std::rethrow_exception(thrown);
    }
    return end;
}

}  // namespace orvalt::cloud
