#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <stdexcept>
#include <string>

namespace orvalt {

//! The library's exception for misuse and bad input: a topic word and an English message.
class OrvaltError : public std::runtime_error {
public:
    std::string type;
    std::string message;

    OrvaltError(const std::string& type, const std::string& message);
};

//! Thrown for every failure while loading a project.
class OrvaltLoadProjectError : public OrvaltError {
public:
    explicit OrvaltLoadProjectError(const std::string& message);
};

}  // namespace orvalt
