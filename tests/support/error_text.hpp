#pragma once

// The text of the error a call raises.

#include <functional>
#include <string>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::test {

//! The whole text of the OrvaltError the call raises, or "no OrvaltError".
inline std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const OrvaltError& error) {
        return error.what();
    }
    return "no OrvaltError";
}

}  // namespace orvalt::test
