#include <orvalt/core/exceptions.hpp>

namespace orvalt {

// The message comes first, so that a traceback or log line starts with what went wrong; the topic
// follows in brackets.
OrvaltError::OrvaltError(const std::string& type, const std::string& message)
    : std::runtime_error(message + " [orvalt.exception." + type + "]"), type(type), message(message) {}

OrvaltLoadProjectError::OrvaltLoadProjectError(const std::string& message) : OrvaltError("project", message) {}

}  // namespace orvalt
