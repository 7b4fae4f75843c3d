// The forward operations and the Jacobian run for every pose a collision check or the numeric
// solver looks at: they must not allocate.

#include <atomic>
#include <cstdlib>
#include <new>

#include "models.hpp"

namespace {

std::atomic<std::size_t> allocation_count {0};

void* counted_allocation(std::size_t size) noexcept {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every replaceable form, so that no memory passes between this allocator and the runtime's
// (the sanitizer build reports any such mismatch).
void* operator new(std::size_t size) {
    if (void* memory = counted_allocation(size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }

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

using namespace orvalt;
using namespace orvalt::test;

TEST(CatalogueAllocation, NoneInTheForwardOperationsAndTheJacobian) {
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        const std::vector<double> q {0.1, -0.2, 0.3, 0.4, -0.5, 0.6};
        const std::vector<double> dq {0.5, 0.4, -0.3, 0.2, 0.1, -0.6};
        double sum = 0.0;
        const std::size_t before = allocation_count.load();
        for (int i = 0; i < 10; ++i) {
            arm->forward_position(q.data());
            arm->forward_velocity(q.data(), dq.data());
            arm->forward_acceleration(q.data(), dq.data(), dq.data());
            sum += arm->calculate_jacobian()(0, 0);
        }
        EXPECT_EQ(allocation_count.load() - before, 0u) << id;
        EXPECT_TRUE(std::isfinite(sum));
    }
}
