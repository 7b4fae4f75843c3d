#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <orvalt/planner/planner.hpp>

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

// A kept pool is handed out again for as many threads, and only once; another count of threads,
// or a copy of the keeper, gets a pool of its own.
TEST(KeptEvaluationPool, HandsOutThePoolItKeptForAsManyThreads) {
    KeptEvaluationPool keeper;
    auto first = keeper.take(3);
    ASSERT_EQ(first->size(), 3u);
    const EvaluationPool* kept = first.get();
    keeper.keep(std::move(first));
    const KeptEvaluationPool copy = keeper;

    // While the kept pool is out, nothing else can sit where it does.
    auto again = keeper.take(3);
    EXPECT_EQ(again.get(), kept);
    auto another = keeper.take(3);
    EXPECT_NE(another.get(), kept);
    auto copied = KeptEvaluationPool(copy).take(3);
    EXPECT_NE(copied.get(), kept);
    keeper.keep(std::move(again));
    auto wider = keeper.take(4);
    EXPECT_EQ(wider->size(), 4u);
    EXPECT_EQ(keeper.take(3)->size(), 3u);
    for (auto* pool : {another.get(), copied.get(), wider.get()}) {
        std::atomic<std::size_t> runs {0};
        pool->run([&](std::size_t) { runs.fetch_add(1); });
        EXPECT_EQ(runs.load(), pool->size());
    }
}

// The child of a fork has none of the threads its parent's keeper holds: it gets threads of its
// own, and letting go of the parent's pool neither wakes nor joins them.
TEST(KeptEvaluationPool, AForkedChildStartsThreadsOfItsOwn) {
    // Each pool runs a batch before the fork, so that its threads are past their start and wait
    // for the next batch, as between two searches: a thread that is still starting may hold a lock
    // of the allocator, which a sanitizer's allocator does not release in the child.
    const auto started = [](std::size_t threads) {
        auto keeper = std::make_unique<KeptEvaluationPool>();
        auto pool = keeper->take(threads);
        pool->run([](std::size_t) {});
        keeper->keep(std::move(pool));
        return keeper;
    };
    auto keeper = started(4);
    auto other = started(2);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A child that hangs ends by the alarm and fails.
        alarm(30);
        auto pool = keeper->take(4);
        std::atomic<std::size_t> runs {0};
        pool->run([&](std::size_t) { runs.fetch_add(1); });
        keeper->keep(std::move(pool));
        keeper.reset();
        other.reset();
        _exit(runs.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvalt::detail
