#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace orvalt::utils {

//! A single-consumer work queue that owns its worker thread. Producers on any thread
//! append under a short lock; the worker is called with each item in order, outside it.
//!
//! A queue made with a capacity holds at most that many waiting items: a producer that outruns the
//! worker then loses its newest items instead of growing the queue without end. The worker is
//! handed one notice item, made by `overflow_notice` from the number lost, where the gap is: as soon
//! as the items queued before it are done, or before the next item accepted, whichever comes first.
template <class T, class Worker>
class TaskQueue {
public:
    //! How long the destructor keeps handing over items still queued before it drops the rest.
    static constexpr std::chrono::milliseconds drain_limit {2000};
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit TaskQueue(Worker& consumer) : TaskQueue(consumer, unbounded, {}) {}

    TaskQueue(Worker& consumer, std::size_t max_items, std::function<T(std::size_t)> notice)
        : worker(consumer), running(true), capacity(max_items), overflow_notice(std::move(notice)) {
        thread = std::thread([this] { loop(); });
    }

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    ~TaskQueue() {
        {
            std::lock_guard lock {mutex};
            running.exchange(false);
        }
        condition.notify_one();
        thread.join();
    }

    //! Appends the item; false when the queue is full and the item was dropped.
    bool push(T item) {
        std::lock_guard lock {mutex};
        if (queue.size() >= capacity) {
            ++dropped;
            return false;
        }
        if (dropped > 0) {
            queue.push_back(make_notice());
        }
        queue.push_back(std::move(item));
        condition.notify_one();
        return true;
    }

private:
    Worker& worker;
    std::thread thread;
    std::atomic<bool> running;
    std::deque<T> queue;
    std::mutex mutex;
    std::condition_variable condition;
    const std::size_t capacity;
    const std::function<T(std::size_t)> overflow_notice;
    //! Items lost since the last notice; guarded by the mutex.
    std::size_t dropped {0};

    //! The notice of the items lost so far, which it resets; called under the mutex.
    T make_notice() {
        T notice = overflow_notice ? overflow_notice(dropped) : T {};
        dropped = 0;
        return notice;
    }

    void loop() {
        while (running) {
            std::unique_lock lock {mutex};
            condition.wait(lock, [this] { return !queue.empty() || !running; });
            if (queue.empty()) {
                continue;
            }
            T item = std::move(queue.front());
            queue.pop_front();
            // Once the items from before the loss are done, the worker reports the loss at once
            // rather than with the next item, which may come much later.
            std::optional<T> notice;
            if (queue.empty() && dropped > 0) {
                notice = make_notice();
            }
            lock.unlock();
            worker(item);
            if (notice) {
                worker(*notice);
            }
        }
        drain();
    }

    // Items queued before the stop are still handed to the worker (a process that logs and
    // then exits keeps its last lines), but never for longer than drain_limit.
    void drain() {
        const auto deadline = std::chrono::steady_clock::now() + drain_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_lock lock {mutex};
            if (queue.empty()) {
                return;
            }
            T item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            worker(item);
        }
    }
};

}  // namespace orvalt::utils
