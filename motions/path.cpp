#include <orvalt/motions/path.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

#include "topics.hpp"

namespace orvalt {

namespace {

std::string path_number_text(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

void path_check_positive(double value, const char* name) {
    if (!(std::isfinite(value) && value > 0)) {
        throw OrvaltError(path_topic, "The " + std::string(name) + " '" + path_number_text(value) +
                                          "' for sampling a path is not a positive, finite number.");
    }
}

template <class Segment>
const std::shared_ptr<Segment>& path_checked_segment(const std::shared_ptr<Segment>& segment) {
    if (!segment) {
        throw OrvaltError(path_topic, "A path cannot be made of an empty segment pointer.");
    }
    return segment;
}

}  // namespace

// A segment edited before the path was made counts through its length change, as in every other path.
Path::Path(std::shared_ptr<LinearPath> segment)
    : length(path_checked_segment(segment)->length - segment->length_change()) {
    segments.push_back(std::move(segment));
}

Path::Path(std::shared_ptr<CircularPath> segment)
    : length(path_checked_segment(segment)->length - segment->length_change()) {
    segments.push_back(std::move(segment));
}

std::pair<std::size_t, double> Path::get_segment_index(double s) const {
    if (segments.empty()) {
        throw OrvaltError(path_topic, "The path has no segments, so it has no position at any arc length.");
    }
    double a = 0.0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const double b = a + segments[i]->length;
        if (s <= b) {
            return {i, s - a};
        }
        a = b;
    }
    return {segments.size() - 1, segments.back()->length};
}

double Path::current_length() const {
    double total = length;
    for (const auto& segment : segments) {
        // Only real changes are added, so that an unedited path keeps its stored length bit for bit.
        const double change = segment->length_change();
        if (change != 0.0) {
            total += change;
        }
    }
    return total;
}

Frame Path::position(double s) const {
    const auto [index, local] = get_segment_index(s);
    return segments[index]->position(local);
}

double Path::sample_steps(double length, double velocity, double delta_time) {
    // A length of exactly 48 periods may come out a few units in the last place below 48, which
    // truncated would be 47 steps, each a whole period's worth of 1/47 too long.
    return std::floor(utils::whole_within_rounding(length / velocity / delta_time));
}

std::vector<Frame> Path::sample_positions(double velocity, double delta_time) const {
    if (segments.empty()) {
        return {};
    }
    path_check_positive(velocity, "velocity");
    path_check_positive(delta_time, "delta_time");
    const double length = current_length();
    if (!(std::isfinite(length) && length >= 0)) {
        throw OrvaltError(path_topic,
                          "The path length '" + path_number_text(length) + "' is not a finite, non-negative number.");
    }
    const double steps = sample_steps(length, velocity, delta_time);
    if (!(steps <= static_cast<double>(max_sample_steps))) {
        throw OrvaltError(path_topic, "Sampling the path of length '" + path_number_text(length) + "' m at '" +
                                          path_number_text(velocity) + "' m/s every '" + path_number_text(delta_time) +
                                          "' s takes " + path_number_text(steps) + " steps, more than the limit of " +
                                          std::to_string(max_sample_steps) + ".");
    }
    const auto n = static_cast<std::uint64_t>(steps);
    const double step = length / static_cast<double>(n);
    std::vector<Frame> poses;
    poses.reserve(n + 1);
    for (std::uint64_t i = 0; i <= n; ++i) {
        // With n = 0 the step is infinite (or 0/0), h is NaN and maps to the end of the path.
        double h = static_cast<double>(i) * step;
        if (h < 0) {
            h = 0;
        }
        poses.push_back(position(std::isnan(h) ? h : std::min(length, h)));
    }
    return poses;
}

Path& Path::operator+=(const Path& other) {
    length += other.length;
    // Copied first, so that a path appended to itself doubles once.
    const auto appended = other.segments;
    segments.insert(segments.end(), appended.begin(), appended.end());
    return *this;
}

Path Path::operator+(const Path& other) const {
    Path result = *this;
    result += other;
    return result;
}

bool Path::operator!=(const Path& other) const {
    return current_length() != other.current_length() || segments.size() != other.segments.size();
}

}  // namespace orvalt
