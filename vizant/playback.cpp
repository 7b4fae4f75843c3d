/*
 * Plays timed events and trajectories to the visualiser in real time, sending everything through
 * run_action. run_events sleeps until each event is due, while run_trajectories advances a
 * playback clock in fixed steps and sends whatever is due at each tick. Input is checked before
 * the first frame goes out, but speedup and step are read again during playback, so a change takes
 * effect while it runs. Both return true at the end or on an interrupt, and false when a send
 * finds no open connection.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "interrupt.hpp"

namespace orvalt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto interrupt_slice = std::chrono::milliseconds(50);

// Keeps tiny values readable in messages: 1e-09 stays 1e-09, where std::to_string would give
// 0.000000.
std::string text(double value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

//! Playback time must advance: a zero, negative or non-number factor or step would loop for ever.
double checked_pace(double value, const char* name) {
    if (!std::isfinite(value) || value <= 0.0) {
        throw OrvaltError("vizant", "The playback " + std::string(name) + " " + text(value) +
                                        " is not a positive, finite number.");
    }
    return value;
}

//! The multimap's order is undefined for a NaN key, and an infinite time is never due.
void check_event_times(const Vizant::Events& events) {
    for (const auto& [time, action] : events) {
        if (!std::isfinite(time)) {
            throw OrvaltError("vizant",
                              "The event '" + action.key + "' at time " + text(time) + " is not at a finite time.");
        }
    }
}

// Run before playback, so that a bad sample is reported at the start and not midway by
// set_joint_position. Positions longer than the robot needs are accepted; without a robot the
// length is not checked.
void check_trajectory(const Trajectory& trajectory, const std::shared_ptr<Robot>& robot) {
    if (trajectory.times.size() != trajectory.positions.size()) {
        throw OrvaltError("vizant", "The trajectory '" + trajectory.id + "' has " +
                                        std::to_string(trajectory.times.size()) + " sample times but " +
                                        std::to_string(trajectory.positions.size()) + " positions.");
    }
    if (!std::isfinite(trajectory.duration)) {
        throw OrvaltError("vizant",
                          "The trajectory '" + trajectory.id + "' has the duration " + text(trajectory.duration) + ".");
    }
    if (!robot) {
        return;
    }
    const auto degrees_of_freedom = robot->get_degrees_of_freedom();
    for (const auto& position : trajectory.positions) {
        if (position.size() < degrees_of_freedom) {
            throw OrvaltError("vizant", "The trajectory '" + trajectory.id + "' holds a position of " +
                                            std::to_string(position.size()) + " values for robot '" + robot->name +
                                            "' of " + std::to_string(degrees_of_freedom) + " joints.");
        }
    }
}

//! The instant `seconds` after `start`, in whole milliseconds.
Clock::time_point due(Clock::time_point start, double seconds) {
    // The cast cuts towards zero: 1.2345 seconds become 1234 ms.
    return start + std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

}  // namespace

bool Vizant::run_events(const Events& events) const {
    check_event_times(events);
    if (events.empty()) {
        return true;
    }
    const auto interrupts_seen = vizant_interrupt::count();
    const auto start = Clock::now();
    for (const auto& [time, action] : events) {
        // Slept in short slices, so that an interrupt is not held up until a late event.
        const auto instant = due(start, time / checked_pace(speedup, "speedup"));
        while (Clock::now() < instant) {
            if (vizant_interrupt::count() != interrupts_seen) {
                return true;
            }
            std::this_thread::sleep_until(std::min(instant, Clock::now() + interrupt_slice));
        }
        if (!run_action(action)) {
            return false;
        }
    }
    return true;
}

bool Vizant::run_trajectories(const std::vector<std::pair<Trajectory, std::shared_ptr<Robot>>>& trajectories,
                              const Events& events, bool loop_forever) const {
    if (trajectories.empty()) {
        throw OrvaltError("vizant", "A playback needs at least one trajectory.");
    }
    check_event_times(events);
    checked_pace(speedup, "speedup");
    checked_pace(step, "step");
    double total = 0.0;
    for (const auto& [trajectory, robot] : trajectories) {
        check_trajectory(trajectory, robot);
        total = std::max(total, trajectory.duration);
    }
    if (!events.empty()) {
        // Events are ordered by time, so the last one has the latest. One later than every
        // trajectory prolongs the playback.
        total = std::max(total, std::prev(events.end())->first);
    }

    const auto interrupts_seen = vizant_interrupt::count();
    // For each trajectory, the index of its first sample later than t. As t only grows within a
    // pass, each search resumes there instead of at the beginning.
    std::vector<std::size_t> cursors(trajectories.size(), 0);
    auto event = events.begin();
    auto start = Clock::now();
    double t = 0.0;
    double elapsed = 0.0;
    while (true) {
        const double current_step = checked_pace(step, "step");
        // The extra step lets a tick at the very end still run. With total 1.0, step 0.25 and
        // speedup 1, the tick at t = 1.0 runs and the one at 1.25 returns.
        if (!(t < total + current_step) || ending(interrupts_seen)) {
            return true;
        }
        for (std::size_t i = 0; i < trajectories.size(); ++i) {
            const auto& [trajectory, robot] = trajectories[i];
            const auto& times = trajectory.times;
            // Picks the sample ahead of t, which needs ascending times: for times 0, 0.5 and 1, t
            // = 0.5 selects index 2. At t = 1 none is left, and this trajectory sends nothing more
            // while the others go on.
            const auto next = std::upper_bound(times.begin() + static_cast<std::ptrdiff_t>(cursors[i]), times.end(), t);
            cursors[i] = static_cast<std::size_t>(next - times.begin());
            if (next == times.end()) {
                continue;
            }
            if (!run_action(Events::set_joint_position(trajectory.positions[cursors[i]], robot))) {
                return false;
            }
        }
        // The iterator is kept between ticks, so an event goes out once per pass, at the first
        // tick that reaches it: one at 0.3 with ticks every 0.25 is sent at 0.5.
        for (; event != events.end() && event->first <= t; ++event) {
            if (!run_action(event->second)) {
                return false;
            }
        }
        // Elapsed is real time and t is playback time: with step 0.05 and speedup 2, ten ticks
        // take 0.5 s and cover 1.0 s. Speedup thus widens the stride, not the tick rate.
        elapsed += current_step;
        t += checked_pace(speedup, "speedup") * current_step;
        std::this_thread::sleep_until(due(start, elapsed));
        // A new pass resets cursors, event, start and both clocks together; a stale start would
        // make the sleeps return at once. Because t returns to 0 here, a looping playback does not
        // reach its end by time.
        if (t > total && loop_forever) {
            std::fill(cursors.begin(), cursors.end(), 0);
            event = events.begin();
            start = Clock::now();
            t = 0.0;
            elapsed = 0.0;
        }
    }
}

bool Vizant::run_trajectory(const Trajectory& trajectory, const Events& events, bool loop_forever,
                            const std::shared_ptr<Robot>& robot) const {
    return run_trajectories({{trajectory, robot}}, events, loop_forever);
}

}  // namespace orvalt
