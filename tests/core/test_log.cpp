#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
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

// Keeps every piece the stream is handed on its own.
struct PieceRecorder : std::streambuf {
    std::vector<std::string> pieces;

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pieces.emplace_back(text, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pieces.emplace_back(1, traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
};

TEST(Log, PrinterColoursByLevelAndWritesEachLineInOnePiece) {
    // Processes sharing an unbuffered standard output tear a line written in pieces.
    PieceRecorder pieces;
    std::ostream out {&pieces};
    log::LogPrinter printer;
    printer.out = &out;
    printer(log::Log {log::Level::Error, "[orvalt.planner] x"});
    printer(log::Log {log::Level::Info, "[orvalt.planner] x"});
    printer(log::Log {log::Level::Warn, "w"});
    printer(log::Log {log::Level::Debug, "d"});
    EXPECT_EQ(pieces.pieces, (std::vector<std::string> {"\x1b[1;31m[orvalt.planner] x\x1b[0m\n", "[orvalt.planner] x\n",
                                                        "\x1b[1;33mw\x1b[0m\n", "\x1b[37md\x1b[0m\n"}));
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

// A worker that takes each item only when the test lets it: the queue's contents at any moment are
// then known exactly.
struct GatedRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> items;
    std::size_t started {0};
    std::size_t permits {0};

    void operator()(const std::string& item) {
        std::unique_lock lock {mutex};
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return permits > 0; });
        --permits;
        items.push_back(item);
        changed.notify_all();
    }

    void wait_started(std::size_t count) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return started >= count; });
    }

    void allow(std::size_t count) {
        std::lock_guard lock {mutex};
        permits += count;
        changed.notify_all();
    }

    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return items.size() >= count; });
        return items;
    }
};

TEST(TaskQueue, BoundedQueueDropsNewestAndReportsTheGap) {
    const auto notice = [](std::size_t count) { return "dropped " + std::to_string(count); };
    struct Case {
        const char* name;
        // How many items the worker may finish while "late" is pushed after the loss.
        std::size_t finished_before_late;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // The worker catches up first: it reports the loss right after the last item from before.
        {"worker reports", 6, {"a", "b", "c", "d", "dropped 2", "late"}},
        // Space comes back while the worker is still busy: the next accepted item brings the notice.
        {"producer reports", 1, {"a", "b", "c", "d", "dropped 2", "late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatedRecorder recorder;
        orvalt::utils::TaskQueue<std::string, GatedRecorder> queue {recorder, 3, notice};
        EXPECT_TRUE(queue.push("a"));
        recorder.wait_started(1);  // "a" has left the queue: three places are free
        for (const char* item : {"b", "c", "d"}) {
            EXPECT_TRUE(queue.push(item));
        }
        EXPECT_FALSE(queue.push("e"));
        EXPECT_FALSE(queue.push("f"));
        recorder.allow(c.finished_before_late);
        if (c.finished_before_late > 1) {
            recorder.wait_for(5);  // a, b, c, d and the notice
        } else {
            recorder.wait_started(2);  // "b" has left the queue: one place is free again
        }
        EXPECT_TRUE(queue.push("late"));
        recorder.allow(10);
        EXPECT_EQ(recorder.wait_for(c.expected.size()), c.expected);
    }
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

namespace {

// A stream that holds the log worker inside its first character until the test opens it.
class GateBuffer : public std::streambuf {
public:
    void wait_until_held() {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; });
    }

    void open() {
        std::lock_guard lock {mutex};
        opened = true;
        changed.notify_all();
    }

    std::string wait_for_lines(std::size_t count) {
        std::unique_lock lock {mutex};
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return lines >= count; });
        return text;
    }

protected:
    int overflow(int c) override {
        std::unique_lock lock {mutex};
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return opened; });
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
    bool held {false};
    bool opened {false};
    std::string text;
    std::size_t lines {0};
};

std::size_t count_occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace

TEST(Log, QueueIsBoundedWhileTheTerminalStalls) {
    // Outlives the test: the worker flushes after the last line this test waits for.
    static GateBuffer buffer;
    static std::ostream stream {&buffer};
    std::ostream* const saved_out = log::log_printer.out;
    const log::Level saved_level = log::level;
    log::log_printer.out = &stream;
    log::level = log::Level::Debug;
    log::debug("test", "first");
    buffer.wait_until_held();  // the worker holds "first": the queue is empty
    constexpr std::size_t extra = 7;
    for (std::size_t i = 0; i < log::queue_capacity + extra; ++i) {
        log::debug("test", "line");
    }
    buffer.open();
    const std::string text = buffer.wait_for_lines(log::queue_capacity + 2);
    log::level = saved_level;
    log::log_printer.out = saved_out;
    EXPECT_EQ(count_occurrences(text, "[orvalt.test] line"), log::queue_capacity);
    EXPECT_EQ(count_occurrences(text, "[orvalt.test] first"), 1u);
    // The loss is reported once, as a warning after the last line kept.
    const std::string notice = "\x1b[1;33m[orvalt.log] 7 lines were dropped: the log queue was full.\x1b[0m\n";
    ASSERT_GE(text.size(), notice.size());
    EXPECT_EQ(text.substr(text.size() - notice.size()), notice);
    EXPECT_EQ(count_occurrences(text, "[orvalt.log]"), 1u);
}
