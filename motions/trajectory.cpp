/*
 * Answers queries on a sampled trajectory kept as parallel lists, where one index gives the time,
 * position, velocity and acceleration of a sample. It yields the end states, interpolated states,
 * per-joint extremes, the sample nearest to a position and a printable table. As the lists can
 * fall out of step, the methods check the lengths they depend on when they are called and throw an
 * OrvaltError on a mismatch. Lookups by time also need ascending time stamps, because they use a
 * binary search.
 */
#include <orvalt/motions/trajectory.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

namespace {

using Rows = std::vector<std::vector<double>>;

// Finds each joint's smallest or largest value over the rows. Without rows the start value comes
// back: the largest double for a minimum, the lowest for a maximum.
std::vector<double> row_extremum(const Trajectory& trajectory, const Rows& rows, const char* name, bool minimum) {
    // Starts at the far end of the range so that the first finite value replaces it. It has to be
    // lowest() and not min(), which is the smallest positive double and would beat every negative
    // value.
    const double start = minimum ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    std::vector<double> result = trajectory.get_filled_vector(start);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // A longer row is accepted and its surplus ignored; a shorter one would be read past its
        // end.
        if (row.size() < trajectory.degrees_of_freedom) {
            throw OrvaltError("trajectory", "Row " + std::to_string(i) + " of '" + name + "' has " +
                                                std::to_string(row.size()) + " values, while degrees_of_freedom is '" +
                                                std::to_string(trajectory.degrees_of_freedom) + "'.");
        }
        for (std::size_t j = 0; j < trajectory.degrees_of_freedom; ++j) {
            // An entry that is not a number is skipped, as both comparisons with it are false.
            // Values 0.3, -1.2 and 0.8 give -1.2 as minimum and 0.8 as maximum.
            if (minimum ? row[j] < result[j] : row[j] > result[j]) {
                result[j] = row[j];
            }
        }
    }
    return result;
}

// Demands the exact count from vectors a caller passes in, while stored rows may be longer.
void check_vector_length(const Trajectory& trajectory, const std::vector<double>& values, const char* name) {
    if (values.size() != trajectory.degrees_of_freedom) {
        throw OrvaltError("trajectory", "Mismatch of degrees_of_freedom, trajectory has '" +
                                            std::to_string(trajectory.degrees_of_freedom) + "', while " + name +
                                            " has '" + std::to_string(values.size()) + "'.");
    }
}

void check_row_length(const Rows& rows, std::size_t index, const char* name, std::size_t dofs) {
    if (rows[index].size() < dofs) {
        throw OrvaltError("trajectory", "Row " + std::to_string(index) + " of '" + name + "' has " +
                                            std::to_string(rows[index].size()) +
                                            " values, while degrees_of_freedom is '" + std::to_string(dofs) + "'.");
    }
}

// Writes into the caller's vector in place, so a sized output costs no allocation.
void interpolate(const Rows& rows, std::size_t k, double s, std::size_t dofs, std::vector<double>& output,
                 const char* name) {
    // Needs k to be at least 1 and a valid row index, which the callers ensure by clamping.
    check_row_length(rows, k - 1, name, dofs);
    check_row_length(rows, k, name, dofs);
    // Grows a short output but does not shrink a long one, whose entries past dofs keep their old
    // values.
    if (output.size() < dofs) {
        output.resize(dofs);
    }
    const auto& before = rows[k - 1];
    const auto& after = rows[k];
    // Never outside the two samples, not by rounding: two samples on a joint's limit interpolate
    // onto it, not past it.
    for (std::size_t j = 0; j < dofs; ++j) {
        // Weighted mean of the two samples: 1.0 and 3.0 with s = 0.25 give 0.75 + 0.75 = 1.5.
        const double value = before[j] * (1.0 - s) + after[j] * s;
        output[j] = std::clamp(value, std::min(before[j], after[j]), std::max(before[j], after[j]));
    }
}

}  // namespace

void Trajectory::check_lists() const {
    const std::size_t n = times.size();
    if (positions.size() != n || velocities.size() != n || accelerations.size() != n) {
        throw OrvaltError("trajectory", "The trajectory has " + std::to_string(n) + " time stamps, but " +
                                            std::to_string(positions.size()) + " position rows, " +
                                            std::to_string(velocities.size()) + " velocity rows and " +
                                            std::to_string(accelerations.size()) + " acceleration rows.");
    }
}

// Compares the lists first, so once this passes all four have a first and a last element.
void Trajectory::check_not_empty() const {
    check_lists();
    if (times.empty()) {
        throw OrvaltError("trajectory", "The trajectory has no samples.");
    }
}

State Trajectory::front() const {
    check_not_empty();
    return State {times.front(), positions.front(), velocities.front(), accelerations.front()};
}

State Trajectory::back() const {
    check_not_empty();
    return State {times.back(), positions.back(), velocities.back(), accelerations.back()};
}

void Trajectory::at_time(double time, std::vector<double>& position) const {
    // A time that is not a number would slip past both end tests below, as each comparison with it
    // is false.
    if (std::isnan(time)) {
        throw OrvaltError("trajectory", "The time 'nan' is not a number.");
    }
    // Only positions are read here, so velocity or acceleration lists of another length do not
    // matter. Whenever this condition holds, check_not_empty throws.
    if (times.empty() || positions.size() != times.size()) {
        check_not_empty();
    }
    // Times outside the trajectory hold the end sample instead of extrapolating. The whole row is
    // copied, so the output takes on its length.
    if (time <= times.front()) {
        position = positions.front();
        return;
    }
    if (time >= times.back()) {
        position = positions.back();
        return;
    }
    // Clamped so that a non-number among the time stamps cannot move the interval off the lists.
    const auto upper = std::upper_bound(times.begin(), times.end(), time);
    const std::size_t k = std::clamp<std::size_t>(upper - times.begin(), 1, times.size() - 1);
    // The first stamp after time closes the interval, so the divisor is positive even among
    // repeated stamps. For stamps 0, 0.5 and 1.0 and time 0.6, k is 2 and s is 0.1 / 0.5 = 0.2; at
    // exactly 0.5, s is 0 and the sample itself comes out.
    const double s = (time - times[k - 1]) / (times[k] - times[k - 1]);
    interpolate(positions, k, s, degrees_of_freedom, position, "positions");
}

void Trajectory::at_time(double time, std::vector<double>& position, std::vector<double>& velocity,
                         std::vector<double>& acceleration) const {
    if (std::isnan(time)) {
        throw OrvaltError("trajectory", "The time 'nan' is not a number.");
    }
    // Checks all lists, unlike the overload above, as a row of each is read.
    check_not_empty();
    if (time <= times.front()) {
        position = positions.front();
        velocity = velocities.front();
        acceleration = accelerations.front();
        return;
    }
    if (time >= times.back()) {
        position = positions.back();
        velocity = velocities.back();
        acceleration = accelerations.back();
        return;
    }
    const auto upper = std::upper_bound(times.begin(), times.end(), time);
    const std::size_t k = std::clamp<std::size_t>(upper - times.begin(), 1, times.size() - 1);
    const double s = (time - times[k - 1]) / (times[k] - times[k - 1]);
    // One k and s serve all three lists. Velocity is interpolated between its own samples, not
    // derived from the positions. A short velocity row throws after position has already been
    // written.
    interpolate(positions, k, s, degrees_of_freedom, position, "positions");
    interpolate(velocities, k, s, degrees_of_freedom, velocity, "velocities");
    interpolate(accelerations, k, s, degrees_of_freedom, acceleration, "accelerations");
}

// Returns the count unchanged if it is allowed, so a call can stand right where the count is used;
// what opens the error text.
std::size_t Trajectory::checked_degrees_of_freedom(std::size_t dofs, const std::string& what) {
    // Every row and filled vector is sized by it: a count no robot has would only exhaust memory.
    if (dofs > max_degrees_of_freedom) {
        throw OrvaltError("trajectory", what + " has " + std::to_string(dofs) + " degrees of freedom, more than the " +
                                            std::to_string(max_degrees_of_freedom) + " supported.");
    }
    return dofs;
}

std::vector<double> Trajectory::get_filled_vector(double value) const {
    // The field is public, so it is checked where it sizes a vector, not only where it was set.
    return std::vector<double>(checked_degrees_of_freedom(degrees_of_freedom), value);
}

// Scans the samples only, which also covers the times between them, since interpolate does not
// leave the range of its two samples.
std::vector<double> Trajectory::get_min_position() const { return row_extremum(*this, positions, "positions", true); }

std::vector<double> Trajectory::get_max_position() const { return row_extremum(*this, positions, "positions", false); }

std::vector<double> Trajectory::get_min_velocity() const { return row_extremum(*this, velocities, "velocities", true); }

std::vector<double> Trajectory::get_max_velocity() const {
    return row_extremum(*this, velocities, "velocities", false);
}

std::vector<double> Trajectory::get_min_acceleration() const {
    return row_extremum(*this, accelerations, "accelerations", true);
}

std::vector<double> Trajectory::get_max_acceleration() const {
    return row_extremum(*this, accelerations, "accelerations", false);
}

std::size_t Trajectory::get_step_closest_to(const std::vector<double>& position) const {
    check_vector_length(*this, position, "position");
    // Answers 0 for an empty trajectory too, so the result is no proof that such a row exists.
    if (times.size() < 2) {
        return 0;
    }
    check_lists();
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto& row = positions[i];
        if (row.size() < position.size()) {
            throw OrvaltError("trajectory", "Row " + std::to_string(i) + " of 'positions' has " +
                                                std::to_string(row.size()) + " values, while the position has '" +
                                                std::to_string(position.size()) + "'.");
        }
        double distance = 0.0;
        for (std::size_t j = 0; j < position.size(); ++j) {
            const double d = row[j] - position[j];
            // The squared distance ranks the rows like the distance itself, so no root is taken.
            distance += d * d;
        }
        // A tie keeps the earlier step: for position 1.0, rows 0.5 and 1.5 both give 0.25 and the
        // first one stays.
        if (i == 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// Replaces the first position alone; the time stamp, velocity and acceleration of that sample stay
// as they are.
void Trajectory::update_first_position(const std::vector<double>& joint_position) {
    if (positions.empty()) {
        throw OrvaltError("trajectory", "The trajectory has no samples.");
    }
    // Refused here, as a shorter first row would make every later read or write of the trajectory fail.
    check_vector_length(*this, joint_position, "joint_position");
    positions.front() = joint_position;
}

std::string Trajectory::as_table() const {
    check_lists();
    std::ostringstream out;
    out << "Step  | Time [s] | Joint Positions [rad]\n";
    out << "      |          | ";
    // Joints are numbered from 1 in the heading, while the rows below index them from 0.
    for (std::size_t j = 1; j <= degrees_of_freedom; ++j) {
        if (j > 1) {
            out << " | ";
        }
        out << std::setw(8) << j;
    }
    out << '\n';
    const std::string rule(84, '-');
    out << rule << '\n';
    for (std::size_t i = 0; i < times.size(); ++i) {
        check_row_length(positions, i, "positions", degrees_of_freedom);
        // The width applies to the next output only, so it is set again for each column.
        out << std::setw(5) << i << " | " << std::setw(8) << times[i] << " | ";
        for (std::size_t j = 0; j < degrees_of_freedom; ++j) {
            if (j > 0) {
                out << " | ";
            }
            // Left at 4 on purpose: every later time and the duration are written with it too.
            out.precision(4);
            // Four significant digits, not four decimals: 1.23456 prints as 1.235 and 123.456 as
            // 123.5.
            out << std::setw(8) << positions[i][j];
        }
        out << '\n';
    }
    out << rule << '\n';
    out << "Duration: " << duration << " [s]";
    if (!motion.empty()) {
        out << "  |  for Motion: " << motion;
    }
    if (!id.empty()) {
        out << "  |  with ID: " << id;
    }
    out << '\n';
    return out.str();
}

}  // namespace orvalt
