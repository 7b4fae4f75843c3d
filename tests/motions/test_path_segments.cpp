/*
 * Checks linear and circular segments, the geometry helpers for arcs and the length bookkeeping of
 * a path. Segments are built from frames, sampled by the distance s travelled along them, and
 * compared with poses worked out by hand. A distance outside 0 to length gives the nearer end, and
 * an arc rotates about its normal by minus the angle, which sets the signs expected below. The
 * last test edits a segment that two paths share, to tell the length stored at construction from
 * the one computed on demand.
 */
#include <orvalt/motions/path.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using orvalt::test::at;
using orvalt::test::distance;
using orvalt::test::near;
using orvalt::test::orvalt_message;
using orvalt::test::turned;

namespace {

using orvalt::test::nan;

TEST(LinearPath, LengthAndClampedPositions) {
    const Frame start = turned(0, 0, 0, 0);
    const Frame goal = turned(3, 4, 0, M_PI / 2);
    const LinearPath segment {start, goal};
    EXPECT_DOUBLE_EQ(segment.length, 5.0);

    struct Case {
        double s;
        Frame expected;
    };
    // The translation (3, 4, 0) alone gives the length 5; the turn adds nothing. Half way, at s =
    // 2.5, both parts are halved: (1.5, 2, 0) and a turn of pi/4.
    const Case cases[] = {
        {0.0, start}, {-1.0, start}, {5.0, goal}, {10.0, goal}, {2.5, turned(1.5, 2, 0, M_PI / 4)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(near(segment.position(c.s), c.expected)) << "s = " << c.s;
    }
}

// The poses share a position and differ by a turn of 1 rad, which adds no length. There is no
// distance to spread the turn over, and s / length would be 0/0 at s = 0, so the pose jumps from
// start to goal as soon as s is positive.
TEST(LinearPath, ZeroLengthSegmentGivesItsStartAtZeroAndItsGoalBeyond) {
    const LinearPath segment {turned(1, 1, 1, 0), turned(1, 1, 1, 1.0)};
    EXPECT_EQ(segment.length, 0.0);
    EXPECT_TRUE(segment.position(0.0) == segment.start);
    EXPECT_TRUE(near(segment.position(0.1), segment.goal));
}

TEST(CircularPath, QuarterArcThroughItsThreePoints) {
    const double r = 0.5;
    const CircularPath arc {at(r, 0, 0), at(0, r, 0), {0, 0, 0}, false};
    EXPECT_DOUBLE_EQ(arc.radius, r);
    EXPECT_DOUBLE_EQ(arc.theta, M_PI / 2);
    EXPECT_DOUBLE_EQ(arc.length, r * M_PI / 2);
    // Going from +x to +y is counterclockwise about +z. As the arc rotates by minus the angle, its
    // normal has to point along -z to sweep that way.
    EXPECT_EQ(arc.normal, (std::array<double, 3> {0, 0, -1}));

    // Every pose lies on the circle, sweeping from the start towards the goal.
    for (double fraction : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const Frame pose = arc.position(fraction * arc.length);
        const double angle = fraction * M_PI / 2;
        EXPECT_LT(distance(pose, {r * std::cos(angle), r * std::sin(angle), 0}), 1e-12) << fraction;
    }
    EXPECT_LT(distance(arc.position(2 * arc.length), {0, r, 0}), 1e-12);
    EXPECT_LT(distance(arc.position(-1.0), {r, 0, 0}), 1e-12);
}

TEST(CircularPath, ToolTurnsWithTheArcOnlyWhenAsked) {
    const Frame start = turned(1, 0, 0, 0.3);
    const CircularPath fixed {start, at(0, 1, 0), {0, 0, 0}, false};
    // The goal gives its position but not its rotation: the arc ends turned by 0.3 + pi/2, the
    // start's own turn plus the quarter turn.
    const CircularPath turning {start, at(0, 1, 0), {0, 0, 0}, true};
    for (double s : {0.0, 0.4, fixed.length}) {
        EXPECT_LT(fixed.position(s).angular_distance(start), 1e-12) << s;
    }
    EXPECT_TRUE(near(turning.position(0.0), start));
    // Carried a quarter turn about z together with the point.
    EXPECT_TRUE(near(turning.position(turning.length), turned(0, 1, 0, 0.3 + M_PI / 2)));
    EXPECT_TRUE(near(turning.position(turning.length / 2), turned(std::sqrt(0.5), std::sqrt(0.5), 0, 0.3 + M_PI / 4)));
}

TEST(CircularPath, AngleAndNormalConstructor) {
    const CircularPath arc {at(0, 0, 2), M_PI, {0, 0, 1}, {1, 0, 0}, false};
    EXPECT_DOUBLE_EQ(arc.radius, 1.0);
    // With radius 1 the distance equals the angle, so s = pi/2 below is a quarter turn.
    EXPECT_DOUBLE_EQ(arc.length, M_PI);
    // Half a turn about -x (the rotation goes by -angle about the axis) from (0, 0, 2) ends at (0, 0, 0).
    EXPECT_LT(distance(arc.position(M_PI / 2), {0, 1, 1}), 1e-12);
    EXPECT_LT(distance(arc.position(M_PI), {0, 0, 0}), 1e-12);
}

TEST(CircularPath, DegenerateArcs) {
    const CircularPath closed {at(1, 0, 0), at(1, 0, 0), {0, 0, 0}, true};
    EXPECT_EQ(closed.theta, 0.0);
    EXPECT_EQ(closed.length, 0.0);
    EXPECT_TRUE(near(closed.position(0.0), at(1, 0, 0)));

    // No radius: the start, never 0/0 at s = 0.
    const CircularPath point {turned(2, 2, 2, 0.5), at(2, 2, 2), {2, 2, 2}, true};
    EXPECT_EQ(point.radius, 0.0);
    EXPECT_EQ(point.length, 0.0);
    EXPECT_TRUE(near(point.position(0.0), turned(2, 2, 2, 0.5)));

    // A goal opposite the start leaves the plane of the arc open.
    EXPECT_EQ(orvalt_message([] {
                  CircularPath {at(1, 0, 0), at(-2, 0, 0), {0, 0, 0}, false};
              }),
              "path: The circular path from [1, 0, 0] to [-2, 0, 0] about the center [0, 0, 0] has no plane, as "
              "the three points lie on one line.");
    // The goal further along the start's own ray is a closed arc, not an error.
    EXPECT_EQ(CircularPath(at(1, 0, 0), at(3, 0, 0), {0, 0, 0}, false).theta, 0.0);
}

TEST(PathGeometry, PlaneNormalAndRotationMatrix) {
    EXPECT_TRUE(plane_normal(at(0, 0, 0), at(2, 0, 0), at(0, 3, 0)).isApprox(Eigen::Vector3d(0, 0, 1)));
    // Points on one line span no plane. The result is the exact zero vector, checked with
    // tolerance 0, and not the NaN that dividing by a zero length would give.
    EXPECT_TRUE(plane_normal(at(0, 0, 0), at(1, 1, 1), at(2, 2, 2)).isZero(0.0));
    // The rotation by -angle about a unit axis.
    EXPECT_TRUE(rotation_matrix({0, 0, 1}, M_PI / 2).isApprox(Frame::Rz(-M_PI / 2).linear()));
    EXPECT_TRUE(rotation_matrix({1, 0, 0}, 0.7).isApprox(Frame::Rx(-0.7).linear()));
}

TEST(CircularPath, NormalIsUsedAsAUnitAxisAndANegativeAngleSweepsBack) {
    // A normal of length 2 used as given swept the arc off its circle, up to 2.5 from the centre.
    const CircularPath long_normal {at(1, 0, 0), M_PI / 2, {0, 0, 0}, {0, 0, 2}, false};
    const CircularPath unit_normal {at(1, 0, 0), M_PI / 2, {0, 0, 0}, {0, 0, 1}, false};
    EXPECT_EQ(long_normal.normal, (std::array<double, 3> {0, 0, 1}));
    for (double s = 0.0; s <= unit_normal.length; s += 0.1) {
        const Frame pose = long_normal.position(s);
        EXPECT_NEAR(pose.translation().norm(), 1.0, 1e-12) << "s = " << s;
        EXPECT_TRUE(near(pose, unit_normal.position(s))) << "s = " << s;
    }

    // The same quarter turn the other way round: from (1, 0, 0) to (0, 1, 0), not to (0, -1, 0).
    const CircularPath back {at(1, 0, 0), -M_PI / 2, {0, 0, 0}, {0, 0, 1}, true};
    // A negative angle is stored as a positive one with the normal reversed, which keeps the
    // length positive. Minus pi/2 about -z equals plus pi/2 about +z, taking (1, 0, 0) to (0, 1,
    // 0).
    EXPECT_DOUBLE_EQ(back.theta, M_PI / 2);
    EXPECT_DOUBLE_EQ(back.length, M_PI / 2);
    EXPECT_EQ(back.normal, (std::array<double, 3> {0, 0, -1}));
    EXPECT_LT(distance(back.position(back.length), {0, 1, 0}), 1e-12);
    EXPECT_LT(distance(unit_normal.position(unit_normal.length), {0, -1, 0}), 1e-12);
}

TEST(CircularPath, RefusesAnAxisOrAngleWithoutMeaning) {
    const double infinite = std::numeric_limits<double>::infinity();
    struct Case {
        double theta;
        std::array<double, 3> normal;
        const char* message;
    };
    // Each case spoils either the angle or the normal and keeps the other usable, so the message
    // has to name the right one.
    const Case cases[] = {
        {1.0, {0, 0, 0}, "path: The normal [0, 0, 0] of a circular path is not a finite vector of non-zero length."},
        {1.0,
         {0, nan, 1},
         "path: The normal [0, nan, 1] of a circular path is not a finite vector of non-zero length."},
        {1.0,
         {infinite, 0, 0},
         "path: The normal [inf, 0, 0] of a circular path is not a finite vector of non-zero length."},
        {nan, {0, 0, 1}, "path: The angle 'nan' of a circular path is not finite."},
        {-infinite, {0, 0, 1}, "path: The angle '-inf' of a circular path is not finite."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvalt_message([&] { CircularPath(at(1, 0, 0), c.theta, {0, 0, 0}, c.normal, false); }), c.message);
    }
}

TEST(Path, LengthFollowsAnEditedSegment) {
    auto segment = std::make_shared<LinearPath>(at(0, 0, 0), at(1, 0, 0));
    const Path path {segment};
    // Both entries of the doubled path point to the same segment object, so one edit takes its
    // length from 2 to 4.
    const Path twice = path + path;
    *segment = LinearPath(at(0, 0, 0), at(2, 0, 0));
    EXPECT_EQ(path.length, 1.0);  // as built; the edit counts through current_length
    EXPECT_EQ(path.current_length(), 2.0);
    EXPECT_EQ(twice.current_length(), 4.0);
    EXPECT_EQ(Path(segment).current_length(), 2.0);

    // Sampled at the requested speed over the new length, not over the old one at twice the speed.
    const auto poses = path.sample_positions(1.0, 0.1);
    // Length 2 at speed 1.0 in steps of 0.1 makes 20 steps, plus the pose at the start.
    ASSERT_EQ(poses.size(), 21u);
    EXPECT_LT(distance(poses[1], {0.1, 0, 0}), 1e-12);
    EXPECT_LT(distance(poses.back(), {2, 0, 0}), 1e-12);

    nlohmann::json written;
    path.to_json(written);
    EXPECT_EQ(written["length"], 2.0);
    Path read;
    read.from_json(written);
    EXPECT_EQ(read.current_length(), 2.0);
    // Both paths were built with length 1.0, so the difference has to be found in the segments.
    EXPECT_TRUE(path != Path(std::make_shared<LinearPath>(at(0, 0, 0), at(1, 0, 0))));
}

}  // namespace
