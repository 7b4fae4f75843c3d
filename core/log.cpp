#include <orvalt/core/log.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>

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
    switch (log.level) {
    case Level::Error:
        *out << red << log.text << reset;
        break;
    case Level::Warn:
        *out << yellow << log.text << reset;
        break;
    case Level::Debug:
        *out << white << log.text << reset;
        break;
    case Level::Info:
        *out << log.text;
        break;
    }
    *out << '\n' << std::flush;
}

}  // namespace orvalt::log
