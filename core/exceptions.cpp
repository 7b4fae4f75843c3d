#include <orvalt/core/exceptions.hpp>

namespace orvalt {

OrvaltError::OrvaltError(const std::string& type, const std::string& message)
    : std::runtime_error("\n[orvalt.exception." + type + "]\n\t" + message + "\n"), type(type), message(message) {}

OrvaltLoadProjectError::OrvaltLoadProjectError(const std::string& message) : OrvaltError("project", message) {}

}  // namespace orvalt
