#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/frame.hpp>

namespace orvalt {

//! One piece of a Cartesian path, parameterised by the arc length of the tool's translation.
//! Segments are always created with std::make_shared of their concrete class and owned by shared
//! pointers, which destroy the concrete type; there is deliberately no virtual destructor.
class PathSegment {
public:
    //! Arc length of the translation, metres.
    double length {0.0};

    //! How far `length` has moved since the segment was built or read. Segments are shared, and an
    //! edited segment (a new segment assigned over it) changes the length of every path that holds
    //! it by this much.
    double length_change() const { return length - built_length_; }

    //! The pose at arc length s, clamped to the segment.
    virtual Frame position(double s) const = 0;
    virtual void to_json(nlohmann::json& j) const = 0;
    virtual void from_json(const nlohmann::json& j) = 0;

protected:
    //! `length` as the segment was built or read; paths accumulate their lengths from this.
    double built_length_ {0.0};

    PathSegment() = default;
    PathSegment(const PathSegment&) = default;
    //! Assigning a segment over another is an edit of it: the built length stays, so that the paths
    //! holding it follow the new length.
    PathSegment& operator=(const PathSegment& other) {
        length = other.length;
        return *this;
    }
    ~PathSegment() = default;
};

//! A straight segment; the rotation is interpolated spherically between the end poses.
class LinearPath final : public PathSegment {
public:
    Frame start {Frame::Identity()};
    Frame goal {Frame::Identity()};

    //! An empty segment to be filled by from_json.
    LinearPath() = default;
    LinearPath(const Frame& start, const Frame& goal);

    Frame position(double s) const override;
    void to_json(nlohmann::json& j) const override;
    void from_json(const nlohmann::json& j) override;
};

//! An arc swept from the start pose about the axis `normal` through `center`, by -theta in the
//! right-hand sense: a positive theta turns clockwise seen with `normal` pointing at the viewer (with
//! normal (0, 0, 1) and theta pi/2, from (1, 0, 0) about the origin to (0, -1, 0)), a negative one
//! counter-clockwise. With keep_tool_to_surface_orientation the tool turns by the same rotation.
class CircularPath final : public PathSegment {
public:
    double radius {0.0};
    Frame start {Frame::Identity()};
    //! Swept angle, radians.
    double theta {0.0};
    std::array<double, 3> center {0.0, 0.0, 0.0};
    //! Unit axis of the sweep.
    std::array<double, 3> normal {1.0, 0.0, 0.0};
    //! Whether the tool turns with the arc instead of keeping the start rotation.
    bool keep_tool_to_surface_orientation {false};

    //! An empty segment to be filled by from_json.
    CircularPath() = default;
    //! The normal is normalised, and a negative theta sweeps the other way round: the arc is stored
    //! with the angle's magnitude and the opposite normal, so that its length is never negative.
    //! Throws OrvaltError (topic "path") for a zero or non-finite normal and a non-finite theta.
    CircularPath(const Frame& start, double theta, const std::array<double, 3>& center,
                 const std::array<double, 3>& normal, bool keep_tool_to_surface_orientation);
    //! The arc of at most half a turn from start towards goal's translation; goal's rotation is unused.
    //! Throws OrvaltError (topic "path") when start, center and goal lie on one line with the goal on
    //! the far side, where the plane of the arc is undefined.
    CircularPath(const Frame& start, const Frame& goal, const std::array<double, 3>& center,
                 bool keep_tool_to_surface_orientation);

    Frame position(double s) const override;
    void to_json(nlohmann::json& j) const override;
    void from_json(const nlohmann::json& j) override;
};

//! Unit normal of the plane through the three translations; zero when they lie on one line.
Eigen::Vector3d plane_normal(const Frame& a, const Frame& b, const Frame& c);

//! For a unit axis, the rotation by -angle about it; the axis is used as given.
Eigen::Matrix3d rotation_matrix(const Eigen::Vector3d& axis, double angle);

//! A chain of segments in travel order, parameterised by the total arc length.
class Path {
public:
    //! Shared, never copied: copies of a path hold the same segment objects.
    std::vector<std::shared_ptr<const PathSegment>> segments;
    //! Total arc length as built, joined or read; `current_length` adds the edits of the segments since.
    double length {0.0};

    //! The most steps `sample_positions` takes; a finer sampling is refused.
    static constexpr std::uint64_t max_sample_steps {10'000'000};

    Path() = default;
    Path(std::shared_ptr<LinearPath> segment);    // NOLINT: a segment is a path of one segment
    Path(std::shared_ptr<CircularPath> segment);  // NOLINT

    //! Legs between the waypoints with each corner blended by an arc; the radius defaults to a
    //! fifth of the shortest leg. Throws OrvaltError (topic "path") for a negative or non-finite
    //! radius and for waypoints that are not finite.
    static Path from_waypoints(const std::vector<Frame>& waypoints, std::optional<double> blend_radius,
                               bool keep_tool_to_surface_orientation);

    //! The segment holding s and the arc length within it; a junction belongs to the earlier
    //! segment, and s beyond the end (or NaN) to the end of the last one.
    std::pair<std::size_t, double> get_segment_index(double s) const;
    //! `length` plus the change of every segment's length since it was built: the length that the
    //! segments now add up to, for a path whose segments were edited after it was made.
    double current_length() const;
    Frame position(double s) const;

    //! The n + 1 poses at the arc lengths i * length / n from start to end, where n is
    //! sample_steps of the current length: evenly spaced at least velocity * delta_time apart, and
    //! less than velocity * delta_time * (n + 1) / n. Throws OrvaltError (topic "path") for a
    //! velocity or time step that is not positive and finite, a length that is negative or not
    //! finite, and more than max_sample_steps steps.
    std::vector<Frame> sample_positions(double velocity, double delta_time) const;
    //! The whole steps of velocity * delta_time in the length, floor(length / velocity / delta_time),
    //! where a quotient within rounding of a whole number counts as that number (0.3 m at 0.25 m/s
    //! every 0.025 s is 48 steps, though the quotient in floating point is 47.99999999999999). Not
    //! finite where the quotient is not.
    static double sample_steps(double length, double velocity, double delta_time);

    Path& operator+=(const Path& other);
    Path operator+(const Path& other) const;
    //! Compares the lengths and the segment counts only.
    bool operator!=(const Path& other) const;

    void to_json(nlohmann::json& j) const;
    //! Replaces the path with the one read; on an error the path is left as it was.
    void from_json(const nlohmann::json& j);
};

}  // namespace orvalt
