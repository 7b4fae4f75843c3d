#pragma once

// A stream buffer a test can wait on while the library's log worker writes to it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>

namespace orvalt::test {

class LineBuffer : public std::stringbuf {
public:
    //! Everything written once `line` is among it, or after a long wait.
    std::string wait_for(const std::string& line) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return text.find(line) != std::string::npos; });
        return text;
    }

protected:
    int overflow(int c) override {
        std::lock_guard lock {mutex};
        text.push_back(static_cast<char>(c));
        changed.notify_all();
        return c;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
};

}  // namespace orvalt::test
