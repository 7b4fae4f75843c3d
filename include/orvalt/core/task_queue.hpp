#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace orvalt::utils {

//! A single-consumer work queue that owns its worker thread. Producers on any thread
//! append under a short lock; the worker is called with each item in order, outside it.
template <class T, class Worker>
class TaskQueue {
public:
    //! How long the destructor keeps handing over items still queued before it drops the rest.
    static constexpr std::chrono::milliseconds drain_limit {2000};

    explicit TaskQueue(Worker& worker) : worker(worker), running(true) {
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

    void push(T item) {
        std::lock_guard lock {mutex};
        queue.push_back(std::move(item));
        condition.notify_one();
    }

private:
    Worker& worker;
    std::thread thread;
    std::atomic<bool> running;
    std::deque<T> queue;
    std::mutex mutex;
    std::condition_variable condition;

    void loop() {
        while (running) {
            std::unique_lock lock {mutex};
            condition.wait(lock, [this] { return !queue.empty() || !running; });
            if (queue.empty()) {
                continue;
            }
            T item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            worker(item);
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
