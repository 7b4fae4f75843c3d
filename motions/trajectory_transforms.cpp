/*
 * Turns sampled trajectories into others: played backwards, cut, joined in time, joined joint by
 * joint, replayed at another speed, or thinned to a few waypoints. A sample is one index into four
 * parallel lists (times, positions, velocities, accelerations), so a step that adds or drops a
 * sample has to do so in all four. The methods that index these lists together call check_lists
 * first, and check_rows where they also index single joints. append and extend change the
 * trajectory they are called on, while reverse, slice, scale and filter_path leave it alone and
 * build a new result.
 */
#include <orvalt/motions/trajectory.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

namespace {

using Rows = std::vector<std::vector<double>>;

// For error messages only: the stream's default keeps six significant digits, so a speed of 1e-9
// stays readable where std::to_string would print 0.000000.
std::string transforms_number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Refuses only rows that are too short, as the callers index the first `dofs` values without a
// bounds check; longer rows pass.
void check_rows(const Rows& rows, const char* name, std::size_t dofs) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() < dofs) {
            throw OrvaltError("trajectory", "Row " + std::to_string(i) + " of '" + name + "' has " +
                                                std::to_string(rows[i].size()) +
                                                " values, while degrees_of_freedom is '" + std::to_string(dofs) + "'.");
        }
    }
}

// `tail` must not be `row` itself, since inserting a vector's own range into it is undefined.
void append_row(std::vector<double>& row, const std::vector<double>& tail) {
    row.insert(row.end(), tail.begin(), tail.end());
}

// The resampling step is the first step of the trajectory; where the first stamps coincide (a
// single sample followed by an appended trajectory) the first positive step serves instead, as
// a step that does not advance could never reach the end.
std::optional<double> resampling_step(const std::vector<double>& times) {
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double step = times[i] - times[i - 1];
        // Times 0, 0, 0.01 give 0.01. A NaN step fails the comparison, and an infinite one is
        // refused by isfinite.
        if (step > 0.0 && std::isfinite(step)) {
            return step;
        }
    }
    return std::nullopt;
}

// Whether q lies within max_distance of some point of the segment from a to b, joint by joint.
bool within_tube(const std::vector<double>& q, const std::vector<double>& a, const std::vector<double>& b,
                 const std::vector<double>& max_distance) {
    // The part of the segment still allowed, as a share from 0 at a to 1 at b. Each moving joint
    // narrows it, because one and the same point has to suit every joint.
    double lo = 0.0;
    double hi = 1.0;
    for (std::size_t k = 0; k < max_distance.size(); ++k) {
        const double span = b[k] - a[k];
        if (span != 0.0) {
            const double l = (q[k] - a[k]) / span;
            // With a = 0, b = 2, q = 1 and a tolerance of 0.1, l is 0.5 and h is 0.05, leaving
            // 0.45 to 0.55. A second joint that allows only 0.8 to 1 then empties the range,
            // although each joint alone would pass.
            const double h = max_distance[k] / std::abs(span);
            lo = std::max(lo, l - h);
            hi = std::min(hi, l + h);
            if (lo > hi) {
                return false;
            }
        } else if (std::abs(q[k] - a[k]) > max_distance[k]) {
            // A joint that does not move along the segment is equally far from q everywhere, so it
            // decides at once and the division by zero is avoided.
            return false;
        }
    }
    return true;
}

}  // namespace

Trajectory Trajectory::reverse() const {
    check_lists();
    check_rows(velocities, "velocities", degrees_of_freedom);
    Trajectory result {degrees_of_freedom};
    result.id = id;
    result.motion = motion;
    result.duration = duration;
    const std::size_t n = times.size();
    result.times.reserve(n);
    result.positions.reserve(n);
    result.velocities.reserve(n);
    result.accelerations.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = n - 1 - i;
        // Mirroring around the duration keeps the stamps ascending: times 0, 0.5, 2 with duration
        // 2 become 0, 1.5, 2.
        result.times.push_back(duration - times[k]);
        result.positions.push_back(positions[k]);
        auto velocity = velocities[k];
        for (std::size_t j = 0; j < degrees_of_freedom; ++j) {
            // Running time backwards flips the sign of the velocity but not of the acceleration,
            // which is a second derivative; accelerations are therefore copied unchanged below.
            velocity[j] = -velocity[j];
        }
        result.velocities.push_back(std::move(velocity));
        result.accelerations.push_back(accelerations[k]);
    }
    return result;
}

Trajectory Trajectory::slice(std::size_t start, std::size_t steps) const {
    check_lists();
    Trajectory result {degrees_of_freedom};
    result.id = id;
    result.motion = motion;
    // A start past the end is no error: the result has no samples but keeps the id and the motion.
    if (start >= times.size()) {
        return result;
    }
    // Subtracting first cannot wrap, as start is below the size here, whereas start + steps could
    // overflow. With 5 samples, start 3 and steps 10, two samples remain.
    const std::size_t n = std::min(times.size() - start, steps);
    if (n == 0) {
        return result;
    }
    const auto first = static_cast<std::ptrdiff_t>(start);
    const auto last = static_cast<std::ptrdiff_t>(start + n);
    result.times.assign(times.begin() + first, times.begin() + last);
    result.positions.assign(positions.begin() + first, positions.begin() + last);
    result.velocities.assign(velocities.begin() + first, velocities.begin() + last);
    result.accelerations.assign(accelerations.begin() + first, accelerations.begin() + last);
    // Stamps are shifted so that the slice begins at 0: 0.3, 0.4 become 0 and about 0.1.
    const double offset = times[start];
    for (double& time : result.times) {
        time -= offset;
    }
    result.duration = result.times.back() - result.times.front();
    return result;
}

void Trajectory::append(const Trajectory& other) {
    // Checked before anything is changed, so a mismatch leaves this trajectory as it was.
    if (degrees_of_freedom != other.degrees_of_freedom) {
        throw OrvaltError("trajectory", "Mismatch of degrees_of_freedom, trajectory has '" +
                                            std::to_string(degrees_of_freedom) + "', while appended trajectory has '" +
                                            std::to_string(other.degrees_of_freedom) + "'.");
    }
    if (id.empty()) {
        id = other.id;
    }
    if (motion.empty()) {
        motion = other.motion;
    }
    // Appending a trajectory to itself would read its lists while they grow.
    Trajectory self_copy;
    if (&other == this) {
        self_copy = other;
    }
    const Trajectory& tail = &other == this ? self_copy : other;
    times.reserve(times.size() + tail.times.size());
    for (double time : tail.times) {
        // Uses the duration from before the append, so it has to run before `duration` grows
        // below. With duration 2, tail times 0, 0.5 become 2, 2.5; if this trajectory already ends
        // at 2, that stamp appears twice.
        times.push_back(time + duration);
    }
    positions.insert(positions.end(), tail.positions.begin(), tail.positions.end());
    velocities.insert(velocities.end(), tail.velocities.begin(), tail.velocities.end());
    accelerations.insert(accelerations.end(), tail.accelerations.begin(), tail.accelerations.end());
    duration += tail.duration;
}

Trajectory& Trajectory::operator+=(const Trajectory& other) {
    append(other);
    return *this;
}

// Adds the other trajectory's joints to each row, so both move at the same time. The shorter one
// holds its last sample until the longer one ends.
void Trajectory::extend(const Trajectory& other) {
    if (other.positions.empty()) {
        return;
    }
    check_lists();
    other.check_lists();
    if (times.empty()) {
        throw OrvaltError("trajectory", "Cannot extend a trajectory without samples.");
    }
    const std::size_t ns = times.size();
    const std::size_t no = other.times.size();
    // Rows are paired by index, not by time, so the second stamps must be exactly equal. A
    // trajectory with a single sample has no step to compare.
    if (ns != 1 && no != 1 && other.times[1] != times[1]) {
        throw OrvaltError("trajectory", "Mismatch of trajectory discretization times.");
    }
    // Extending by itself would read rows while they grow.
    Trajectory self_copy;
    if (&other == this) {
        self_copy = other;
    }
    const Trajectory& copy = &other == this ? self_copy : other;
    const std::size_t m = std::min(ns, no);
    // Stops before the last shared row, which is handled below together with the padding.
    for (std::size_t i = 0; i + 1 < m; ++i) {
        append_row(positions[i], copy.positions[i]);
        append_row(velocities[i], copy.velocities[i]);
        append_row(accelerations[i], copy.accelerations[i]);
    }
    if (no >= ns) {
        times[m - 1] = copy.times[m - 1];
        // Copied before the row is widened: the padding rows need this trajectory's last values
        // without the other's joints.
        const auto p = positions[m - 1];
        const auto v = velocities[m - 1];
        const auto a = accelerations[m - 1];
        append_row(positions[m - 1], copy.positions[m - 1]);
        append_row(velocities[m - 1], copy.velocities[m - 1]);
        append_row(accelerations[m - 1], copy.accelerations[m - 1]);
        for (std::size_t idx = m; idx < no; ++idx) {
            times.push_back(copy.times[idx]);
            positions.push_back(p);
            append_row(positions.back(), copy.positions[idx]);
            velocities.push_back(v);
            append_row(velocities.back(), copy.velocities[idx]);
            accelerations.push_back(a);
            append_row(accelerations.back(), copy.accelerations[idx]);
        }
    } else {
        // Starts at the other's last sample, row no - 1, and repeats it to the end. With 5 and 3
        // samples, rows 2, 3 and 4 receive it.
        for (std::size_t d = no - 1; d < ns; ++d) {
            append_row(positions[d], copy.positions.back());
            append_row(velocities[d], copy.velocities.back());
            append_row(accelerations[d], copy.accelerations.back());
        }
    }
    degrees_of_freedom += copy.degrees_of_freedom;
    duration = std::max(duration, copy.duration);
}

Trajectory Trajectory::scale(double speed, bool keep_delta_time) const {
    // The negated comparison also refuses NaN.
    if (!(speed > 0.0) || !std::isfinite(speed)) {
        throw OrvaltError("trajectory",
                          "The speed '" + transforms_number_text(speed) + "' is not a positive finite number.");
    }
    check_lists();
    check_rows(velocities, "velocities", degrees_of_freedom);
    check_rows(accelerations, "accelerations", degrees_of_freedom);
    Trajectory scaled = *this;
    scaled.duration = duration / speed;
    for (std::size_t i = 0; i < times.size(); ++i) {
        scaled.times[i] = times[i] / speed;
        for (std::size_t j = 0; j < degrees_of_freedom; ++j) {
            scaled.velocities[i][j] *= speed;
            // Time shrinks by the speed, so velocity grows by it and acceleration by its square:
            // at speed 2, a velocity of 0.5 becomes 1 and an acceleration of 0.3 becomes 1.2.
            scaled.accelerations[i][j] *= speed * speed;
        }
    }
    if (!keep_delta_time || times.size() < 2) {
        return scaled;
    }
    // Taken from the unscaled times, as this is the step to keep. Without a step that advances,
    // the scaled samples are returned as they are.
    const auto step = resampling_step(times);
    if (!step) {
        return scaled;
    }
    const double dt = *step;
    // The resampling loop runs up to the scaled duration, so it has to be a number it can reach.
    if (!std::isfinite(scaled.duration)) {
        throw OrvaltError("trajectory", "The duration '" + transforms_number_text(duration) +
                                            "' scaled by the speed '" + transforms_number_text(speed) +
                                            "' is not finite.");
    }
    check_rows(positions, "positions", degrees_of_freedom);

    Trajectory result {degrees_of_freedom};
    result.id = id;
    result.motion = motion;
    result.duration = scaled.duration;
    // Duration 1 at step 0.4 gives 3 + 1 samples: 0, 0.4, 0.8 and the end at 1.
    const double count = std::ceil(scaled.duration / dt) + 1.0;
    const std::size_t most = max_samples_for(degrees_of_freedom);
    // Written so that a NaN count is refused too, before the conversion to an integer and the
    // reservations.
    if (!(count <= static_cast<double>(most))) {
        throw OrvaltError("trajectory", "The speed '" + transforms_number_text(speed) +
                                            "' makes the trajectory too long to resample at its time step '" +
                                            transforms_number_text(dt) + "': it would take more than " +
                                            std::to_string(most) + " samples.");
    }
    const auto reserved = static_cast<std::size_t>(std::max(count, 1.0));
    result.times.reserve(reserved);
    result.positions.reserve(reserved);
    result.velocities.reserve(reserved);
    result.accelerations.reserve(reserved);

    std::vector<double> position(degrees_of_freedom);
    std::vector<double> velocity(degrees_of_freedom);
    std::vector<double> acceleration(degrees_of_freedom);
    double t = 0.0;
    if (scaled.duration > 0.0) {
        do {
            scaled.at_time(t, position, velocity, acceleration);
            result.times.push_back(t);
            result.positions.push_back(position);
            result.velocities.push_back(velocity);
            result.accelerations.push_back(acceleration);
            t += dt;
        } while (scaled.duration > t);
    }
    // The end is added on its own, since adding up dt seldom lands on it exactly. A duration of 0
    // yields just this sample.
    result.times.push_back(scaled.duration);
    result.positions.push_back(scaled.positions.back());
    result.velocities.push_back(scaled.velocities.back());
    result.accelerations.push_back(scaled.accelerations.back());
    return result;
}

std::vector<std::vector<double>> Trajectory::filter_path(const std::vector<double>& max_distance) const {
    if (max_distance.size() != degrees_of_freedom) {
        throw OrvaltError("trajectory", "Mismatch of degrees_of_freedom, trajectory has '" +
                                            std::to_string(degrees_of_freedom) + "', while max_distance has '" +
                                            std::to_string(max_distance.size()) + "'.");
    }
    // A NaN tolerance passes every sample and a negative one none: both would be silently wrong.
    for (std::size_t j = 0; j < max_distance.size(); ++j) {
        if (!(std::isfinite(max_distance[j]) && max_distance[j] >= 0)) {
            throw OrvaltError("trajectory", "The max_distance '" + transforms_number_text(max_distance[j]) +
                                                "' of joint " + std::to_string(j) +
                                                " is not a finite, non-negative number.");
        }
    }
    check_lists();
    check_rows(positions, "positions", degrees_of_freedom);
    const std::size_t n = times.size();
    std::vector<bool> kept(n, true);
    if (n >= 3) {
        // The last sample known to stay; the samples after it are judged against a segment that
        // starts there.
        std::size_t anchor = 0;
        for (std::size_t i = 2; i < n; ++i) {
            const std::size_t candidate = i - 1;
            bool passes = true;
            // Checks all samples since the anchor again, not just the candidate, because the
            // segment moves with i and may leave earlier dropped ones outside the tolerance.
            for (std::size_t j = anchor + 1; j < i && passes; ++j) {
                passes = within_tube(positions[j], positions[anchor], positions[i], max_distance);
            }
            if (passes) {
                kept[candidate] = false;
            } else {
                // For one joint at 0, 1, 2, 1 with tolerance 0.1, the 1 is dropped on the way to
                // 2, but 2 is off the segment from 0 to 1 and becomes the anchor: 0, 2, 1 remain.
                // The first and last samples are never candidates.
                anchor = candidate;
            }
        }
    }
    std::vector<std::vector<double>> result;
    for (std::size_t i = 0; i < n; ++i) {
        if (kept[i]) {
            result.push_back(positions[i]);
        }
    }
    return result;
}

}  // namespace orvalt
