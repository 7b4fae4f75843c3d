#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/log.hpp>

namespace {

namespace log = orvalt::log;

TEST(Log, LevelFromEnvironment) {
    struct Case {
        const char* value;
        log::Level level;
    };
    const Case cases[] = {
        {"DEBUG", log::Level::Debug}, {"Debug", log::Level::Debug}, {"info", log::Level::Info},
        {"ERROR", log::Level::Error}, {"warn", log::Level::Warn},   {"warning", log::Level::Warn},
        {" info", log::Level::Warn},  {"", log::Level::Warn},
    };
    const char* saved = std::getenv("ORVALT_LOG_LEVEL");
    const std::string saved_value = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("ORVALT_LOG_LEVEL", c.value, 1);
        EXPECT_EQ(log::get_default_level(), c.level) << "'" << c.value << "'";
    }
    unsetenv("ORVALT_LOG_LEVEL");
    EXPECT_EQ(log::get_default_level(), log::Level::Warn);
    if (saved) {
        setenv("ORVALT_LOG_LEVEL", saved_value.c_str(), 1);
    }
}

TEST(Log, PrinterColoursByLevel) {
    std::ostringstream out;
    log::LogPrinter printer;
    printer.out = &out;
    printer(log::Log {log::Level::Error, "[orvalt.planner] x"});
    printer(log::Log {log::Level::Info, "[orvalt.planner] x"});
    printer(log::Log {log::Level::Warn, "w"});
    printer(log::Log {log::Level::Debug, "d"});
    EXPECT_EQ(out.str(),
              "\x1b[1;31m[orvalt.planner] x\x1b[0m\n"
              "[orvalt.planner] x\n"
              "\x1b[1;33mw\x1b[0m\n"
              "\x1b[37md\x1b[0m\n");
}

// Collects what a worker is handed, so that a test can wait for it safely.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> items;
    std::chrono::milliseconds delay {0};

    void operator()(const std::string& item) {
        std::this_thread::sleep_for(delay);
        std::lock_guard lock {mutex};
        items.push_back(item);
        changed.notify_all();
    }

    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return items.size() >= count; });
        return items;
    }
};

TEST(TaskQueue, KeepsOrderAcrossProducers) {
    Recorder recorder;
    orvalt::utils::TaskQueue<std::string, Recorder> queue {recorder};
    for (int i = 0; i < 100; ++i) {
        queue.push(std::to_string(i));
    }
    const auto items = recorder.wait_for(100);
    ASSERT_EQ(items.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(items[i], std::to_string(i));
    }
}

TEST(TaskQueue, StopsWhenIdle) {
    // A worker waiting on an empty queue must see the stop; otherwise this test never ends.
    Recorder recorder;
    { orvalt::utils::TaskQueue<std::string, Recorder> queue {recorder}; }
    EXPECT_TRUE(recorder.items.empty());
}

TEST(TaskQueue, HandsOverQueuedItemsAtStop) {
    // Lines logged just before a normal exit must still be printed.
    Recorder recorder;
    recorder.delay = std::chrono::milliseconds(2);
    {
        orvalt::utils::TaskQueue<std::string, Recorder> queue {recorder};
        for (int i = 0; i < 20; ++i) {
            queue.push(std::to_string(i));
        }
    }
    ASSERT_EQ(recorder.items.size(), 20u);
    EXPECT_EQ(recorder.items.back(), "19");
}

// A stream that a test can wait on while the log worker writes to it.
class WaitableBuffer : public std::stringbuf {
public:
    void reset() {
        std::lock_guard lock {mutex};
        text.clear();
        lines = 0;
    }

    std::string wait_for_lines(std::size_t count) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines >= count; });
        return text;
    }

protected:
    int overflow(int c) override {
        std::lock_guard lock {mutex};
        text.push_back(static_cast<char>(c));
        if (c == '\n') {
            ++lines;
            changed.notify_all();
        }
        return c;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    std::size_t lines {0};
};

TEST(Log, LevelFiltersLines) {
    // The worker flushes the stream after the newline this test waits for: the stream must
    // outlive the test, or that flush reaches a destroyed one.
    static WaitableBuffer buffer;
    static std::ostream stream {&buffer};
    buffer.reset();
    std::ostream* const saved_out = log::log_printer.out;
    const log::Level saved_level = log::level;
    // The worker reads the stream only after taking a queued line, so setting it first is safe.
    log::log_printer.out = &stream;
    log::level = log::Level::Warn;
    log::log_<log::Level::Info>("planner", "hidden");
    log::log_<log::Level::Debug>("planner", "hidden");
    log::log_<log::Level::Warn>("planner", "shown");
    log::log_<log::Level::Error>("planner", "x");
    const std::string text = buffer.wait_for_lines(2);
    EXPECT_EQ(text, "\x1b[1;33m[orvalt.planner] shown\x1b[0m\n\x1b[1;31m[orvalt.planner] x\x1b[0m\n");
    log::level = saved_level;
    log::log_printer.out = saved_out;
}

}  // namespace
