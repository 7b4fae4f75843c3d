/*
 * Counts SIGINT arrivals and passes the signal on to the handler that was there before. install
 * and uninstall count clients under a mutex, so only the first and the last touch the process-wide
 * handler; handle cannot lock and keeps to the atomic counter and the saved action. The counter is
 * never reset: callers note count() at their start and compare later.
 */
#include "interrupt.hpp"

#include <atomic>
#include <csignal>
#include <mutex>

namespace orvalt::vizant_interrupt {

namespace {

// Only lock-free atomics may be touched from a signal handler.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::atomic<std::uint64_t> interrupts {0};
std::mutex install_mutex;
std::size_t clients = 0;
struct sigaction previous {};

void handle(int signal, siginfo_t* info, void* context) {
    interrupts.fetch_add(1);
    // The two handler fields may share storage; this flag tells which one is valid.
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
        }
        return;
    }
    if (previous.sa_handler == SIG_IGN) {
        return;
    }
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == nullptr) {
        // Ends the process as it would have without us, once this handler returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    previous.sa_handler(signal);
}

bool ours(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &handle;
}

}  // namespace

void install() {
    std::lock_guard lock {install_mutex};
    if (clients++ > 0) {
        return;
    }
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    // Saving our own handler as the previous one would make handle call itself without end.
    if (ours(current)) {
        return;
    }
    // Saved before the handler goes in, since a signal may arrive immediately afterwards.
    previous = current;
    struct sigaction action {};
    action.sa_sigaction = &handle;
    action.sa_flags = SA_SIGINFO | SA_RESTART | (current.sa_flags & SA_ONSTACK);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void uninstall() {
    std::lock_guard lock {install_mutex};
    // The zero test keeps the unsigned count from wrapping.
    if (clients == 0 || --clients > 0) {
        return;
    }
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    if (ours(current)) {
        sigaction(SIGINT, &previous, nullptr);
    }
}

std::uint64_t count() { return interrupts.load(); }

}  // namespace orvalt::vizant_interrupt
