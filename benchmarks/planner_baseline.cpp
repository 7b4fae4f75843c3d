// The baseline planner of bench_planner: OMPL's RRT-Connect with its default range, then OMPL's
// shortcutting (PathSimplifier::shortcutPath with its default parameters). Edges are checked at
// most `resolution` radians apart in the joint that moves most, the same spacing the scenes use to
// tell a colliding straight move, instead of OMPL's default spacing along the Euclidean distance.

#include "planner_baseline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <queue>
#include <utility>

#include <ompl/base/MotionValidator.h>
#include <ompl/base/ProblemDefinition.h>
#include <ompl/base/SpaceInformation.h>
#include <ompl/base/spaces/RealVectorStateSpace.h>
#include <ompl/geometric/PathGeometric.h>
#include <ompl/geometric/PathSimplifier.h>
#include <ompl/geometric/planners/rrt/RRTConnect.h>
#include <ompl/util/Console.h>
#include <ompl/util/RandomNumbers.h>

namespace orvalt::bench {

namespace {

namespace ob = ompl::base;
namespace og = ompl::geometric;

using JointState = ob::RealVectorStateSpace::StateType;

//! Checks a straight edge at evenly spaced positions, at most `step` radians apart in the joint that
//! moves most, the end included; the start of an edge is already known to be free.
class MaxJointStepValidator : public ob::MotionValidator {
public:
    MaxJointStepValidator(const ob::SpaceInformationPtr& si, double step) : ob::MotionValidator(si), step_(step) {}

    //! Checks the end first, then the positions between by bisection, so that an edge through an
    //! obstacle is usually refused after few checks.
    bool checkMotion(const ob::State* s1, const ob::State* s2) const override {
        if (!si_->isValid(s2)) {
            ++invalid_;
            return false;
        }
        const std::size_t count = segments(s1, s2);
        ob::State* between = si_->allocState();
        bool free = true;
        std::queue<std::pair<std::size_t, std::size_t>> open;
        open.emplace(0, count);
        while (free && !open.empty()) {
            const auto [low, high] = open.front();
            open.pop();
            if (high - low < 2) {
                continue;
            }
            const std::size_t middle = low + (high - low) / 2;
            si_->getStateSpace()->interpolate(s1, s2, double(middle) / double(count), between);
            free = si_->isValid(between);
            open.emplace(low, middle);
            open.emplace(middle, high);
        }
        si_->freeState(between);
        ++(free ? valid_ : invalid_);
        return free;
    }

    bool checkMotion(const ob::State* s1, const ob::State* s2,
                     std::pair<ob::State*, double>& last_valid) const override {
        const std::size_t count = segments(s1, s2);
        ob::State* between = si_->allocState();
        bool free = true;
        std::size_t k = 1;
        for (; k <= count; ++k) {
            const double s = double(k) / double(count);
            si_->getStateSpace()->interpolate(s1, s2, s, between);
            if (!si_->isValid(between)) {
                free = false;
                break;
            }
        }
        if (free) {
            ++valid_;
        } else {
            ++invalid_;
            // The last free position is the previous step.
            last_valid.second = double(k - 1) / double(count);
            if (last_valid.first != nullptr) {
                si_->getStateSpace()->interpolate(s1, s2, last_valid.second, last_valid.first);
            }
        }
        si_->freeState(between);
        return free;
    }

private:
    std::size_t segments(const ob::State* s1, const ob::State* s2) const {
        const auto* a = s1->as<JointState>();
        const auto* b = s2->as<JointState>();
        const unsigned dofs = si_->getStateDimension();
        double largest = 0.0;
        for (unsigned d = 0; d < dofs; ++d) {
            largest = std::max(largest, std::abs(b->values[d] - a->values[d]));
        }
        return std::max<std::size_t>(1, std::size_t(std::ceil(largest / step_)));
    }

    double step_;
};

}  // namespace

void seed_baseline(unsigned seed) {
    ompl::msg::setLogLevel(ompl::msg::LOG_ERROR);
    ompl::RNG::setSeed(seed);
}

BaselineResult plan_baseline(const BaselineRequest& request) {
    const std::size_t dofs = request.lower.size();
    auto space = std::make_shared<ob::RealVectorStateSpace>(static_cast<unsigned>(dofs));
    ob::RealVectorBounds bounds {static_cast<unsigned>(dofs)};
    for (std::size_t d = 0; d < dofs; ++d) {
        bounds.setLow(unsigned(d), request.lower[d]);
        bounds.setHigh(unsigned(d), request.upper[d]);
    }
    space->setBounds(bounds);

    auto si = std::make_shared<ob::SpaceInformation>(space);
    si->setStateValidityChecker(
        [&request](const ob::State* state) { return request.is_free(state->as<JointState>()->values); });
    si->setMotionValidator(std::make_shared<MaxJointStepValidator>(si, request.resolution));
    si->setup();

    ob::ScopedState<ob::RealVectorStateSpace> start(space), goal(space);
    for (std::size_t d = 0; d < dofs; ++d) {
        start[d] = request.start[d];
        goal[d] = request.goal[d];
    }
    auto problem = std::make_shared<ob::ProblemDefinition>(si);
    problem->setStartAndGoalStates(start, goal);
    auto planner = std::make_shared<og::RRTConnect>(si);
    planner->setProblemDefinition(problem);
    planner->setup();
    og::PathSimplifier simplifier(si);

    BaselineResult result;
    const auto began = std::chrono::steady_clock::now();
    const ob::PlannerStatus status = planner->ob::Planner::solve(request.time_limit);
    result.solved = status == ob::PlannerStatus::EXACT_SOLUTION;
    og::PathGeometric* path = nullptr;
    if (result.solved) {
        path = problem->getSolutionPath()->as<og::PathGeometric>();
        simplifier.shortcutPath(*path);
        if (request.full_simplification)
            simplifier.simplifyMax(*path);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (path != nullptr) {
        for (std::size_t i = 0; i < path->getStateCount(); ++i) {
            const auto* values = path->getState(i)->as<JointState>()->values;
            result.path.emplace_back(values, values + dofs);
        }
    }
    return result;
}

}  // namespace orvalt::bench
