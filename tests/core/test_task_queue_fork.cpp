#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/task_queue.hpp>

namespace {

using namespace std::chrono_literals;

// Records what it is handed; slow or stuck on request. It waits on no condition variable of its
// own, so that a child never inherits a waiter of it.
struct SlowRecorder {
    std::mutex mutex;
    std::vector<std::string> items;
    std::chrono::milliseconds delay {0};
    std::atomic<bool> stuck {false};
    //! An item is in hand: a child forked now would inherit half of it.
    std::atomic<bool> in_hand {false};

    void operator()(const std::string& item) {
        const struct InHand {
            std::atomic<bool>& flag;
            explicit InHand(std::atomic<bool>& f) : flag(f) { flag = true; }
            ~InHand() { flag = false; }
        } mark {in_hand};
        std::this_thread::sleep_for(delay);
        while (stuck) {
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard lock {mutex};
        items.push_back(item);
    }

    std::vector<std::string> wait_for(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock {mutex};
                if (items.size() >= count) {
                    return items;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard lock {mutex};
        return items;
    }
};

using Queue = orvalt::utils::TaskQueue<std::string, SlowRecorder>;

// The child's exit status, or -1 when it did not end within the limit (it is then killed).
int wait_for_child(pid_t pid, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(5ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// In the child: pushes its own item, ends the queue as a process exit does, and reports through
// the exit status whether it handed over exactly what it must.
[[noreturn]] void run_child(Queue* queue, SlowRecorder& recorder, std::size_t handed_before_fork) {
    queue->push("child");
    const auto items = recorder.wait_for(handed_before_fork + 1);
    delete queue;  // the destructor, after a fork, is where an inherited worker made a child hang
    std::lock_guard lock {recorder.mutex};
    const bool own_items_only =
        recorder.items.size() == handed_before_fork + 1 && recorder.items.back() == "child" && items.back() == "child";
    _exit(own_items_only ? 0 : 1);
}

TEST(TaskQueueFork, ChildHandsOverItsOwnItemsAndEnds) {
    struct Case {
        const char* name;
        std::size_t queued_at_fork;
        std::chrono::milliseconds delay;
    };
    const Case cases[] = {
        // The parent's worker waits on its empty queue when the process forks.
        {"idle worker", 0, 0ms},
        // The parent's worker is busy with a backlog: the child must not hand over the parent's items.
        {"busy worker", 5, 20ms},
        // A backlog longer than the fork's wait: the fork waits for the item in hand only.
        {"long backlog", 100, 20ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlowRecorder recorder;
        recorder.delay = c.delay;
        auto* queue = new Queue {recorder};
        queue->push("first");
        recorder.wait_for(1);
        for (std::size_t i = 0; i < c.queued_at_fork; ++i) {
            queue->push("parent " + std::to_string(i));
        }
        if (c.queued_at_fork > 0) {
            // The worker is into the backlog, with an item in hand, when the process forks.
            recorder.wait_for(2);
        }
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (recorder.in_hand) {
                _exit(2);
            }
            // The fork waited for the item in hand: what the child's copy holds is all it inherits.
            run_child(queue, recorder, recorder.items.size());
        }
        EXPECT_EQ(wait_for_child(pid), 0);
        // The parent is unchanged: its worker hands over the whole backlog, and nothing of the child's.
        const auto items = recorder.wait_for(1 + c.queued_at_fork);
        EXPECT_EQ(items.size(), 1 + c.queued_at_fork);
        EXPECT_EQ(items.back(), c.queued_at_fork == 0 ? "first" : "parent " + std::to_string(c.queued_at_fork - 1));
        delete queue;
    }
}

TEST(TaskQueueFork, ForkDoesNotWaitForAStuckWorker) {
    // Output that nobody reads keeps the worker on its item: the fork goes ahead after a while, and
    // the child's queue still works.
    SlowRecorder recorder;
    auto* queue = new Queue {recorder};
    recorder.stuck = true;
    queue->push("stuck");
    std::this_thread::sleep_for(20ms);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        recorder.stuck = false;
        run_child(queue, recorder, 0);
    }
    EXPECT_EQ(wait_for_child(pid), 0);
    recorder.stuck = false;
    EXPECT_EQ(recorder.wait_for(1), std::vector<std::string> {"stuck"});
    delete queue;
}

TEST(TaskQueueFork, QueuesMadeAndEndedAroundForksStayUsable) {
    // Queues are made and destroyed on another thread while this one forks: the list of live queues
    // must never hand a fork a queue halfway made or gone.
#if defined(__SANITIZE_ADDRESS__)
    // This AddressSanitizer's allocator keeps its locks across a fork: a child forked while the
    // other thread allocates waits for ever on its first allocation, whatever the queue does.
    GTEST_SKIP() << "the sanitizer's allocator is not fork-safe";
#endif
    std::atomic<bool> stop {false};
    std::thread churn([&] {
        while (!stop) {
            SlowRecorder recorder;
            Queue queue {recorder};
            queue.push("x");
        }
    });
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        SlowRecorder recorder;
        auto* queue = new Queue {recorder};
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            run_child(queue, recorder, 0);
        }
        failures += wait_for_child(pid) != 0 ? 1 : 0;
        delete queue;
    }
    stop = true;
    churn.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
