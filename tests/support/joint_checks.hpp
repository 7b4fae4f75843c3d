/*
 * Fails the calling test without ending it: a size mismatch returns from this helper before any
 * indexing, and each joint beyond the tolerance is reported separately.
 */
#pragma once

// Compares joint vectors entry by entry.

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace orvalt::test {

inline void expect_near(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t d = 0; d < expected.size(); ++d) {
        EXPECT_NEAR(actual[d], expected[d], tolerance) << "joint " << d;
    }
}

}  // namespace orvalt::test
