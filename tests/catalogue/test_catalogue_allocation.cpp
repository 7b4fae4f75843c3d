// The forward operations and the Jacobian run for every pose a collision check or the numeric
// solver looks at: they must not allocate.

#include <cmath>

#include "allocation_counter.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

TEST(CatalogueAllocation, NoneInTheForwardOperationsAndTheJacobian) {
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        const auto q = some_position(*arm);
        const std::vector<double> dq(q.rbegin(), q.rend());
        double sum = 0.0;
        const std::size_t before = test_support::allocation_count();
        for (int i = 0; i < 10; ++i) {
            arm->forward_position(q.data());
            arm->forward_velocity(q.data(), dq.data());
            arm->forward_acceleration(q.data(), dq.data(), dq.data());
            sum += arm->calculate_jacobian()(0, 0);
        }
        EXPECT_EQ(test_support::allocation_count() - before, 0u) << id;
        EXPECT_TRUE(std::isfinite(sum));
    }
}
