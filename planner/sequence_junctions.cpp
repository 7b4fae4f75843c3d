#include "sequence_junctions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <orvalt/core/utils.hpp>

namespace orvalt::detail {

namespace {

//! The largest step of one joint from `a` to `b`; infinite where the lengths differ or a
//! difference is not a number.
double joint_step(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return std::numeric_limits<double>::infinity();
    }
    double step = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = std::abs(a[i] - b[i]);
        step = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(step, d);
    }
    return step;
}

PlanningError jump(const Junction& junction, const std::string& start, const std::string& distance,
                   const std::string& end) {
    return {PlanningError::PathNotFound.code, "The start of " + junction.next + start + " is " + distance + " from " +
                                                  end + " of " + junction.previous +
                                                  ": the sequence would jump between them."};
}

//! A distance with four significant digits, to the nanometre or nanoradian.
std::string text(double value) { return join(std::vector {std::round(value * 1e9) / 1e9}, 4); }

std::string at_joints(const std::vector<double>& joints) { return " at joint position [" + join(joints, 4) + "]"; }

std::string pose_distance(const Frame& a, const Frame& b) {
    return text(a.translational_distance(b)) + " m and " + text(a.angular_distance(b)) + " rad";
}

//! Values with four significant digits, to the nano-unit, so that a rest left by rounding reads 0.
std::string values(std::vector<double> v) {
    for (double& x : v) {
        x = std::round(x * 1e9) / 1e9 + 0.0;
    }
    return "[" + join(v, 4) + "]";
}

//! The refusal of a start whose velocity or acceleration (`what`, in `unit`) is not the end's.
PlanningError step(const Junction& junction, const std::string& what, const std::string& unit,
                   const std::vector<double>& start, const std::vector<double>& end) {
    return {PlanningError::PathNotFound.code,
            "The start of " + junction.next + " at " + what + " " + values(start) + " " + unit + " is " +
                text(joint_step(start, end)) + " " + unit + " from the end of " + junction.previous + " at " + what +
                " " + values(end) + " " + unit + ": the sequence would step in speed between them. Start " +
                junction.next + " from a Waypoint at the same velocity and acceleration, or end " + junction.previous +
                " at rest."};
}

//! The refusal of a start off the end in velocity or acceleration, checked in that order.
std::optional<PlanningError> speed_step(const Junction& junction, const std::vector<double>& velocity,
                                        const std::vector<double>& acceleration, const ArmEnd& end, double tolerance) {
    if (joint_step(velocity, end.velocity) > tolerance) {
        return step(junction, "velocity", "rad/s", velocity, end.velocity);
    }
    if (joint_step(acceleration, end.acceleration) > tolerance) {
        return step(junction, "acceleration", "rad/s^2", acceleration, end.acceleration);
    }
    return std::nullopt;
}

}  // namespace

ArmEnd ArmEnd::at_rest(const std::vector<double>& position) {
    return {position, std::vector<double>(position.size(), 0.0), std::vector<double>(position.size(), 0.0)};
}

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::optional<std::size_t> SequenceArms::previous_of(std::size_t index) const {
    for (std::size_t k = index; k-- > 0;) {
        if (arm_of[k] == arm_of[index]) {
            return k;
        }
    }
    return std::nullopt;
}

std::optional<SequenceArms::JointStart> SequenceArms::next_joint_start(std::size_t index, std::size_t dofs) const {
    for (std::size_t k = index + 1; k < arm_of.size(); ++k) {
        if (arm_of[k] != arm_of[index]) {
            continue;
        }
        const auto* joints = joint_starts[k];
        if (joints == nullptr || joints->size() != dofs || !all_finite(*joints)) {
            return std::nullopt;
        }
        return JointStart {k, joints};
    }
    return std::nullopt;
}

Junction SequenceArms::junction(std::size_t previous, std::size_t next) const {
    const auto label = [this](std::size_t k) {
        const std::string motion = "motion " + std::to_string(k + 1);
        return names[k].empty() ? motion : motion + " ('" + names[k] + "')";
    };
    return {label(previous), label(next)};
}

bool reaches(RobotArm& arm, const std::vector<double>& joints, const Frame& pose) {
    const Frame tcp = arm.calculate_tcp(joints);
    return tcp.translational_distance(pose) < sequence_match_tolerance &&
           tcp.angular_distance(pose) < sequence_match_tolerance;
}

std::optional<PlanningError> join_joints(std::vector<double>& joints, const std::vector<double>& end,
                                         const Junction* junction) {
    // A start of the wrong length or with a value that is not finite is refused by the motion's
    // own plan, with its own words.
    if (!junction || joints.size() != end.size() || !all_finite(joints)) {
        return std::nullopt;
    }
    const double step = joint_step(joints, end);
    if (step < sequence_match_tolerance) {
        joints = end;
        return std::nullopt;
    }
    return jump(*junction, at_joints(joints), text(step) + " rad", "the end" + at_joints(end));
}

PlanningError start_off_end(const Junction& junction, RobotArm& arm, const std::vector<double>& end,
                            const Frame& pose) {
    return jump(junction, " at a Cartesian pose", pose_distance(pose, arm.calculate_tcp(end)),
                "the end" + at_joints(end));
}

PlanningError start_off_goal(const Junction& junction, RobotArm& arm, const std::vector<double>& start,
                             const Frame& goal) {
    return jump(junction, at_joints(start), pose_distance(arm.calculate_tcp(start), goal), "the Cartesian goal");
}

std::optional<PlanningError> join_speeds(Waypoint* moving, const ArmEnd& end, const Junction& junction) {
    if (moving == nullptr) {
        // A start at rest cannot take the end's speed: it is held to the bound its first sample is.
        const std::vector<double> rest(end.position.size(), 0.0);
        return speed_step(junction, rest, rest, end, junction_tolerance);
    }
    const auto fits = [&end](const std::vector<double>& values) {
        return values.size() == end.position.size() && all_finite(values);
    };
    if (!fits(moving->velocity) || !fits(moving->acceleration)) {
        return std::nullopt;
    }
    if (auto refused = speed_step(junction, moving->velocity, moving->acceleration, end, sequence_match_tolerance)) {
        return refused;
    }
    // A start within rounding of the end is left as given, so that a plan from it stays the one
    // made before; further off, it becomes the end's.
    if (joint_step(moving->velocity, end.velocity) > junction_tolerance) {
        moving->velocity = end.velocity;
    }
    if (joint_step(moving->acceleration, end.acceleration) > junction_tolerance) {
        moving->acceleration = end.acceleration;
    }
    return std::nullopt;
}

std::optional<PlanningError> junction_gap(const Junction& junction, const Trajectory& trajectory, const ArmEnd& end) {
    const double gap = joint_step(trajectory.positions.front(), end.position);
    if (gap > junction_tolerance) {
        return jump(junction, at_joints(trajectory.positions.front()), text(gap) + " rad",
                    "the end" + at_joints(end.position));
    }
    if (trajectory.velocities.empty() || trajectory.accelerations.empty()) {
        return std::nullopt;
    }
    return speed_step(junction, trajectory.velocities.front(), trajectory.accelerations.front(), end,
                      junction_tolerance);
}

}  // namespace orvalt::detail
