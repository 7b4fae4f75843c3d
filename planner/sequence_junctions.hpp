#pragma once

// Where two motions of a sequence meet: the next motion of an arm starts exactly where the arm's
// previous motion ended, at the same velocity and acceleration, or the sequence is refused naming
// both motions and the distance or the speeds between them. A controller runs the trajectories
// one after the other; a step between them is a jump it would be ordered to take in no time.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

#include "../motions/given_joints.hpp"

namespace orvalt::detail {

//! A start matches an end closer than this, in metres and in radians (every joint), and in
//! radians per second and per second squared.
constexpr double sequence_match_tolerance = 0.001;
//! The largest joint step between a trajectory's last sample and the next one's first that a
//! sequence returns; a line's first sample is its start tracked back to the joints, equal to it up
//! to rounding. The same bounds the step in velocity and in acceleration.
constexpr double junction_tolerance = 1e-8;

//! Where an arm's last trajectory in a branch ended: its last sample. An arm that has not moved
//! in the sequence stands at rest.
struct ArmEnd {
    std::vector<double> position;
    std::vector<double> velocity;
    std::vector<double> acceleration;

    static ArmEnd at_rest(const std::vector<double>& position);
};

//! Every value finite.
bool all_finite(const std::vector<double>& values);

//! The two motions of one arm that meet, as the messages name them: "motion 2 ('down')".
struct Junction {
    std::string previous;
    std::string next;
};

//! The motions of a sequence by the arm each moves (its handle), in the list's order.
class SequenceArms {
public:
    template <class M>
    void add(const M& motion, const Robot* handle) {
        arm_of.push_back(handle);
        names.push_back(motion.name);
        joint_starts.push_back(given_joints(motion.start));
    }

    //! The motion of the same arm before the one at `index`.
    std::optional<std::size_t> previous_of(std::size_t index) const;

    //! The next motion of the same arm, where it is given `dofs` finite joints to start at.
    struct JointStart {
        std::size_t index;
        const std::vector<double>* joints;
    };
    std::optional<JointStart> next_joint_start(std::size_t index, std::size_t dofs) const;

    Junction junction(std::size_t previous, std::size_t next) const;

private:
    std::vector<const Robot*> arm_of;
    std::vector<std::string> names;
    std::vector<const std::vector<double>*> joint_starts;
};

//! Whether the tool at `joints` stands on `pose`, within the match tolerance.
bool reaches(RobotArm& arm, const std::vector<double>& joints, const Frame& pose);

//! The next motion's start made to begin exactly at `end`, where its arm stands. A Cartesian start
//! on the pose at `end`, or joints within the match tolerance of it, become `end`. Any other
//! Cartesian or joint start is a jump, refused where a motion of the sequence ended there
//! (`junction`); without one, a start in joints is left as given. Other kinds are left to the
//! motion's own plan.
std::optional<PlanningError> join_joints(std::vector<double>& joints, const std::vector<double>& end,
                                         const Junction* junction);
PlanningError start_off_end(const Junction& junction, RobotArm& arm, const std::vector<double>& end, const Frame& pose);

template <class P>
std::optional<PlanningError> join_position(P& start, RobotArm& arm, const std::vector<double>& end,
                                           const Junction* junction) {
    if (const auto* cartesian = std::get_if<CartesianWaypoint>(&start)) {
        if (reaches(arm, end, cartesian->position)) {
            start = end;
            return std::nullopt;
        }
        return junction ? std::optional {start_off_end(*junction, arm, end, cartesian->position)} : std::nullopt;
    }
    if (auto* joints = std::get_if<std::vector<double>>(&start)) {
        return join_joints(*joints, end, junction);
    }
    if (auto* waypoint = std::get_if<Waypoint>(&start)) {
        return join_joints(waypoint->position, end, junction);
    }
    return std::nullopt;
}

//! The start's velocity and acceleration made the end's where they match it within the match
//! tolerance (left as given within the junction tolerance); refused naming both motions where
//! they do not. `moving` is the start's waypoint
//! where the motion starts at its velocity and acceleration, and none where it starts at rest.
//! A velocity or acceleration of the wrong length or not finite is left to the motion's own plan.
std::optional<PlanningError> join_speeds(Waypoint* moving, const ArmEnd& end, const Junction& junction);

//! The motion's start joined to `end`, in position and in speed. A point-to-point motion from a
//! `Waypoint` starts at its velocity and acceleration; every other start (joints, a Cartesian
//! pose, any start of a linear motion) is at rest.
template <class M>
std::optional<PlanningError> join_start(M& motion, RobotArm& arm, const ArmEnd& end, const Junction* junction) {
    if (auto jump = join_position(motion.start, arm, end.position, junction)) {
        return jump;
    }
    if (!junction) {
        return std::nullopt;
    }
    Waypoint* moving = nullptr;
    if constexpr (std::is_same_v<M, Motion>) {
        moving = std::get_if<Waypoint>(&motion.start);
    }
    return join_speeds(moving, end, *junction);
}

//! The refusal of a next motion whose given joint start does not reach its arm's previous goal pose.
PlanningError start_off_goal(const Junction& junction, RobotArm& arm, const std::vector<double>& start,
                             const Frame& goal);

//! The refusal of a trajectory whose first sample is away from `end`, in position, velocity or
//! acceleration, if it is.
std::optional<PlanningError> junction_gap(const Junction& junction, const Trajectory& trajectory, const ArmEnd& end);

}  // namespace orvalt::detail
