/*
 * Times a motion through given waypoints and scores it by validity, loss and duration, cheaply
 * enough to be repeated many times. The constructor allocates one generator, one request and one
 * trajectory, which later evaluations overwrite, so a result has to be read before the next call.
 * It also replaces the collision time step of the shared environment until the destructor puts the
 * old one back. An evaluation binds the robot as it is now, checks the sizes, fills in the states,
 * runs the generator and only then checks the trajectory for collisions.
 */
#include <orvalt/planner/training/trainer.hpp>

#include <cmath>
#include <string>
#include <utility>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
// A trained motion is scored and sectioned as the planner plans it: its loss, linear sections and
// trajectory checks.
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "../motion_robots.hpp"
#include "../trajectory_checks.hpp"

namespace orvalt {

namespace {

const std::string training_topic = "training";

//! What a failed linear section or an untimeable request scores: worse than any real motion.
const Trainer::Result failed {false, 10.0, 10.0};

//! The checks that depend on the motion as it is now; the motion may change after construction.
std::shared_ptr<Robot> checked_robot(const Motion& motion) {
    // Comes first because the messages and casts below use the robot. The constructor runs these
    // checks once and current_robot repeats them for each evaluation.
    if (!motion.robot) {
        throw OrvaltError(training_topic, "Motion doesn't have a defined robot.");
    }
    const bool single_arm = std::dynamic_pointer_cast<RobotArm>(motion.robot) != nullptr;
    if ((motion.linear_retraction || motion.linear_approach) && !single_arm) {
        throw OrvaltError(training_topic,
                          "Cartesian approach or retraction is currently only supported for single arm robots.");
    }
    // A robot of several arms has no single tool whose tilt could be scored.
    if (motion.orientation_loss_weight > 0.0 && !single_arm) {
        throw OrvaltError(training_topic, "The orientation loss needs a single arm, but the robot '" +
                                              motion.robot->name +
                                              "' of the motion is not one (orientation_loss_weight " +
                                              std::to_string(motion.orientation_loss_weight) + ").");
    }
    return motion.robot;
}

// Used in the constructor's initializer list, so that a null motion throws before the constructor
// body dereferences it.
std::shared_ptr<const Motion> required(std::shared_ptr<const Motion> motion) {
    if (!motion) {
        throw OrvaltError(training_topic, "The trainer needs a motion, but none was given.");
    }
    return motion;
}

}  // namespace

// Copies the motion, so later changes to the caller's object do not reach this trainer, although
// the copy still points to the same robot. The constructor below shares the motion instead and
// sees such changes.
Trainer::Trainer(std::shared_ptr<Environment> environment, const Motion& motion, std::size_t max_number_waypoints)
    : Trainer(std::move(environment), std::make_shared<const Motion>(motion), max_number_waypoints) {}

Trainer::Trainer(std::shared_ptr<Environment> environment_, std::shared_ptr<const Motion> motion_,
                 std::size_t max_number_waypoints_)
    : environment(std::move(environment_)), motion(required(std::move(motion_))),
      max_number_waypoints(max_number_waypoints_) {
    if (!environment) {
        throw OrvaltError(training_topic, "The trainer needs an environment, but none was given.");
    }
    // The generator sets aside its memory for every waypoint up front.
    if (max_number_waypoints > max_supported_waypoints) {
        throw OrvaltError(training_topic, "The trainer's maximum number of waypoints " +
                                              std::to_string(max_number_waypoints) + " is more than the " +
                                              std::to_string(max_supported_waypoints) + " supported.");
    }
    const std::shared_ptr<Robot> robot = checked_robot(*motion);
    const std::size_t dofs = robot->get_degrees_of_freedom();

    // All three are sized for this number of joints and waypoints. Evaluations therefore refuse a
    // robot with another number of joints, or more waypoints than were reserved.
    generator = std::make_shared<mirvek::Mirvek>(dofs, delta_time, max_number_waypoints);
    input = std::make_shared<mirvek::InputParameter>(dofs, max_number_waypoints);
    trajectory = std::make_shared<mirvek::Trajectory>(dofs, max_number_waypoints);
    // The limits are taken from the robot once, here. Evaluations replace only the states and the
    // intermediate positions of the request.
    input->max_velocity = robot->get_max_velocity();
    input->max_acceleration = robot->get_max_acceleration();
    input->max_jerk = robot->get_max_jerk();
    // A motion through a position beyond a joint's limits, or swinging past one, is no valid motion.
    detail::keep_within_position_limits(*input, *robot);
    input->synchronization = mirvek::Synchronization::Phase;
    // Small budgets keep one evaluation cheap; training asks for very many of them.
    generator->calculator.waypoints_calculator.global_iterations = 8;
    generator->calculator.waypoints_calculator.local_iterations = 8;

    // Changed last, after everything above that can throw: the destructor does not run for a
    // constructor that failed, so nothing would restore the step. A second trainer built while the
    // first lives saves the training step as its previous one; destroyed before the first, it puts
    // that back, and the first then restores the caller's step.
    previous_time_step = environment->collision->time_step;
    environment->collision->time_step = training_time_step;
}

Trainer::~Trainer() {
    // Left alone when someone set another step meanwhile, or a later trainer holds its own.
    if (environment && environment->collision && environment->collision->time_step == training_time_step) {
        environment->collision->time_step = previous_time_step;
    }
}

std::pair<std::shared_ptr<Robot>, Collision::StandIn> Trainer::current_robot() const {
    checked_robot(*motion);
    // Scored as the planner plans it: the robot as the caller has it now, with its own links.
    auto [robot, handle, arms] = detail::bind_motion(*environment, motion->robot, motion->caller_robot);
    // The motion can change after construction, but the request and trajectory keep the size they
    // were built with, so a different number of joints is refused rather than written into them.
    if (robot->get_degrees_of_freedom() != input->degrees_of_freedom) {
        throw OrvaltError(training_topic, "The trainer was built for " + std::to_string(input->degrees_of_freedom) +
                                              " degrees of freedom, but the motion's robot '" + robot->name +
                                              "' now has " + std::to_string(robot->get_degrees_of_freedom()) + ".");
    }
    auto guard = environment->collision->stand_in(robot, arms);
    return {std::move(robot), std::move(guard)};
}

// All three vectors must have one entry per joint, because set_states copies them into the request
// without looking at their sizes. For 6 joints, a waypoint with 6 positions but an empty velocity
// is refused.
void Trainer::check_waypoint(const Waypoint& waypoint, const char* what) const {
    const std::size_t dofs = input->degrees_of_freedom;
    if (waypoint.position.size() != dofs || waypoint.velocity.size() != dofs || waypoint.acceleration.size() != dofs) {
        throw OrvaltError(training_topic,
                          std::string("The ") + what + " has " + std::to_string(waypoint.position.size()) +
                              " positions, " + std::to_string(waypoint.velocity.size()) + " velocities and " +
                              std::to_string(waypoint.acceleration.size()) + " accelerations, but the robot has " +
                              std::to_string(dofs) + " degrees of freedom.");
    }
}

// Replaces only the two end states. The intermediate positions of the previous request stay in
// place, so each caller has to set or clear them as well.
void Trainer::set_states(const Waypoint& start, const Waypoint& goal) {
    input->current_position = start.position;
    input->current_velocity = start.velocity;
    input->current_acceleration = start.acceleration;
    input->target_position = goal.position;
    input->target_velocity = goal.velocity;
    input->target_acceleration = goal.acceleration;
}

// Tells whether the robot can go straight from start to goal without waypoints. A request the
// generator refuses and a trajectory that collides both give false; linear sections and the loss
// play no part.
bool Trainer::is_direct_motion_valid(const Waypoint& start, const Waypoint& goal) {
    const detail::EnvironmentCall call(*environment);
    const auto [robot, stand_in] = current_robot();
    check_waypoint(start, "start");
    check_waypoint(goal, "goal");

    set_states(start, goal);
    input->intermediate_positions.clear();
    if (generator->calculate(*input, *trajectory) != mirvek::Result::Success) {
        return false;
    }
    return !environment->collision->check_trajectory(robot, *trajectory, {});
}

// Start and goal are taken by value because a linear section replaces them with its own end state.
// Input of the wrong size throws, whereas a motion that cannot be planned returns the fixed failed
// score, so that training can go on.
Trainer::Result Trainer::calculate_motion_with_waypoints(
    Waypoint start, Waypoint goal, const std::vector<std::vector<double>>& intermediate_positions) {
    const detail::EnvironmentCall call(*environment);
    if (intermediate_positions.size() > max_number_waypoints) {
        throw OrvaltError(training_topic,
                          "More than " + std::to_string(max_number_waypoints) + " waypoints during training.");
    }
    const auto [robot, stand_in] = current_robot();
    check_waypoint(start, "start");
    check_waypoint(goal, "goal");
    for (std::size_t i = 0; i < intermediate_positions.size(); ++i) {
        if (intermediate_positions[i].size() != input->degrees_of_freedom) {
            throw OrvaltError(training_topic, "Intermediate position " + std::to_string(i) + " has " +
                                                  std::to_string(intermediate_positions[i].size()) +
                                                  " values, but the robot has " +
                                                  std::to_string(input->degrees_of_freedom) + " degrees of freedom.");
        }
    }

    // The sections are planned for the arm itself; checked_robot made sure it is one.
    const auto arm = std::dynamic_pointer_cast<RobotArm>(robot);
    // The retraction is planned from the start position, and its last state, with velocity and
    // acceleration, becomes the start of the generated part. The two thus join without a stop.
    if (motion->linear_retraction) {
        const auto section =
            motion::plan_linear_section<true>(arm, environment, *motion->linear_retraction, start.position, delta_time);
        if (!section) {
            return failed;
        }
        const State end = section->back();
        start.position = end.position;
        start.velocity = end.velocity;
        start.acceleration = end.acceleration;
    }
    // The mirror image of the retraction: the section ends at the goal position, so its first
    // state is what the generated part has to reach.
    if (motion->linear_approach) {
        const auto section =
            motion::plan_linear_section<false>(arm, environment, *motion->linear_approach, goal.position, delta_time);
        if (!section) {
            return failed;
        }
        const State begin = section->front();
        goal.position = begin.position;
        goal.velocity = begin.velocity;
        goal.acceleration = begin.acceleration;
    }

    set_states(start, goal);
    input->intermediate_positions = intermediate_positions;
    // A rejected request leaves the previous evaluation's trajectory behind: nothing to score.
    if (generator->calculate(*input, *trajectory) != mirvek::Result::Success) {
        return failed;
    }
    // A colliding motion is marked invalid but keeps its real loss and duration, unlike a failed
    // one. The duration is that of the generated part alone, without the linear sections.
    const bool collides = environment->collision->check_trajectory(robot, *trajectory, {});
    const double loss = motion::Loss::calculate(robot, *motion, *input, *trajectory);
    return {!collides, loss, trajectory->duration};
}

}  // namespace orvalt
