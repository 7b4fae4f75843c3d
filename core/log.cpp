#include <orvalt/core/log.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvalt::log {

namespace {

bool equals_ignoring_case(const char* value, const char* name) {
    if (std::strlen(value) != std::strlen(name)) {
        return false;
    }
    for (std::size_t i = 0; value[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

Level get_default_level() {
    const char* value = std::getenv("ORVALT_LOG_LEVEL");
    if (value == nullptr) {
        return Level::Warn;
    }
    static constexpr std::pair<const char*, Level> names[] = {
        {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn}, {"error", Level::Error}};
    for (const auto& [name, level] : names) {
        if (equals_ignoring_case(value, name)) {
            return level;
        }
    }
    return Level::Warn;
}

Log dropped_lines_notice(std::size_t count) {
    return Log {Level::Warn, "[orvalt.log] " + std::to_string(count) + (count == 1 ? " line was" : " lines were") +
                                 " dropped: the log queue was full."};
}

void LogPrinter::operator()(const Log& log) const {
    const std::string* colour = nullptr;
    switch (log.level) {
    case Level::Error:
        colour = &red;
        break;
    case Level::Warn:
        colour = &yellow;
        break;
    case Level::Debug:
        colour = &white;
        break;
    case Level::Info:
        break;
    }
    // Processes that share standard output (a pool's workers, a forked child and its parent) write
    // to it at once; where it is unbuffered (python -u), a line written in pieces is torn by theirs.
    std::string line;
    line.reserve(log.text.size() + 16);
    if (colour != nullptr) {
        line += *colour;
    }
    line += log.text;
    if (colour != nullptr) {
        line += reset;
    }
    line += '\n';
    out->write(line.data(), static_cast<std::streamsize>(line.size()));
    out->flush();
}

}  // namespace orvalt::log
