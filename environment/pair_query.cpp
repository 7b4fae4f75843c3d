#include "pair_query.hpp"

#include <limits>
#include <stdexcept>

namespace orvalt {

namespace {

// The library reports a query it cannot answer as a logic or runtime error; anything else (no
// memory) is not an answer about the pair and passes through.
[[gnu::cold, gnu::noinline]] bool query_again(const coal::ComputeCollision& test, const coal::Transform3s& a,
                                              const coal::Transform3s& b, const coal::CollisionRequest& request,
                                              coal::CollisionResult& result) {
    coal::CollisionRequest again = request;
    again.gjk_initial_guess = coal::GJKInitialGuess::DefaultGuess;
    again.distance_upper_bound = std::numeric_limits<coal::CoalScalar>::max();
    result.clear();
    try {
        test(a, b, again, result);
        return true;
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    result.clear();
    return false;
}

}  // namespace

bool query_pair(const coal::ComputeCollision& test, const coal::Transform3s& a, const coal::Transform3s& b,
                const coal::CollisionRequest& request, coal::CollisionResult& result) {
    try {
        test(a, b, request, result);
        return true;
    } catch (const std::logic_error&) {
    } catch (const std::runtime_error&) {
    }
    return query_again(test, a, b, request, result);
}

}  // namespace orvalt
