/*
 * Checks a motion request, computes its trajectory and then compares the result with the position
 * limits. Mirvek::calculate is the gate: vector sizes come first because the per-DoF checks index
 * without bounds tests, then the duration settings, and only then does Calculator::calculate run.
 * That method picks the waypoint or the target calculator and tests position limits last, since
 * extrema exist only once a trajectory has been computed.
 */
#include <cfloat>
#include <cmath>

#include "orvalt/mirvek/calculator.hpp"
#include "orvalt/mirvek/mirvek.hpp"

namespace orvalt::mirvek {

Result Calculator::calculate(const InputParameter& input, Trajectory& trajectory, double delta_time) {
    Result result;
    // Waypoints count only under the position interface; with any other interface they are ignored
    // and the target calculator runs.
    if (!input.intermediate_positions.empty() && input.control_interface == ControlInterface::Position) {
        result = waypoints_calculator.calculate(input, trajectory, delta_time);
    } else {
        result = target_calculator.calculate(input, trajectory, delta_time);
    }
    // A failed calculation returns its own code, so extrema are not read from a trajectory that
    // was not completed.
    if (result != Result::Success) {
        return result;
    }
    // On a violation the computed trajectory stays in the caller's object; only the result code
    // tells it apart from a valid one.
    return does_violate_position_limits(input, trajectory) ? Result::PositionLimitsViolated : Result::Success;
}

bool Calculator::does_violate_position_limits(const InputParameter& input, const Trajectory& trajectory) {
    if (!input.max_position && !input.min_position) {
        return false;
    }
    const auto extrema = trajectory.get_position_extrema();
    for (std::size_t i = 0; i < trajectory.degrees_of_freedom; ++i) {
        // The comparison is strict, so a trajectory that just touches a limit passes. Either limit
        // may be absent and is then skipped.
        if (input.min_position && (*input.min_position)[i] > extrema[i].min) {
            return true;
        }
        if (input.max_position && extrema[i].max > (*input.max_position)[i]) {
            return true;
        }
    }
    return false;
}

namespace {

//! Every per-DoF vector of the request holds at least one entry per DoF of the generator.
bool has_sizes(const InputParameter& input, std::size_t dofs) {
    auto fits = [dofs](const auto& values) { return values.size() >= dofs; };
    // An absent optional vector passes, because its readers fall back to a default or skip the
    // check.
    auto fits_optional = [dofs](const auto& values) { return !values || values->size() >= dofs; };
    if (!(fits(input.current_position) && fits(input.current_velocity) && fits(input.current_acceleration)
          && fits(input.target_position) && fits(input.target_velocity) && fits(input.target_acceleration)
          && fits(input.max_velocity) && fits(input.max_acceleration) && fits(input.max_jerk) && fits(input.enabled)
          && fits_optional(input.min_velocity) && fits_optional(input.min_acceleration)
          && fits_optional(input.max_position) && fits_optional(input.min_position)
          && fits_optional(input.per_dof_control_interface) && fits_optional(input.per_dof_synchronization))) {
        return false;
    }
    for (const auto& position : input.intermediate_positions) {
        if (!fits(position)) {
            return false;
        }
    }
    return true;
}

// Tests one DoF and relies on has_sizes having passed. Current velocity and acceleration are only
// tested for NaN, so a motion may start outside its limits, while the target state must lie within
// them.
bool is_valid_dof(const InputParameter& input, std::size_t i) {
    const bool position_interface = input.control_interface == ControlInterface::Position;
    const double jMax = input.max_jerk[i];
    const double aMax = input.max_acceleration[i];
    // Without an explicit minimum the limit is mirrored: a maximum of 3 gives -3.
    const double aMin = input.min_acceleration ? (*input.min_acceleration)[i] : -aMax;
    const double a0 = input.current_acceleration[i];
    const double af = input.target_acceleration[i];
    const double v0 = input.current_velocity[i];
    const double vf = input.target_velocity[i];

    // Every profile shape divides by the jerk limit: an infinite one would pass here and then find no profile.
    if (std::isnan(jMax) || jMax <= DBL_MIN || std::isinf(jMax)) {
        return false;
    }
    if (std::isnan(aMax) || aMax <= DBL_MIN) {
        return false;
    }
    if (std::isnan(aMin) || aMin >= -DBL_MIN) {
        return false;
    }
    if (std::isnan(af) || std::isnan(a0) || af > aMax || af < aMin) {
        return false;
    }
    if (std::isnan(vf) || std::isnan(v0)) {
        return false;
    }
    // Under other interfaces, positions and velocity limits are not examined.
    if (position_interface) {
        if (std::isnan(input.current_position[i]) || std::isnan(input.target_position[i])) {
            return false;
        }
        const double vMax = input.max_velocity[i];
        if (std::isnan(vMax) || vMax <= DBL_MIN) {
            return false;
        }
        const double vMin = input.min_velocity ? (*input.min_velocity)[i] : -vMax;
        if (std::isnan(vMin) || vMin >= -DBL_MIN) {
            return false;
        }
        if (vf > vMax || vf < vMin) {
            return false;
        }
        // A target state that could only be reached from a velocity beyond the limits.
        if ((af < 0 && vf + af * af / (2 * jMax) > vMax) || (af > 0 && vf - af * af / (2 * jMax) < vMin)) {
            // Example: with af = -2, jMax = 1, vf = 4 and vMax = 5, ramping from zero acceleration
            // to -2 sheds 2 of velocity, so the motion would have to come from 6.
            return false;
        }
    }
    return true;
}

}  // namespace

Result Mirvek::calculate(const InputParameter& input, Trajectory& trajectory) {
    if (degrees_of_freedom == 0 || !has_sizes(input, degrees_of_freedom)) {
        return Result::InvalidInput;
    }
    for (std::size_t i = 0; i < degrees_of_freedom; ++i) {
        if (!is_valid_dof(input, i)) {
            return Result::InvalidInput;
        }
    }

    // A lower bound of the duration that is not a number or negative would otherwise be ignored silently.
    if (input.minimum_duration && !(*input.minimum_duration >= 0)) {
        return Result::InvalidInput;
    }

    // Matches the dispatch in Calculator::calculate: a velocity request that carries waypoints
    // goes to the target calculator, so the waypoint restrictions below do not apply to it.
    if (input.intermediate_positions.empty() || input.control_interface == ControlInterface::Velocity) {
        // A cycle that is not a positive number would silently turn a discrete duration into a continuous one.
        if (input.duration_discretization == DurationDiscretization::Discrete
            && !(delta_time > 0 && std::isfinite(delta_time))) {
            return Result::InvalidInput;
        }
    } else if (input.intermediate_positions.size() > max_number_of_waypoints || input.minimum_duration
               || input.duration_discretization == DurationDiscretization::Discrete) {
        // Waypoint requests accept neither a minimum duration nor discrete durations, and their
        // count is capped.
        return Result::InvalidInput;
    }

    // Every rejection above returns before the trajectory is touched.
    return calculator.calculate(input, trajectory, delta_time);
}

}  // namespace orvalt::mirvek
