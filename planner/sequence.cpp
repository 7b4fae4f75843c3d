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
// each candidate of the goals before it would search the same dead end again, with new
// references for its goals' solver. Only a failure made of solver tries and lines is remembered,
// nothing a point-to-point plan decided; a second visit draws what the first drew and leaves the
// arms as the first left them, so the search after it goes on as it did.

#include <orvalt/planner/planner.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "motion_robots.hpp"
#include "plan_timing.hpp"

namespace orvalt {

namespace {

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

//! How the rest of the list failed: the error, the draws its tries made from the planner's
//! generator, and where it left each arm of the sequence, in the order of the search's arms.
struct RestFailure {
    PlanningError error;
    unsigned long long draws;
    std::vector<std::vector<double>> standing;
};

//! A start matches an end position closer than this, in metres and in radians.
constexpr double match_tolerance = 0.001;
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
        : planner(planner), motions(motions), handles(std::move(handles)) {}

    //! Plans the motions from `index` on, each arm starting at its entry of `ends`. A failure from
    //! the same state before answers again, as its search did.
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
        // A point-to-point plan draws from the generator for its own search: its failure is not the
        // state's.
        if (!result && key && point_plans == point_plans_before) {
            failures.emplace(std::move(*key), RestFailure {result.error(), draws - draws_before, standing()});
        }
        return result;
    }

private:
    Planner& planner;
    const std::vector<AnyMotion>& motions;
    Handles handles;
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

    //! A known failure: the draws its tries made, and the arms where its search left them.
    std::unexpected<PlanningError> replay(const RestFailure& failure) {
        planner.random_generator.discard(failure.draws);
        draws += failure.draws;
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
        const std::vector<double> current = ends.at(handle.get());
        const std::vector<double> min_position = arm->get_min_position();
        const std::vector<double> max_position = arm->get_max_position();
        M copy = motion;

        std::optional<Trajectories> found;
        if (const auto* cartesian = std::get_if<CartesianWaypoint>(&copy.goal)) {
            const Frame pose = cartesian->position;
            if (arm->ik_type == static_cast<std::int32_t>(IKType::Numeric)) {
                for (int attempt = 0; attempt < numeric_attempts && !found; ++attempt) {
                    const auto reference =
                        random_reference(planner.random_generator, min_position, max_position, current, draws);
                    const auto solution = arm->_inverse_kinematics(pose, reference);
                    if (solution.best) {
                        copy.goal = solution.best->joint_position;
                        found = plan_chain(copy, *arm, handle, index, ends);
                    }
                }
            } else {
                const auto solution = arm->_inverse_kinematics(pose, current);
                for (std::size_t k = 0; k < solution.solutions.size() && !found; ++k) {
                    copy.goal = solution.solutions[k].joint_position;
                    found = plan_chain(copy, *arm, handle, index, ends);
                }
            }
        } else {
            found = plan_chain(copy, *arm, handle, index, ends);
        }
        if (!found) {
            return std::unexpected(PlanningError::PathNotFound);
        }
        planner.last_calculation_duration = detail::elapsed_ms(t0);
        return std::move(*found);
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
    std::optional<Trajectories> plan_chain(M motion, RobotArm& arm, const std::shared_ptr<Robot>& handle,
                                           std::size_t index, EndPositions ends) {
        std::vector<double>& end = ends.at(handle.get());
        if (const auto* cartesian = std::get_if<CartesianWaypoint>(&motion.start)) {
            const Frame tcp = arm.calculate_tcp(end);
            if (tcp.translational_distance(cartesian->position) < match_tolerance &&
                tcp.angular_distance(cartesian->position) < match_tolerance) {
                motion.start = end;
            }
        }
        auto trajectory = plan_one(motion, index, handle);
        if (!trajectory) {
            return std::nullopt;
        }
        if (!trajectory->positions.empty()) {
            end = trajectory->positions.back();
        }
        if (index + 1 == motions.size()) {
            Trajectories result;
            result.push_back(std::move(*trajectory));
            return result;
        }
        auto rest = plan_from(index + 1, ends);
        if (!rest) {
            return std::nullopt;
        }
        rest->insert(rest->begin(), std::move(*trajectory));
        return std::move(*rest);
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
