// Edge tests are the search's inner loop: once warmed up, they must not allocate.

#include <gtest/gtest.h>

#include <orvalt/sampling/rrt_connect.hpp>

#include "allocation_counter.hpp"
#include "planar_scene.hpp"

namespace orvalt::test {
namespace {

//! Tests a free and a blocked edge of the narrow passage once to warm up, then again, counting.
template <class Search, class Position>
void expect_warm_edges_allocate_nothing(Search& search, const Position& from, const Position& free_end,
                                        const Position& blocked_end) {
    search.is_valid(from, free_end);
    search.is_valid(from, blocked_end);
    const auto before = test_support::allocation_count();
    EXPECT_TRUE(search.is_valid(from, free_end));
    EXPECT_FALSE(search.is_valid(from, blocked_end));
    EXPECT_EQ(test_support::allocation_count(), before);
}

TEST(RRTStarAllocation, NoneInWarmEdgeTests) {
    auto scene = narrow_passage();
    auto search = scene.search(1);
    expect_warm_edges_allocate_nothing(search, std::vector<float> {-3.0f, 0.0f}, std::vector<float> {-1.0f, 3.0f},
                                       std::vector<float> {3.0f, 0.0f});
}

TEST(RRTConnectAllocation, NoneInWarmEdgeTests) {
    auto scene = narrow_passage();
    sampling_based::RRTConnect search(scene.adapter, 1);
    expect_warm_edges_allocate_nothing(search, std::vector<double> {-3.0, 0.0}, std::vector<double> {-1.0, 3.0},
                                       std::vector<double> {3.0, 0.0});
}

}  // namespace
}  // namespace orvalt::test
