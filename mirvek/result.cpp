/*
 * Builds the text for a result of the trajectory generator in two steps: the switch picks the
 * wording, and the numeric value is then appended to whatever was picked.
 */
#include <orvalt/mirvek/input_parameter.hpp>

#include <string>

namespace orvalt::mirvek {

std::string describe(Result result) {
    const auto code = static_cast<std::int32_t>(result);
    std::string text;
    switch (result) {
    case Result::Success:
        text = "the trajectory generator computed the trajectory";
        break;
    case Result::InvalidInput:
        text = "the trajectory generator refused its input: a limit that is zero, negative or not finite, a "
               "state that is not finite or lies beyond the limits, more intermediate positions than it takes, "
               "or intermediate positions together with a minimum duration or discrete durations";
        break;
    case Result::DurationTooLong:
        text = "the trajectory generator found the trajectory's duration too long";
        break;
    case Result::PositionLimitsViolated:
        text = "the trajectory generator's trajectory leaves the position limits";
        break;
    case Result::MinimumTimeFailed:
        text = "the trajectory generator found no time-optimal profile";
        break;
    case Result::SynchronizationFailed:
        text = "the trajectory generator could not synchronise the joints' profiles";
        break;
    // Values without a case above end up here, for example a number cast to Result that matches
    // none of them. They share one wording, so only the appended code tells them apart.
    default:
        text = "the trajectory generator ended with an unknown result";
        break;
    }
    return text + " (code " + std::to_string(code) + ")";
}

}  // namespace orvalt::mirvek
