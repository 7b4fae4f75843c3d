// Sequences of motions planned as one: a depth-first search over the inverse-kinematics solutions
// of the Cartesian goals, so that every motion of the list can start where the previous one ends.
//
// The end positions the search chains through belong to the call: they start at the arms'
// current positions and are handed down the recursion by value, so a dropped branch never leaks
// an end position into the next one, and no state is shared between calls, planners or threads.
//
// A linear motion is followed from its start to its goal's pose and draws nothing from the
// planner's generator, so the candidates of its goal, and the branches of the motions before it
// that end where it starts, would plan the same line again and again: where a later motion fails,
// the same lines were planned once per candidate of every goal before them, a count that grows as
// a power of the motions on an arm with the numeric solver (64 candidates a goal). The call
// remembers each line's answer instead; the search keeps its order and its draws.
//
// For the same reason the call remembers where the rest of the list failed from a state that no
// earlier choice changes (a motion after a joint goal, or after a line whose end is remembered):
// each candidate of the goals before it would search the same dead end again. It remembers only
// a failure that drew nothing from the planner's generator (no reference for a numeric solver, no
// point-to-point plan): its solver answers, lines and refusals follow from the state alone, so a
// second visit fails as the first did, leaves the arms where the first left them, and the search
// after it goes on as it did. A failure that rested on drawn references is searched again.
//
// Each motion of an arm starts exactly where the arm's previous motion in the list ended
// (sequence_junctions.hpp): a motion to a Cartesian goal followed by one from given joints that
// reach it ends at those joints, and any other start away from the previous end is refused.

#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "motion_robots.hpp"
#include "plan_timing.hpp"
#include "sequence_junctions.hpp"

namespace orvalt {

namespace {

using detail::join_start;
using detail::Junction;
using detail::junction_gap;
using detail::reaches;
using detail::SequenceArms;
using detail::start_off_goal;

using Trajectories = std::vector<Trajectory>;

//! The joint position each arm stands at in the branch being searched, keyed by the robot object
//! that the arm's motions move (the caller's handle), so two arms never share an entry.
using EndPositions = std::map<const Robot*, std::vector<double>>;

//! A linear motion planned in this call: its place in the list, the joints it starts at, and where
//! the other arms of the sequence stand, since a line that checks collisions meets them there.
//! Its goal's pose is the motion's own. Which of the pose's joint positions the search hands it
//! changes only the line's timing, through the Cartesian limits derived there (and with it, at
//! the edge, whether a re-timing keeps every joint limit): the answer to the first stands for
//! the others.
struct LineKey {
    std::size_t index;
    std::vector<double> start;
    std::vector<std::vector<double>> others;

    bool operator<(const LineKey& other) const {
        return std::tie(index, start, others) < std::tie(other.index, other.start, other.others);
    }
};

//! A line's answer, and where its plan left the arm when it got there.
struct LineAnswer {
    std::expected<Trajectory, PlanningError> trajectory;
    std::vector<double> arm_position;
};

//! Where the rest of the list was planned from: its first motion's place in the list, and for
//! every arm of the sequence its end in the branch and where it stands in the collision world.
struct RestKey {
    std::size_t index;
    std::vector<std::vector<double>> ends;
    std::vector<std::vector<double>> standing;

    bool operator<(const RestKey& other) const {
        return std::tie(index, ends, standing) < std::tie(other.index, other.ends, other.standing);
    }
};

//! How the rest of the list failed: the error, and where it left each arm of the sequence, in the
//! order of the search's arms.
struct RestFailure {
    PlanningError error;
    std::vector<std::vector<double>> standing;
};

//! Random references drawn per Cartesian goal of an arm with the numeric solver.
constexpr int numeric_attempts = 64;

const PlanningError unsupported_sequence_motion {PlanningError::NotSupported.code,
                                                 "Unsupported motion type, supported types: Motion, LinearMotion"};

bool is_sequence_motion(const AnyMotion& motion) {
    return std::holds_alternative<Motion>(motion) || std::holds_alternative<LinearMotion>(motion);
}

template <class M>
detail::MotionBinding robots_of(const M& motion, const Environment& environment) {
    return detail::bind_motion(environment, motion.robot, motion.caller_robot);
}

//! Poses the arm at `position`, as a plan leaves the robot it moved.
void place(Environment& environment, const std::shared_ptr<Robot>& handle, const std::vector<double>& position) {
    const auto arm = std::dynamic_pointer_cast<RobotArm>(handle);
    if (arm && arm->position != position) {
        arm->position = position;
        environment.collision->update_joint_position(handle, position);
    }
}

//! A uniform number in [0, 1) from two successive draws of the planner's generator, counted in
//! `draws`.
double draw_unit(std::minstd_rand0& generator, unsigned long long& draws) {
    constexpr double range = static_cast<double>(std::minstd_rand0::max() - std::minstd_rand0::min() + 1);
    const double a = static_cast<double>(generator() - std::minstd_rand0::min());
    const double b = static_cast<double>(generator() - std::minstd_rand0::min());
    draws += 2;
    const double u = (a + b * range) / (range * range);
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

//! A reference joint position drawn within the limits. A side without a finite limit is replaced
//! by half a turn beyond where the arm stands (or beyond the other limit), as the sampler of the
//! joint-space search does, so a continuous joint never gets an infinite or undefined reference.
std::vector<double> random_reference(std::minstd_rand0& generator, const std::vector<double>& min_position,
                                     const std::vector<double>& max_position, const std::vector<double>& current,
                                     unsigned long long& draws) {
    constexpr double half_turn = std::numbers::pi;
    std::vector<double> reference(min_position.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        double low = min_position[i];
        double high = max_position[i];
        const double centre = i < current.size() ? current[i] : 0.0;
        if (std::isinf(low)) {
            low = std::min(centre, std::isinf(high) ? centre : high) - half_turn;
        }
        if (std::isinf(high)) {
            high = std::max(centre, std::isinf(min_position[i]) ? centre : min_position[i]) + half_turn;
        }
        reference[i] = low + draw_unit(generator, draws) * (high - low);
    }
    return reference;
}

using Handles = std::vector<std::shared_ptr<Robot>>;

class SequenceSearch {
public:
    //! `handles` are the arms the motions move.
    SequenceSearch(Planner& planner, const std::vector<AnyMotion>& motions, Handles handles)
        : planner(planner), motions(motions), handles(std::move(handles)) {
        for (const auto& motion : motions) {
            std::visit(
                [this](const auto& m) {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, Motion> || std::is_same_v<M, LinearMotion>) {
                        arms.add(m, robots_of(m, *this->planner.environment).handle.get());
                    }
                },
                motion);
        }
    }

    //! Plans the motions from `index` on, each arm starting at its entry of `ends`. A failure from
    //! the same state before that drew nothing answers again as it did.
    std::expected<Trajectories, PlanningError> plan_from(std::size_t index, const EndPositions& ends) {
        const auto t0 = std::chrono::steady_clock::now();
        if (index >= motions.size()) {
            return std::unexpected(PlanningError::MotionNotFound);
        }
        auto key = rest_key(index, ends);
        if (key) {
            if (const auto known = failures.find(*key); known != failures.end()) {
                return replay(known->second);
            }
        }
        const unsigned long long draws_before = draws;
        const std::size_t point_plans_before = point_plans;
        auto result = plan_rest(index, ends, t0);
        // Drawn references, and a point-to-point plan's own search, could draw otherwise on the
        // next visit: only a failure that drew nothing is the state's.
        if (!result && key && draws == draws_before && point_plans == point_plans_before) {
            failures.emplace(std::move(*key), RestFailure {result.error(), standing()});
        }
        return result;
    }

private:
    Planner& planner;
    const std::vector<AnyMotion>& motions;
    Handles handles;
    SequenceArms arms;
    std::map<LineKey, LineAnswer> lines;
    std::map<RestKey, RestFailure> failures;
    //! Draws made from the planner's generator for goal references, and point-to-point plans made.
    unsigned long long draws = 0;
    std::size_t point_plans = 0;

    std::expected<Trajectories, PlanningError> plan_rest(std::size_t index, const EndPositions& ends,
                                                         std::chrono::steady_clock::time_point t0) {
        const AnyMotion& first = motions[index];
        if (const auto* motion = std::get_if<Motion>(&first)) {
            return plan_first(*motion, index, ends, t0);
        }
        if (const auto* motion = std::get_if<LinearMotion>(&first)) {
            return plan_first(*motion, index, ends, t0);
        }
        return std::unexpected(unsupported_sequence_motion);
    }

    //! Where every arm stands in the collision world now.
    std::vector<std::vector<double>> standing() const {
        std::vector<std::vector<double>> result;
        for (const auto& handle : handles) {
            result.push_back(handle->get_position());
        }
        return result;
    }

    //! The state the rest of the list is planned from; none where a position is not a number,
    //! which orders nothing.
    std::optional<RestKey> rest_key(std::size_t index, const EndPositions& ends) const {
        RestKey key {index, {}, standing()};
        for (const auto& [robot, end] : ends) {
            key.ends.push_back(end);
        }
        const auto ordered = [](const std::vector<std::vector<double>>& positions) {
            return std::all_of(positions.begin(), positions.end(), [](const std::vector<double>& position) {
                return std::all_of(position.begin(), position.end(), [](double q) { return !std::isnan(q); });
            });
        };
        if (!ordered(key.ends) || !ordered(key.standing)) {
            return std::nullopt;
        }
        return key;
    }

    //! A known failure: the arms where its search left them.
    std::unexpected<PlanningError> replay(const RestFailure& failure) {
        for (std::size_t k = 0; k < handles.size(); ++k) {
            place(*planner.environment, handles[k], failure.standing[k]);
        }
        return std::unexpected(failure.error);
    }

    template <class M>
    std::expected<Trajectories, PlanningError> plan_first(const M& motion, std::size_t index, const EndPositions& ends,
                                                          std::chrono::steady_clock::time_point t0) {
        const auto [robot, handle, arms] = robots_of(motion, *planner.environment);
        const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
        if (!arm) {
            return std::unexpected(PlanningError {PlanningError::NotSupported.code,
                                                  "Motion sequences are currently only supported for single arm "
                                                  "robots."});
        }
        auto found = std::holds_alternative<CartesianWaypoint>(motion.goal)
                         ? plan_candidates(motion, *arm, handle, index, ends)
                         : plan_chain(motion, *arm, handle, index, ends);
        if (!found) {
            return std::unexpected(found.error());
        }
        planner.last_calculation_duration = detail::elapsed_ms(t0);
        return std::move(*found);
    }

    //! The motion to each joint position of its Cartesian goal in turn, until the rest of the list
    //! plans from one; the first candidate's failure where none does. A point-to-point motion whose
    //! arm is next given joints on the goal's pose ends at those joints, its one candidate.
    template <class M>
    std::expected<Trajectories, PlanningError> plan_candidates(M copy, RobotArm& arm,
                                                               const std::shared_ptr<Robot>& handle, std::size_t index,
                                                               const EndPositions& ends) {
        const Frame pose = std::get<CartesianWaypoint>(copy.goal).position;
        if constexpr (std::is_same_v<M, Motion>) {
            if (const auto next = arms.next_joint_start(index, arm.get_degrees_of_freedom())) {
                if (!reaches(arm, *next->joints, pose)) {
                    return std::unexpected(start_off_goal(arms.junction(index, next->index), arm, *next->joints, pose));
                }
                copy.goal = *next->joints;
                return plan_chain(copy, arm, handle, index, ends);
            }
        }
        std::optional<PlanningError> first_failure;
        const auto try_candidate = [&](const std::vector<double>& candidate) {
            copy.goal = candidate;
            auto chain = plan_chain(copy, arm, handle, index, ends);
            if (!chain && !first_failure) {
                first_failure = chain.error();
            }
            return chain;
        };
        const std::vector<double>& current = ends.at(handle.get());
        if (arm.ik_type == static_cast<std::int32_t>(IKType::Numeric)) {
            const std::vector<double> min_position = arm.get_min_position();
            const std::vector<double> max_position = arm.get_max_position();
            for (int attempt = 0; attempt < numeric_attempts; ++attempt) {
                const auto reference =
                    random_reference(planner.random_generator, min_position, max_position, current, draws);
                const auto solution = arm._inverse_kinematics(pose, reference);
                if (solution.best) {
                    if (auto chain = try_candidate(solution.best->joint_position)) {
                        return chain;
                    }
                }
            }
        } else {
            const auto solution = arm._inverse_kinematics(pose, current);
            for (const auto& candidate : solution.solutions) {
                if (auto chain = try_candidate(candidate.joint_position)) {
                    return chain;
                }
            }
        }
        return std::unexpected(first_failure.value_or(PlanningError::PathNotFound));
    }

    //! A point-to-point plan draws from the planner's generator: each is a new try.
    std::expected<Trajectory, PlanningError> plan_one(const Motion& motion, std::size_t,
                                                      const std::shared_ptr<Robot>&) {
        ++point_plans;
        return planner.plan(motion);
    }

    //! A line planned before from the same joints, the others standing where they stood, answers
    //! as it did then, and leaves the arm where it left it then. A start given otherwise is
    //! resolved by the line's own plan near the goal it is handed, so only a start in joints names
    //! the line; one that is not a number orders nothing and is refused by the plan.
    std::expected<Trajectory, PlanningError> plan_one(const LinearMotion& motion, std::size_t index,
                                                      const std::shared_ptr<Robot>& handle) {
        const auto* start = std::get_if<std::vector<double>>(&motion.start);
        if (start == nullptr || !std::all_of(start->begin(), start->end(), [](double q) { return std::isfinite(q); })) {
            return planner.plan(motion);
        }
        LineKey key {index, *start, {}};
        for (const auto& other : handles) {
            if (other != handle) {
                key.others.push_back(other->get_position());
            }
        }
        if (const auto known = lines.find(key); known != lines.end()) {
            // The line moves its arm only when it gets there.
            if (known->second.trajectory) {
                place(*planner.environment, handle, known->second.arm_position);
            }
            return known->second.trajectory;
        }
        auto trajectory = planner.plan(motion);
        lines.emplace(std::move(key), LineAnswer {trajectory, handle->get_position()});
        return trajectory;
    }

    //! The motion from where its arm stands in this branch, then the rest of the list from its end.
    template <class M>
    std::expected<Trajectories, PlanningError> plan_chain(M motion, RobotArm& arm, const std::shared_ptr<Robot>& handle,
                                                          std::size_t index, EndPositions ends) {
        std::vector<double>& end = ends.at(handle.get());
        const auto previous = arms.previous_of(index);
        const auto meeting = previous ? std::optional {arms.junction(*previous, index)} : std::nullopt;
        if (auto jump = join_start(motion.start, arm, end, meeting ? &*meeting : nullptr)) {
            return std::unexpected(std::move(*jump));
        }
        auto trajectory = plan_one(motion, index, handle);
        if (!trajectory) {
            return std::unexpected(trajectory.error());
        }
        if (!trajectory->positions.empty()) {
            if (meeting) {
                if (auto jump = junction_gap(*meeting, trajectory->positions.front(), end)) {
                    return std::unexpected(std::move(*jump));
                }
            }
            end = trajectory->positions.back();
        }
        if (index + 1 == motions.size()) {
            Trajectories result;
            result.push_back(std::move(*trajectory));
            return result;
        }
        auto rest = plan_from(index + 1, ends);
        if (!rest) {
            return rest;
        }
        rest->insert(rest->begin(), std::move(*trajectory));
        return rest;
    }
};

//! The arms a sequence may move, with the positions they stood at before it.
struct ArmsBefore {
    std::vector<std::pair<std::shared_ptr<Robot>, std::vector<double>>> handles;
    EndPositions positions;

    //! Puts every arm that a dropped or failed plan moved back where it stood.
    void restore(Environment& environment) const {
        for (const auto& [handle, position] : handles) {
            place(environment, handle, position);
        }
    }

    Handles arms() const {
        Handles result;
        for (const auto& entry : handles) {
            result.push_back(entry.first);
        }
        return result;
    }
};

template <class M>
void record_arm(ArmsBefore& before, const M& motion, const Environment& environment) {
    const auto handle = robots_of(motion, environment).handle;
    if (before.positions.emplace(handle.get(), handle->get_position()).second) {
        before.handles.emplace_back(handle, handle->get_position());
    }
}

}  // namespace

std::expected<std::vector<Trajectory>, PlanningError> Planner::plan(const std::vector<AnyMotion>& motions) {
    const detail::EnvironmentCall call(*environment);
    // A motion of a kind the search cannot plan is refused before anything is planned or moved,
    // wherever it stands in the list.
    if (!std::all_of(motions.begin(), motions.end(), is_sequence_motion)) {
        return std::unexpected(unsupported_sequence_motion);
    }
    // Every arm starts where it stands now: its position is taken before anything is planned,
    // since the search moves the arms as it goes.
    ArmsBefore before;
    for (const auto& motion : motions) {
        if (const auto* m = std::get_if<Motion>(&motion)) {
            record_arm(before, *m, *environment);
        } else if (const auto* m = std::get_if<LinearMotion>(&motion)) {
            record_arm(before, *m, *environment);
        }
    }

    SequenceSearch search(*this, motions, before.arms());
    std::expected<std::vector<Trajectory>, PlanningError> result;
    try {
        result = search.plan_from(0, before.positions);
    } catch (...) {
        before.restore(*environment);
        throw;
    }
    if (!result) {
        before.restore(*environment);
    }
    return result;
}

}  // namespace orvalt
