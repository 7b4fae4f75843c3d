#pragma once

// The stochastic search over a path, which the plan resumes at the verification step when its free
// path collides between the checks.

#include <memory>

#include "budget.hpp"
#include "plan_context.hpp"
#include "search_state.hpp"

namespace orvalt::detail {

class PathSearch {
public:
    PathSearch(const PlanContext& context, Path path, const Budget& budget);
    ~PathSearch();
    PathSearch(const PathSearch&) = delete;
    PathSearch& operator=(const PathSearch&) = delete;

    //! The path timed and checked, then searched until the budget stops it. A free path comes back
    //! `Free`, with the search's generator at the budget of its profile.
    Searched run();
    //! Searches on, colliding, with every check at the verification step, from the free path that
    //! `run` returned and that collides between the checks as sampled.
    Searched search_on_at_verification_step(Searched searched);
    //! The search's generator and checks, for the final optimisation of its free path.
    Evaluator& evaluator();

private:
    class Steps;
    std::unique_ptr<Steps> steps;
};

}  // namespace orvalt::detail
