#include <orvalt/core/task_queue.hpp>

#include <pthread.h>

#include <system_error>

namespace orvalt::utils {

namespace {

// One list for the whole process: the Python module's own log queue joins the library's list.
// Plain data with constant initialisation, so that it exists before any queue is made and is never
// destroyed before the last one, whatever the order of the static destructors.
std::mutex list_mutex;
ForkSafeQueue* first_queue {nullptr};
std::once_flag handlers_registered;

}  // namespace

// The handlers see the list through these, which are friends of the queue.
struct ForkHandlers {
    // The list stays locked across the fork, so that no queue joins or leaves it halfway.
    static void prepare() {
        list_mutex.lock();
        for (ForkSafeQueue* queue = first_queue; queue != nullptr; queue = queue->next) {
            queue->before_fork();
        }
    }

    static void parent() {
        for (ForkSafeQueue* queue = first_queue; queue != nullptr; queue = queue->next) {
            queue->after_fork_in_parent();
        }
        list_mutex.unlock();
    }

    static void child() {
        for (ForkSafeQueue* queue = first_queue; queue != nullptr; queue = queue->next) {
            queue->after_fork_in_child();
        }
        new (&list_mutex) std::mutex;
    }
};

void register_for_fork(ForkSafeQueue& queue) {
    std::call_once(handlers_registered, [] {
        if (const int error = pthread_atfork(ForkHandlers::prepare, ForkHandlers::parent, ForkHandlers::child);
            error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_atfork");
        }
    });
    std::lock_guard lock {list_mutex};
    queue.previous = nullptr;
    queue.next = first_queue;
    if (first_queue != nullptr) {
        first_queue->previous = &queue;
    }
    first_queue = &queue;
}

void unregister_for_fork(ForkSafeQueue& queue) {
    std::lock_guard lock {list_mutex};
    if (queue.previous != nullptr) {
        queue.previous->next = queue.next;
    } else if (first_queue == &queue) {
        first_queue = queue.next;
    }
    if (queue.next != nullptr) {
        queue.next->previous = queue.previous;
    }
    queue.previous = nullptr;
    queue.next = nullptr;
}

}  // namespace orvalt::utils
