#pragma once

// Counts every heap allocation of a program, to show that a hot path allocates nothing once warm.
// It replaces the global allocation functions, so include it in exactly one source file of a program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace orvalt::test_support {

inline std::atomic<std::size_t> allocation_counter {0};

//! The number of allocations so far.
inline std::size_t allocation_count() { return allocation_counter.load(std::memory_order_relaxed); }

inline void* counted_allocation(std::size_t size) noexcept {
    allocation_counter.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace orvalt::test_support

// Every replaceable form, so that no memory passes between this allocator and the runtime's
// (the sanitizer build reports any such mismatch).
void* operator new(std::size_t size) {
    if (void* memory = orvalt::test_support::counted_allocation(size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return orvalt::test_support::counted_allocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return orvalt::test_support::counted_allocation(size);
}

// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
