// Sequences of motions planned as one: a depth-first search over the inverse-kinematics solutions
// of the Cartesian goals, so that every motion of the list can start where the previous one ends.
//
// The end states the search chains through belong to the call: they start at the arms' current
// positions and are handed down the recursion by value, so a dropped branch never leaks an end
// into the next one, and no state is shared between calls, planners or threads.
//
// An arm with the numeric solver finds the candidates of a Cartesian goal from random references,
// one try at a time. The first visit of the goal keeps what it found, and a later visit of the
// same motion tries the kept candidates in the same order instead of drawing: the solver answers
// the same pose and reference alike, and the references depend on where the arm stands only on
// joints without a finite limit (the draw is centred there), so the kept list is keyed by the
// motion and, on those joints only, by the arm's end. A first visit stops drawing before its last
// try only where the rest of the list plans from its candidate, and then the whole call answers.
//
// A linear motion is followed from its start to its goal's pose and draws nothing from the
// planner's generator, so the candidates of its goal, and the branches of the motions before it
// that end where it starts, would plan the same line again and again. The call remembers each
// line's answer instead; the search keeps its order.
//
// With both, the rest of the list answers from a state (the motion it starts at and where every
// arm ended and stands) as it did on the state's first visit, unless it planned a point-to-point
// motion: those may draw from the planner's generator for their own search, so a failure that
// holds one is searched again. Any other failure is remembered, so that each candidate of the
// goals before it does not search the same dead end again, and answers again at once, leaving
// the arms where the first visit left them.
//
// Each motion of an arm starts exactly where the arm's previous motion in the list ended, at the
// same velocity and acceleration (sequence_junctions.hpp): a `Motion` to a Cartesian goal followed
// by one from given joints that reach it ends at those joints, and any other start away from the
// previous end is refused.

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

#include "../motions/point_words.hpp"
#include "motion_robots.hpp"
#include "plan_timing.hpp"
#include "sequence_junctions.hpp"
#include "sequence_search.hpp"

namespace orvalt {

namespace {

using detail::ArmEnd;
using detail::join_start;
using detail::Junction;
using detail::junction_gap;
using detail::reaches;
using detail::SequenceArms;
using detail::start_off_goal;

using Trajectories = std::vector<Trajectory>;

//! Where each arm's last trajectory ended in the branch being searched, keyed by the robot object
//! that the arm's motions move (the caller's handle), so two arms never share an entry.
using Ends = std::map<const Robot*, ArmEnd>;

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
//! every arm of the sequence its end in the branch (position, velocity and acceleration) and
//! where it stands in the collision world.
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

//! The candidates of a numeric arm's Cartesian goal: the motion's place in the list, and where the
//! arm ended on the joints whose references are drawn around it (those without a finite limit).
struct CandidatesKey {
    std::size_t index;
    std::vector<double> centre;

    bool operator<(const CandidatesKey& other) const {
        return std::tie(index, centre) < std::tie(other.index, other.centre);
    }
};

//! Random references drawn per Cartesian goal of an arm with the numeric solver.
constexpr int numeric_attempts = 64;

//! Whether every value is a number, so that keys holding them order.
bool orders(const std::vector<double>& values) {
    return std::none_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

const PlanningError unsupported_sequence_motion {PlanningError::NotSupported.code,
                                                 "Unsupported motion type, supported types: Motion, LinearMotion"};

bool is_sequence_motion(const AnyMotion& motion) {
    return std::holds_alternative<Motion>(motion) || std::holds_alternative<LinearMotion>(motion);
}

template <class M>
detail::MotionBinding binding_of(const M& motion, const Environment& environment) {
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

//! A uniform number in [0, 1) from two successive draws of the planner's generator.
double draw_unit(std::minstd_rand0& generator) {
    constexpr double range = static_cast<double>(std::minstd_rand0::max() - std::minstd_rand0::min() + 1);
    const double a = static_cast<double>(generator() - std::minstd_rand0::min());
    const double b = static_cast<double>(generator() - std::minstd_rand0::min());
    const double u = (a + b * range) / (range * range);
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

//! A reference joint position drawn within the limits. A side without a finite limit is replaced
//! by half a turn beyond where the arm stands (or beyond the other limit), as the sampler of the
//! joint-space search does, so a continuous joint never gets an infinite or undefined reference.
std::vector<double> random_reference(std::minstd_rand0& generator, const std::vector<double>& min_position,
                                     const std::vector<double>& max_position, const std::vector<double>& current) {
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
        reference[i] = low + draw_unit(generator) * (high - low);
    }
    return reference;
}

//! Where the draws of `random_reference` are centred: the entries of `current` on the joints
//! without a finite limit, which alone make the references depend on where the arm stands.
std::vector<double> draw_centre(const std::vector<double>& min_position, const std::vector<double>& max_position,
                                const std::vector<double>& current) {
    std::vector<double> centre;
    for (std::size_t i = 0; i < min_position.size(); ++i) {
        if (std::isinf(min_position[i]) || std::isinf(max_position[i])) {
            centre.push_back(i < current.size() ? current[i] : 0.0);
        }
    }
    return centre;
}

//! The refusal of a Cartesian goal without any candidate, in the words of the motion's own plan.
PlanningError unreached_goal() { return {PlanningError::InverseKinematics.code, detail::no_goal_solution}; }

//! Where a trajectory leaves its arm: its last sample.
ArmEnd last_sample(const Trajectory& trajectory) {
    ArmEnd end = ArmEnd::at_rest(trajectory.positions.back());
    if (!trajectory.velocities.empty()) {
        end.velocity = trajectory.velocities.back();
    }
    if (!trajectory.accelerations.empty()) {
        end.acceleration = trajectory.accelerations.back();
    }
    return end;
}

using Handles = std::vector<std::shared_ptr<Robot>>;

class SequenceSearch {
public:
    //! `handles` are the arms the motions move. Without `remember_failures` every dead end is
    //! searched again on each visit.
    SequenceSearch(Planner& planner, const std::vector<AnyMotion>& motions, Handles handles, bool remember_failures)
        : planner(planner), motions(motions), handles(std::move(handles)), remember_failures(remember_failures) {
        for (const auto& motion : motions) {
            std::visit(
                [this](const auto& m) {
                    using M = std::decay_t<decltype(m)>;
                    if constexpr (std::is_same_v<M, Motion> || std::is_same_v<M, LinearMotion>) {
                        arms.add(m, binding_of(m, *this->planner.environment).handle.get());
                    }
                },
                motion);
        }
    }

    //! Plans the motions from `index` on, each arm starting at its entry of `ends`. A failure from
    //! the same state before that planned no point-to-point motion answers again as it did.
    std::expected<Trajectories, PlanningError> plan_from(std::size_t index, const Ends& ends) {
        const auto t0 = std::chrono::steady_clock::now();
        if (index >= motions.size()) {
            return std::unexpected(PlanningError::MotionNotFound);
        }
        auto key = remember_failures ? rest_key(index, ends) : std::nullopt;
        if (key) {
            if (const auto known = failures.find(*key); known != failures.end()) {
                return replay(known->second);
            }
        }
        const std::size_t point_plans_before = point_plans;
        auto result = plan_rest(index, ends, t0);
        // A point-to-point plan's own search may draw otherwise on the next visit; the kept
        // candidates and the remembered lines answer it as they did on this one.
        if (!result && key && point_plans == point_plans_before) {
            failures.emplace(std::move(*key), RestFailure {result.error(), standing()});
        }
        return result;
    }

private:
    Planner& planner;
    const std::vector<AnyMotion>& motions;
    Handles handles;
    SequenceArms arms;
    bool remember_failures;
    std::map<LineKey, LineAnswer> lines;
    std::map<RestKey, RestFailure> failures;
    std::map<CandidatesKey, std::vector<std::vector<double>>> candidates;
    //! Point-to-point plans made.
    std::size_t point_plans = 0;
    //! The refusal of a goal whose candidates do not depend on where its arm stands (every joint
    //! limited) and that was found without any: every branch of the call meets it and fails, so
    //! each level answers with it at once instead of trying its other candidates, and the caller
    //! learns the cause rather than whichever failure a branch met before.
    std::optional<PlanningError> unreachable_everywhere;

    std::expected<Trajectories, PlanningError> plan_rest(std::size_t index, const Ends& ends,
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
    std::optional<RestKey> rest_key(std::size_t index, const Ends& ends) const {
        RestKey key {index, {}, standing()};
        for (const auto& [robot, end] : ends) {
            key.ends.push_back(end.position);
            key.ends.push_back(end.velocity);
            key.ends.push_back(end.acceleration);
        }
        if (!std::all_of(key.ends.begin(), key.ends.end(), orders) ||
            !std::all_of(key.standing.begin(), key.standing.end(), orders)) {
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
    std::expected<Trajectories, PlanningError> plan_first(const M& motion, std::size_t index, const Ends& ends,
                                                          std::chrono::steady_clock::time_point t0) {
        const auto [robot, handle, arms] = binding_of(motion, *planner.environment);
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
    //! plans from one; the first candidate's failure where none does, and the motion's own refusal
    //! of a pose without any. A point-to-point motion whose arm is next given joints on the goal's
    //! pose ends at those joints, its one candidate.
    template <class M>
    std::expected<Trajectories, PlanningError> plan_candidates(M copy, RobotArm& arm,
                                                               const std::shared_ptr<Robot>& handle, std::size_t index,
                                                               const Ends& ends) {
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
        // The answer of this motion where the candidate settles it: the chain that plans, or the
        // refusal of a goal no branch reaches once no other candidate can plan either.
        const auto try_candidate =
            [&](const std::vector<double>& candidate) -> std::optional<std::expected<Trajectories, PlanningError>> {
            copy.goal = candidate;
            auto chain = plan_chain(copy, arm, handle, index, ends);
            if (chain) {
                return chain;
            }
            if (!first_failure) {
                first_failure = chain.error();
            }
            if (unreachable_everywhere) {
                return std::unexpected(*unreachable_everywhere);
            }
            return std::nullopt;
        };
        const std::vector<double>& current = ends.at(handle.get()).position;
        if (arm.ik_type == static_cast<std::int32_t>(IKType::Numeric)) {
            const std::vector<double> min_position = arm.get_min_position();
            const std::vector<double> max_position = arm.get_max_position();
            CandidatesKey key {index, draw_centre(min_position, max_position, current)};
            const bool keyed = orders(key.centre);
            if (keyed) {
                if (const auto known = candidates.find(key); known != candidates.end()) {
                    for (const auto& candidate : known->second) {
                        if (auto answer = try_candidate(candidate)) {
                            return std::move(*answer);
                        }
                    }
                    return std::unexpected(first_failure.value_or(unreached_goal()));
                }
            }
            std::vector<std::vector<double>> found;
            for (int attempt = 0; attempt < numeric_attempts; ++attempt) {
                const auto reference = random_reference(planner.random_generator, min_position, max_position, current);
                const auto solution = arm._inverse_kinematics(pose, reference);
                if (solution.best) {
                    found.push_back(solution.best->joint_position);
                    if (auto answer = try_candidate(found.back())) {
                        return std::move(*answer);
                    }
                }
            }
            // Every later visit of this motion replays the same empty list, from wherever it comes.
            if (found.empty() && keyed && key.centre.empty()) {
                unreachable_everywhere = unreached_goal();
            }
            if (keyed) {
                candidates.emplace(std::move(key), std::move(found));
            }
        } else {
            const auto solution = arm._inverse_kinematics(pose, current);
            // A closed-form solver finds the same solutions from any start, only in another order.
            if (solution.solutions.empty()) {
                unreachable_everywhere = unreached_goal();
            }
            for (const auto& candidate : solution.solutions) {
                if (auto answer = try_candidate(candidate.joint_position)) {
                    return std::move(*answer);
                }
            }
        }
        return std::unexpected(first_failure.value_or(unreached_goal()));
    }

    //! A point-to-point plan may draw from the planner's generator for its own search, so a
    //! failure that holds one is not remembered; it is counted here.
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
        if (start == nullptr || !detail::all_finite(*start)) {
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
                                                          std::size_t index, Ends ends) {
        ArmEnd& end = ends.at(handle.get());
        const auto previous = arms.previous_of(index);
        const auto meeting = previous ? std::optional {arms.junction(*previous, index)} : std::nullopt;
        if (auto jump = join_start(motion, arm, end, meeting ? &*meeting : nullptr)) {
            return std::unexpected(std::move(*jump));
        }
        auto trajectory = plan_one(motion, index, handle);
        if (!trajectory) {
            return std::unexpected(trajectory.error());
        }
        if (!trajectory->positions.empty()) {
            if (meeting) {
                if (auto jump = junction_gap(*meeting, *trajectory, end)) {
                    return std::unexpected(std::move(*jump));
                }
            }
            end = last_sample(*trajectory);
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
    Ends positions;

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
    const auto handle = binding_of(motion, environment).handle;
    if (before.positions.emplace(handle.get(), ArmEnd::at_rest(handle->get_position())).second) {
        before.handles.emplace_back(handle, handle->get_position());
    }
}

}  // namespace

std::expected<std::vector<Trajectory>, PlanningError> detail::plan_sequence(Planner& planner,
                                                                            const std::vector<AnyMotion>& motions,
                                                                            bool remember_failures) {
    Environment& environment = *planner.environment;
    const detail::EnvironmentCall call(environment);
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
            record_arm(before, *m, environment);
        } else if (const auto* m = std::get_if<LinearMotion>(&motion)) {
            record_arm(before, *m, environment);
        }
    }

    SequenceSearch search(planner, motions, before.arms(), remember_failures);
    std::expected<std::vector<Trajectory>, PlanningError> result;
    try {
        result = search.plan_from(0, before.positions);
    } catch (...) {
        before.restore(environment);
        throw;
    }
    if (!result) {
        before.restore(environment);
    }
    return result;
}

std::expected<std::vector<Trajectory>, PlanningError> Planner::plan(const std::vector<AnyMotion>& motions) {
    return detail::plan_sequence(*this, motions, true);
}

}  // namespace orvalt
