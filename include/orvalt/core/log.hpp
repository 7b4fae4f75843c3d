#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <orvalt/core/task_queue.hpp>

namespace orvalt::log {

enum class Level : std::int32_t {
    Debug = 0,
    Info = 1,
    Warn = 2,
    Error = 3,
};

//! One queued line: its level and its text without the newline.
struct Log {
    Level level;
    std::string text;
};

//! Prints log records to standard output, coloured by level, one flushed line each.
struct LogPrinter {
    std::string red {"\x1b[1;31m"};
    std::string yellow {"\x1b[1;33m"};
    std::string white {"\x1b[37m"};
    std::string reset {"\x1b[0m"};
    std::ostream* out {&std::cout};

    void operator()(const Log& log) const;
};

//! The level named by ORVALT_LOG_LEVEL (case-insensitive), Warn when unset or unknown.
Level get_default_level();

using AsyncPrinter = utils::TaskQueue<Log, LogPrinter>;

//! The most lines waiting for the terminal. A producer that logs faster than the terminal takes
//! lines loses the newest ones beyond it (a few megabytes of typical lines) instead of filling memory;
//! one warning line then tells how many were lost.
constexpr std::size_t queue_capacity = 65'536;

//! The line that stands for `count` lines lost to a full queue.
Log dropped_lines_notice(std::size_t count);

// Built once per loaded library, in this order, by whichever translation unit initialises first.
inline Level level = get_default_level();
inline LogPrinter log_printer {};
inline AsyncPrinter async_printer {log_printer, queue_capacity, dropped_lines_notice};

//! Queues "[orvalt.<topic>] <message>" when the configured level lets level L through.
template <Level L>
void log_(const std::string& topic, const std::string& message) {
    if (level > L) {
        return;
    }
    async_printer.push(Log {L, "[orvalt." + topic + "] " + message});
}

inline void debug(const std::string& topic, const std::string& message) { log_<Level::Debug>(topic, message); }
inline void info(const std::string& topic, const std::string& message) { log_<Level::Info>(topic, message); }
inline void warn(const std::string& topic, const std::string& message) { log_<Level::Warn>(topic, message); }
inline void error(const std::string& topic, const std::string& message) { log_<Level::Error>(topic, message); }

}  // namespace orvalt::log
