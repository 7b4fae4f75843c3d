/*
 * Checks the paths that Path::from_waypoints builds: straight legs between waypoints, with corners
 * replaced by arcs where the direction changes. The tests inspect the segment list through two
 * casting helpers and compare radii, centres and junctions with values worked out from simple
 * right-angled corners. A generated zig-zag then covers general geometry by looking for jumps in
 * position, rotation and direction at the junctions. The last argument selects how the tool turns
 * along the arcs, and an absent blend radius leaves the choice of radius to the function.
 */
#include <orvalt/motions/path.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using orvalt::test::at;
using orvalt::test::distance;
using orvalt::test::near;
using orvalt::test::orvalt_message;
using orvalt::test::turned;

namespace {

// The returned reference points into a segment owned by the path, so the path has to outlive it.
// An index past the end throws from at().
const LinearPath& linear(const Path& path, std::size_t i) {
    const auto* segment = dynamic_cast<const LinearPath*>(path.segments.at(i).get());
    EXPECT_NE(segment, nullptr) << "segment " << i << " is not linear";
    return *segment;
}

const CircularPath& circular(const Path& path, std::size_t i) {
    const auto* segment = dynamic_cast<const CircularPath*>(path.segments.at(i).get());
    EXPECT_NE(segment, nullptr) << "segment " << i << " is not circular";
    return *segment;
}

// A zig-zag through space with turned tool rotations and legs of different lengths.
std::vector<Frame> zig_zag(std::size_t count) {
    // The fixed seed makes a failure repeatable with the same build. The first coordinate grows by
    // 0.1 per waypoint, so neighbouring waypoints cannot coincide and the legs are at least 0.1
    // long.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-0.3, 0.3);
    std::vector<Frame> waypoints;
    for (std::size_t i = 0; i < count; ++i) {
        waypoints.push_back(Frame::from_euler(0.1 * static_cast<double>(i), value(random), 0.5 + value(random),
                                              value(random), value(random), value(random)));
    }
    return waypoints;
}

// Gives the direction of the chord between two arc lengths, which approaches the true tangent as
// they move together. The two positions must differ for it to have a direction.
Eigen::Vector3d tangent(const Path& path, double from, double to) {
    return (path.position(to).translation() - path.position(from).translation()).normalized();
}

TEST(BlendedPath, FewWaypoints) {
    // With fewer than two waypoints there is no leg to build, so the result is an empty path of
    // length zero rather than an error.
    EXPECT_TRUE(Path::from_waypoints({}, std::nullopt, false).segments.empty());
    const Path one = Path::from_waypoints({at(1, 2, 3)}, 0.1, true);
    EXPECT_TRUE(one.segments.empty());
    EXPECT_EQ(one.length, 0.0);
    for (const std::optional<double> radius : {std::optional<double> {}, std::optional<double> {5.0}}) {
        const Path two = Path::from_waypoints({at(0, 0, 0), turned(0, 3, 4, 1.0)}, radius, true);
        ASSERT_EQ(two.segments.size(), 1u);
        // There is no corner to round, so even a radius of 5 changes nothing. The length is the
        // 3-4-5 distance; the turned goal adds nothing to it.
        EXPECT_TRUE(linear(two, 0).goal == turned(0, 3, 4, 1.0));
        EXPECT_EQ(two.length, 5.0);
    }
}

TEST(BlendedPath, StraightCornersMakeNoArc) {
    const Path collinear = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(2, 0, 0)}, std::nullopt, false);
    // The middle waypoint still splits the line into two segments although no arc is placed there.
    ASSERT_EQ(collinear.segments.size(), 2u);
    EXPECT_TRUE(linear(collinear, 0).goal == at(1, 0, 0));
    EXPECT_TRUE(linear(collinear, 1).start == at(1, 0, 0));
    EXPECT_EQ(collinear.length, 2.0);

    const Path reversal = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(0, 0, 0)}, 0.1, false);
    ASSERT_EQ(reversal.segments.size(), 2u);
    // Going straight back is a turn of 180 degrees, for which no tangent arc of finite size fits.
    // The path must therefore run right up to the waypoint before returning.
    EXPECT_LT(distance(reversal.position(1.0), {1, 0, 0}), 1e-15);
    EXPECT_EQ(reversal.length, 2.0);
}

TEST(BlendedPath, RightAngleCorner) {
    const Path path = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(1, 1, 0)}, std::nullopt, false);
    ASSERT_EQ(path.segments.size(), 3u);
    // A tangent arc touches each leg at radius * tan(half the turning angle) from the corner. For
    // 90 degrees that factor is 1, so a radius of 0.2 cuts 0.2 off each leg and puts the centre at
    // (0.8, 0.2).
    EXPECT_LT(linear(path, 0).goal.translational_distance(at(0.8, 0, 0)), 1e-15);
    const CircularPath& arc = circular(path, 1);
    EXPECT_NEAR(arc.radius, 0.2, 1e-15);
    EXPECT_NEAR(arc.theta, M_PI / 2, 1e-15);
    EXPECT_NEAR(arc.center[0], 0.8, 1e-15);
    EXPECT_NEAR(arc.center[1], 0.2, 1e-15);
    EXPECT_LT(linear(path, 2).start.translational_distance(at(1, 0.2, 0)), 1e-15);
    EXPECT_LT(distance(arc.position(arc.length), {1, 0.2, 0}), 1e-15);
    // Each leg keeps 0.8 of its length, and the quarter arc adds 0.2 * pi / 2 = 0.1 * pi.
    EXPECT_NEAR(path.length, 0.8 + 0.1 * M_PI + 0.8, 1e-15);

    // Tangent where the legs meet the arc.
    for (double s : {0.8, 0.8 + 0.1 * M_PI}) {
        // The dot product of the chords just before and just after a junction is the cosine of the
        // angle between them. On a circle of radius 0.2, a chord of 1e-6 deviates from the tangent
        // by only about 2.5e-6 radians, so 1e-9 leaves room for curvature but not for a kink.
        EXPECT_GT(tangent(path, s - 1e-6, s).dot(tangent(path, s, s + 1e-6)), 1 - 1e-9) << s;
    }
}

TEST(BlendedPath, BlendRadiusCappedByHalfALeg) {
    const Path path = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(1, 1, 0)}, 10.0, false);
    ASSERT_EQ(path.segments.size(), 3u);
    const CircularPath& arc = circular(path, 1);
    // A radius of 10 would need to cut 10 off legs that are only 1 long. The cut stops at half a
    // leg, which leaves the other half for a corner at its far end.
    EXPECT_LT(arc.start.translational_distance(at(0.5, 0, 0)), 1e-15);
    EXPECT_LT(distance(arc.position(arc.length), {1, 0.5, 0}), 1e-12);
    const Eigen::Vector3d center {arc.center[0], arc.center[1], arc.center[2]};
    // The centre keeps the distance from the corner that belongs to the requested radius: 10 / cos
    // 45°, about 14.14. An arc tangent at the capped points would have a radius of exactly 0.5, so
    // the larger radius means that a capped arc meets the legs at an angle.
    EXPECT_NEAR((center - Eigen::Vector3d(1, 0, 0)).norm(), 10 / std::cos(M_PI / 4), 1e-12);
    EXPECT_GT(arc.radius, 0.5);
}

TEST(BlendedPath, ZeroBlendRadiusGivesEmptyArcs) {
    const std::vector<std::vector<Frame>> inputs = {
        {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(2, 1, 0)},
        {at(0, 0, 0), at(1, 0, 0), at(1, 0, 0), at(1, 1, 0), at(2, 1, 0)},  // coincident: r = 0
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        // The first input asks for radius zero outright; the second gives no radius, and its
        // repeated waypoint brings the default down to zero.
        const Path path = Path::from_waypoints(inputs[k], k == 0 ? std::optional<double> {0.0} : std::nullopt, false);
        EXPECT_DOUBLE_EQ(path.length, 3.0) << k;
        for (std::size_t i = 0; i < path.segments.size(); ++i) {
            // An arc may be present at such a corner, but it must add no length, which keeps the
            // total at the sum of the three unit legs.
            if (dynamic_cast<const CircularPath*>(path.segments[i].get()) != nullptr) {
                EXPECT_EQ(path.segments[i]->length, 0.0) << k << ", " << i;
            }
        }
        for (double s : {1.0, 2.0}) {
            // The corners lie at 1 and 2, where the empty segments sit. Interpolating by a
            // fraction of a zero length would produce NaN there.
            EXPECT_TRUE(std::isfinite(path.position(s).translation().x())) << k;
        }
    }
}

// Along a blended path the translation, its direction and (both ways of turning the tool) the
// rotation change smoothly: no step between neighbouring samples anywhere.
TEST(BlendedPath, PosesAndTangentsContinuous) {
    const auto waypoints = zig_zag(20);
    for (bool keep : {false, true}) {
        const Path path = Path::from_waypoints(waypoints, std::nullopt, keep);
        double s = 0;
        for (std::size_t i = 0; i + 1 < path.segments.size(); ++i) {
            // The running sum places s on the junction after segment i, in the arc length of the
            // whole path.
            s += path.segments[i]->length;
            // Both sides are asked directly, because at a junction the path itself answers from
            // the earlier segment and would hide a gap.
            const Frame end = path.segments[i]->position(path.segments[i]->length);
            const Frame next = path.segments[i + 1]->position(0.0);
            EXPECT_LT(end.translational_distance(next), 1e-12) << keep << ", junction " << i;
            EXPECT_LT(end.angular_distance(next), 1e-9) << keep << ", junction " << i;
            // The probes reach 1e-7 to either side, short enough to stay within the neighbouring
            // segments and to see little of an arc's curvature.
            EXPECT_GT(tangent(path, s - 1e-7, s).dot(tangent(path, s, s + 1e-7)), 1 - 1e-6) << keep << ", " << i;
        }
        EXPECT_TRUE(near(path.position(0.0), waypoints.front(), 1e-12));
        EXPECT_TRUE(near(path.position(path.length), waypoints.back(), 1e-12));
    }
}

// The tool turns with the arcs: with equal waypoint rotations, a tangent arc turns it by the
// corner's angle, and the following leg carries on from there.
TEST(BlendedPath, ToolTurnsWithTheArcs) {
    const Path path = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(0, 1, 0)}, 0.1, true);
    // The order is leg, arc, leg, arc, leg, so the arcs have the odd indices. Both corners turn
    // left by 90 degrees about z, and the turns add up: 90 degrees after the first arc, 180 after
    // the second.
    ASSERT_EQ(path.segments.size(), 5u);
    const Frame after_first = path.segments[1]->position(path.segments[1]->length);
    EXPECT_LT(after_first.angular_distance(Frame::Rz(M_PI / 2)), 1e-12);
    EXPECT_LT(linear(path, 2).start.angular_distance(Frame::Rz(M_PI / 2)), 1e-12);
    const Frame after_second = path.segments[3]->position(path.segments[3]->length);
    EXPECT_LT(after_second.angular_distance(Frame::Rz(M_PI)), 1e-12);
    // The last leg starts turned and ends at the last waypoint's rotation.
    EXPECT_LT(linear(path, 4).start.angular_distance(Frame::Rz(M_PI)), 1e-12);
    // Only this goal has the waypoint's own rotation, so the last leg has to take back the 180
    // degrees gathered on the way.
    EXPECT_TRUE(linear(path, 4).goal == at(0, 1, 0));

    // A straight corner after an arc also starts from the turned rotation.
    const Path straight = Path::from_waypoints({at(0, 0, 0), at(1, 0, 0), at(1, 1, 0), at(1, 2, 0)}, 0.1, true);
    // Only the first corner bends, giving leg, arc, leg, leg. The third segment starts with the
    // arc's 90 degrees and, since no arc follows, ends exactly on the waypoint with its given
    // rotation.
    ASSERT_EQ(straight.segments.size(), 4u);
    EXPECT_LT(linear(straight, 2).start.angular_distance(Frame::Rz(M_PI / 2)), 1e-12);
    EXPECT_TRUE(linear(straight, 2).goal == at(1, 1, 0));
}

TEST(BlendedPath, RefusesBadInput) {
    const std::vector<Frame> corner = {at(0, 0, 0), at(1, 0, 0), at(1, 1, 0)};
    // The waypoints are valid here, so the radius alone causes the error. NaN needs a check of its
    // own kind, since a plain test for less than zero would let it through.
    EXPECT_EQ(orvalt_message([&] { Path::from_waypoints(corner, -0.1, false); }),
              "path: The blend radius '-0.10000000000000001' is not a finite, non-negative number.");
    EXPECT_EQ(orvalt_message([&] { Path::from_waypoints(corner, std::nan(""), false); }),
              "path: The blend radius 'nan' is not a finite, non-negative number.");
    EXPECT_EQ(orvalt_message([&] { Path::from_waypoints(corner, std::numeric_limits<double>::infinity(), false); }),
              "path: The blend radius 'inf' is not a finite, non-negative number.");
    auto bad = corner;
    // One bad coordinate is enough to refuse the whole input, and the message gives the waypoint's
    // zero-based index.
    bad[2] = at(1, std::nan(""), 0);
    EXPECT_EQ(orvalt_message([&] { Path::from_waypoints(bad, 0.1, false); }),
              "path: The waypoint at index 2 holds a value that is not finite.");
}

}  // namespace
