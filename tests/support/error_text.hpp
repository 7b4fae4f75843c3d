#pragma once

// The text of the error a call raises.

#include <functional>
#include <string>

#include <gtest/gtest.h>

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

//! The message of the OrvaltError the call raises, which must be of the given type, or "no error".
inline std::string message_of(const std::function<void()>& call, const std::string& type) {
    try {
        call();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, type);
        return error.message;
    }
    return "no error";
}

}  // namespace orvalt::test
