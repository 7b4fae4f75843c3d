// Edge tests are the search's inner loop: once warmed up, they must not allocate.

#include <gtest/gtest.h>

#include <orvalt/sampling/rrt_connect.hpp>

#include "allocation_counter.hpp"
#include "planar_scene.hpp"

namespace orvalt::test {
namespace {

TEST(RRTStarAllocation, NoneInWarmEdgeTests) {
    auto scene = narrow_passage();
    auto search = scene.search(1);
    const std::vector<float> from {-3.0f, 0.0f}, free_end {-1.0f, 3.0f}, blocked_end {3.0f, 0.0f};
    search.is_valid(from, free_end);
    search.is_valid(from, blocked_end);
    const auto before = test_support::allocation_count();
    EXPECT_TRUE(search.is_valid(from, free_end));
    EXPECT_FALSE(search.is_valid(from, blocked_end));
    EXPECT_EQ(test_support::allocation_count(), before);
}

TEST(RRTConnectAllocation, NoneInWarmEdgeTests) {
    auto scene = narrow_passage();
    sampling_based::RRTConnect search(scene.adapter, 1);
    const std::vector<double> from {-3.0, 0.0}, free_end {-1.0, 3.0}, blocked_end {3.0, 0.0};
    search.is_valid(from, free_end);
    search.is_valid(from, blocked_end);
    const auto before = test_support::allocation_count();
    EXPECT_TRUE(search.is_valid(from, free_end));
    EXPECT_FALSE(search.is_valid(from, blocked_end));
    EXPECT_EQ(test_support::allocation_count(), before);
}

}  // namespace
}  // namespace orvalt::test
