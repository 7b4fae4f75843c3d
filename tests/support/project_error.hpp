#pragma once

// The check of an OrvaltLoadProjectError: its topic and its whole message, or how the message starts.

#include <string>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::test {

enum class MessageMatch { Whole, Start };

template <class Fn>
void expect_project_error(Fn fn, const std::string& message, MessageMatch match = MessageMatch::Whole) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const OrvaltLoadProjectError& e) {
        EXPECT_EQ(e.type, "project");
        if (match == MessageMatch::Whole) {
            EXPECT_EQ(e.message, message);
        } else {
            EXPECT_TRUE(e.message.starts_with(message)) << e.message;
        }
    }
}

}  // namespace orvalt::test
