#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace orvalt::utils {

struct ForkHandlers;

//! A queue with a worker thread, as the process-wide list of live queues sees it around a fork. A
//! forked child has none of the parent's threads: what the parent's worker was waiting on must be
//! made anew in the child, and the child needs a worker of its own.
class ForkSafeQueue {
public:
    ForkSafeQueue(const ForkSafeQueue&) = delete;
    ForkSafeQueue& operator=(const ForkSafeQueue&) = delete;

    //! In the forking thread, before the fork: leaves the queue locked.
    virtual void before_fork() = 0;
    //! In the parent after the fork: unlocks what before_fork locked.
    virtual void after_fork_in_parent() = 0;
    //! In the child's only thread, after the fork: makes the locks and the waits new without
    //! destroying the inherited ones (a destroyed condition variable waits for the parent's worker
    //! for ever). No thread is started here, and nothing but async-signal-safe work is done, since
    //! a child may go on to exec.
    virtual void after_fork_in_child() = 0;

protected:
    ForkSafeQueue() = default;
    ~ForkSafeQueue() = default;

private:
    friend struct ForkHandlers;
    friend void register_for_fork(ForkSafeQueue& queue);
    friend void unregister_for_fork(ForkSafeQueue& queue);
    ForkSafeQueue* previous {nullptr};
    ForkSafeQueue* next {nullptr};
};

//! Adds the queue to the process-wide list whose queues are called around every fork; the first
//! call registers the list's fork handlers. The queue must be ready to be locked.
void register_for_fork(ForkSafeQueue& queue);
//! Takes the queue off the list; called before any part of it is destroyed.
void unregister_for_fork(ForkSafeQueue& queue);

//! A single-consumer work queue that owns its worker thread. Producers on any thread
//! append under a short lock; the worker is called with each item in order, outside it.
//!
//! A queue made with a capacity holds at most that many waiting items: a producer that outruns the
//! worker then loses its newest items instead of growing the queue without end. The worker is
//! handed one notice item, made by `overflow_notice` from the number lost, where the gap is: as soon
//! as the items queued before it are done, or before the next item accepted, whichever comes first.
//!
//! The queue survives a fork of the process: the child starts a worker of its own with its first
//! push, hands over only its own items (the parent hands over those queued before the fork), and
//! ends as the parent does.
template <class T, class Worker>
class TaskQueue final : private ForkSafeQueue {
public:
    //! How long the destructor keeps handing over items still queued before it drops the rest.
    static constexpr std::chrono::milliseconds drain_limit {2000};
    //! How long a fork waits for the worker to finish the item in hand, so that the child does not
    //! inherit half of it in the worker's stream. A worker stuck longer (output nobody reads) does
    //! not hold the fork up.
    static constexpr std::chrono::milliseconds fork_wait_limit {1000};
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit TaskQueue(Worker& consumer) : TaskQueue(consumer, unbounded, {}) {}

    TaskQueue(Worker& consumer, std::size_t max_items, std::function<T(std::size_t)> notice)
        : worker(consumer), running(true), capacity(max_items), overflow_notice(std::move(notice)) {
        register_for_fork(*this);
        std::lock_guard lock {mutex};
        start_worker();
    }

    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    ~TaskQueue() {
        unregister_for_fork(*this);
        {
            std::lock_guard lock {mutex};
            running.exchange(false);
        }
        condition.notify_one();
        // A forked child that never pushed has no worker to wait for.
        if (thread.joinable()) {
            thread.join();
        }
    }

    //! Appends the item; false when the queue is full and the item was dropped.
    bool push(T item) {
        std::lock_guard lock {mutex};
        if (!thread.joinable()) {
            start_worker();
        }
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
    //! Signals that the worker put down the item it had in hand.
    std::condition_variable idle;
    //! The worker holds an item outside the lock; guarded by the mutex.
    bool handing {false};
    //! A fork waits for the item in hand: the worker takes no further one meanwhile, or a backlog
    //! would keep it busy past the fork's wait. Guarded by the mutex.
    bool forking {false};
    const std::size_t capacity;
    const std::function<T(std::size_t)> overflow_notice;
    //! Items lost since the last notice; guarded by the mutex.
    std::size_t dropped {0};

    //! Called under the mutex. Without a worker, after a fork, the items still queued are the
    //! parent's, which the parent's worker hands over.
    void start_worker() {
        queue.clear();
        dropped = 0;
        thread = std::thread([this] { loop(); });
    }

    void before_fork() override {
        std::unique_lock lock {mutex};
        forking = true;
        idle.wait_for(lock, fork_wait_limit, [this] { return !handing; });
        lock.release();
    }

    void after_fork_in_parent() override {
        forking = false;
        mutex.unlock();
        condition.notify_one();
    }

    void after_fork_in_child() override {
        new (&mutex) std::mutex;
        new (&condition) std::condition_variable;
        new (&idle) std::condition_variable;
        // The handle names the parent's worker, which cannot be joined here.
        new (&thread) std::thread;
        handing = false;
        forking = false;
    }

    //! The notice of the items lost so far, which it resets; called under the mutex.
    T make_notice() {
        T notice = overflow_notice ? overflow_notice(dropped) : T {};
        dropped = 0;
        return notice;
    }

    void loop() {
        std::unique_lock lock {mutex};
        while (running) {
            condition.wait(lock, [this] { return (!queue.empty() && !forking) || !running; });
            if (queue.empty() || forking) {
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
            handing = true;
            lock.unlock();
            worker(item);
            if (notice) {
                worker(*notice);
            }
            lock.lock();
            handing = false;
            idle.notify_all();
        }
        lock.unlock();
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
