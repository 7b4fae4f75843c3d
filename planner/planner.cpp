/*
 * Sets a planner up and guards its numeric settings. All constructors end in the one that takes an
 * environment and a time step; the shorter forms first wrap a robot in an environment or derive
 * the step from the robots' control rates. That constructor then reads its overrides from
 * environment variables and starts the plan logger. The settings can change after construction, so
 * plan_collision_free runs check_parameters again at the start of each call. Bad values throw
 * OrvaltError here instead of coming back as a PlanningError.
 */
#include <orvalt/planner/planner.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/telemetry.hpp>  // the planner starts its plan logger
#include <orvalt/robots/robot.hpp>

namespace orvalt {

namespace {

//! The leading decimal number of the text, as strtol reads it, when it fits 32 bits.
std::optional<std::int64_t> read_parallelization(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    const char* p = text;
    // The cast matters because isspace and isdigit are undefined for negative values, which a
    // plain char above 127 can have.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // At least one digit must follow the sign, so "-" and "abc" give nothing, while text after the
    // digits is ignored: "8x" reads as 8.
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // Stopping here keeps value far from overflowing 64 bits, however long the text. The extra
        // 1 lets 2147483648 through, since "-2147483648" is a valid 32-bit number; without a minus
        // sign the range check below refuses it.
        if (value > std::int64_t {std::numeric_limits<std::int32_t>::max()} + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return value;
}

// Off unless the variable holds exactly one of the four words; the comparison is case-sensitive,
// so "TRUE" leaves it off.
bool telemetry_enabled_by_setting() {
    const char* text = std::getenv("ORVALT_TELEMETRY");
    if (text == nullptr) {
        return false;
    }
    const std::string value {text};
    return value == "1" || value == "true" || value == "on" || value == "yes";
}

std::string telemetry_account_setting() {
    const char* text = std::getenv("ORVALT_TELEMETRY_ACCOUNT");
    return text != nullptr ? std::string {text} : std::string {};
}

std::shared_ptr<Environment> environment_of(const std::shared_ptr<Robot>& robot) {
    if (!robot) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to the planner.");
    }
    return std::make_shared<Environment>(robot, 0.0f);
}

// Checks for null itself because a delegating constructor evaluates this argument before the
// target constructor's own check can run.
double delta_time_of(const std::shared_ptr<Environment>& environment) {
    if (!environment) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to the planner.");
    }
    return delta_time_from_robots(environment->robots);
}

}  // namespace

// The fastest robot sets the step, and one that reports no rate counts as 100: rates of 500 and
// none give 1 / 500 = 0.002. Without any robot the rate stays 0 and the result is infinite, which
// the constructor's range check refuses.
double delta_time_from_robots(const std::map<std::string, std::shared_ptr<Robot>>& robots) {
    double rate = 0.0;
    for (const auto& [name, robot] : robots) {
        if (robot) {
            rate = std::max(rate, robot->get_control_rate().value_or(100.0));
        }
    }
    return 1.0 / rate;
}

Planner::Planner(std::shared_ptr<Environment> environment, double delta_time)
    : environment(std::move(environment)), delta_time(delta_time) {
    // Everything is checked before the telemetry writer starts, so that a refused planner leaves
    // no thread and no file behind.
    if (!(delta_time >= 1e-9 && delta_time <= 1000.0)) {
        throw OrvaltError("planner", "Please specify a valid 'delta_time' parameter for the control rate.");
    }
    // The parameter of the same name has been moved from, so the member must be read through this.
    if (!this->environment || this->environment->robots.empty()) {
        throw OrvaltError("planner", "Please pass a valid 'robot' to the planner.");
    }
    // An unset or unreadable variable leaves the member's default in place.
    if (const auto value = read_parallelization(std::getenv("ORVALT_PARALLELIZATION"))) {
        parallelization = *value;
    }
    try {
        plan_logger = std::make_shared<telemetry::PlanLogger>();
    } catch (const std::filesystem::filesystem_error& error) {
        // The telemetry file lives in the user directory under the configured home.
        throw OrvaltError("planner", utils::describe_user_directory_failure(error));
    }
    if (telemetry_enabled_by_setting()) {
        plan_logger->set_account(true, telemetry_account_setting());
    }
}

Planner::Planner(const std::shared_ptr<Robot>& robot, double delta_time) : Planner(environment_of(robot), delta_time) {}

// The environment is copied, not moved: argument evaluation order is unspecified, and a move could
// leave delta_time_of with a null pointer.
Planner::Planner(std::shared_ptr<Environment> environment) : Planner(environment, delta_time_of(environment)) {}

Planner::Planner(const std::shared_ptr<Robot>& robot) : Planner(environment_of(robot)) {}

void Planner::set_seed(std::optional<std::uint32_t> seed) {
    if (!seed) {
        std::random_device device {"default"};
        seed = static_cast<std::uint32_t>(device());
    }
    // The generator's own seeding maps a multiple of its modulus to the state 1.
    random_generator.seed(*seed);
}

void Planner::check_parameters() const {
    auto refuse = [](const std::string& parameter, double value, const std::string& what) {
        throw OrvaltError("planner", "The planner's parameter '" + parameter + "' is " + std::to_string(value) +
                                         ", but it must be " + what + ".");
    };
    // Each range is written as a negated condition so that NaN, which fails every comparison, is
    // refused too.
    if (!(delta_time >= 1e-9 && delta_time <= 1000.0)) {
        throw OrvaltError("planner", "Please specify a valid 'delta_time' parameter for the control rate.");
    }
    // The bound lies just below 2^64, about 1.845e19, so the later cast to a 64-bit std::size_t
    // stays defined.
    if (!(pre_max_steps >= 0.0 && pre_max_steps < 1.8e19)) {
        refuse("pre_max_steps", pre_max_steps, "a non-negative count");
    }
    // Tested as a float because the sampling search receives it as one: 1e300 is finite as a
    // double but not as a float.
    if (!(pre_eps_steering > 0.0 && std::isfinite(static_cast<float>(pre_eps_steering)))) {
        refuse("pre_eps_steering", pre_eps_steering, "positive and finite");
    }
    if (!(pre_eps_collision > 0.0 && std::isfinite(static_cast<float>(pre_eps_collision)))) {
        refuse("pre_eps_collision", pre_eps_collision, "positive and finite");
    }
    if (!(initial_perturbation_scale >= 0.0 && std::isfinite(initial_perturbation_scale))) {
        refuse("initial_perturbation_scale", initial_perturbation_scale, "non-negative and finite");
    }
    if (!std::isfinite(perturbation_scale_change)) {
        refuse("perturbation_scale_change", perturbation_scale_change, "finite");
    }
    if (!std::isfinite(meaningful_loss_improvement)) {
        refuse("meaningful_loss_improvement", meaningful_loss_improvement, "finite");
    }
    // A minimum budget that is never used up keeps the search going until its steps are spent, and
    // the path it has polished by then hugs the obstacles too closely to pass the verification.
    if (min_calculation_duration && !std::isfinite(*min_calculation_duration)) {
        refuse("min_calculation_duration", *min_calculation_duration, "a finite number of milliseconds or None");
    }
    // Infinity is accepted here, unlike for the minimum; only NaN is refused.
    if (max_calculation_duration && std::isnan(*max_calculation_duration)) {
        refuse("max_calculation_duration", *max_calculation_duration, "a number of milliseconds or None");
    }
}

}  // namespace orvalt
