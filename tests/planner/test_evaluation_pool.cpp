#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../planner/search_workers.hpp"

namespace orvalt::detail {
namespace {

// Batches that follow each other at once, where the threads find the next one while they poll,
// and after pauses longer than the polling, where they sleep and are woken: each batch runs every
// index exactly once, and returns only once all have run.
TEST(EvaluationPool, EveryBatchRunsEachIndexOnceWhetherTheThreadsPollOrSleep) {
    EvaluationPool pool(4);
    ASSERT_EQ(pool.size(), 4u);
    std::vector<std::atomic<int>> runs(pool.size());
    for (int batch = 0; batch < 2000; ++batch) {
        if (batch % 100 == 99) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::atomic<int> finished {0};
        pool.run([&](std::size_t w) {
            runs[w].fetch_add(1);
            if (w == 3 && batch % 7 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            finished.fetch_add(1);
        });
        ASSERT_EQ(finished.load(), 4) << "batch " << batch;
    }
    for (const auto& count : runs) {
        EXPECT_EQ(count.load(), 2000);
    }
}

// A task that throws on any thread throws on the caller's once the batch is over; the pool runs
// the next batch as before.
TEST(EvaluationPool, AFailureOnAnyThreadReachesTheCallerAndThePoolGoesOn) {
    EvaluationPool pool(3);
    for (std::size_t failing = 0; failing < pool.size(); ++failing) {
        SCOPED_TRACE(failing);
        std::atomic<int> finished {0};
        EXPECT_THROW(pool.run([&](std::size_t w) {
            if (w == failing) {
                throw std::runtime_error("task failed");
            }
            finished.fetch_add(1);
        }),
                     std::runtime_error);
        EXPECT_EQ(finished.load(), 2);
        std::atomic<int> next {0};
        pool.run([&](std::size_t) { next.fetch_add(1); });
        EXPECT_EQ(next.load(), 3);
    }
}

}  // namespace
}  // namespace orvalt::detail
