/*
 * Checks how a Path made of line and arc segments finds the segment at an arc length, samples
 * poses, joins other paths and compares with them. Two helpers supply most fixtures: one wraps a
 * single line, the other joins line, arc and line into a path whose positions can be worked out by
 * hand. Bad input is provoked inside a lambda, and the resulting error is compared as text of the
 * form "type: message". Positions get small tolerances, while segment counts, shared pointers and
 * the final sampled goal are compared exactly.
 */
#include <orvalt/motions/path.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using orvalt::test::at;
using orvalt::test::distance;
using orvalt::test::near;
using orvalt::test::orvalt_message;

namespace {

using orvalt::test::nan;

const double inf = std::numeric_limits<double>::infinity();

Path line(const Frame& start, const Frame& goal) { return Path {std::make_shared<LinearPath>(start, goal)}; }

// (0,0,0) -> (1,0,0), a quarter arc of radius 1 to (2,1,0), then up to (2,1,2).
Path three_segments() {
    // The arc is given by start, goal and centre. Seen from the centre (1,1,0) it runs from
    // straight below to directly beside it, a quarter turn, and each segment begins where the
    // previous one ends.
    return line(at(0, 0, 0), at(1, 0, 0)) +
           Path {std::make_shared<CircularPath>(at(1, 0, 0), at(2, 1, 0), std::array<double, 3> {1, 1, 0}, false)} +
           line(at(2, 1, 0), at(2, 1, 2));
}

TEST(Path, SegmentIndexAndPosition) {
    const Path path = three_segments();
    const double arc = M_PI / 2;
    ASSERT_DOUBLE_EQ(path.length, 1 + arc + 2);

    struct Case {
        double s;
        std::size_t index;
        double local;
        Eigen::Vector3d point;
    };
    const Case cases[] = {
        {0.5, 0, 0.5, {0.5, 0, 0}},
        {1.0, 0, 1.0, {1, 0, 0}},  // a junction belongs to the earlier segment
        {1 + arc / 2, 1, arc / 2, {1 + std::sqrt(0.5), 1 - std::sqrt(0.5), 0}},
        {1 + arc + 1.5, 2, 1.5, {2, 1, 1.5}},
        {-0.25, 0, -0.25, {0, 0, 0}},  // clamped by the first segment
        {100.0, 2, 2.0, {2, 1, 2}},    // beyond the end: the end
    };
    for (const auto& c : cases) {
        // The local value is s minus the lengths of the earlier segments, so 1 + arc / 2 becomes
        // arc / 2 in segment 1. Below zero it is passed on as it is (-0.25 stays -0.25), but past
        // the end it is already cut to the last segment's length (100 becomes 2).
        const auto [index, local] = path.get_segment_index(c.s);
        EXPECT_EQ(index, c.index) << "s = " << c.s;
        EXPECT_NEAR(local, c.local, 1e-12) << "s = " << c.s;
        // Halfway round the arc the point is 45 degrees on from the bottom of the circle: x = 1 +
        // sin 45° and y = 1 - cos 45°, about (1.707, 0.293).
        EXPECT_LT(distance(path.position(c.s), c.point), 1e-12) << "s = " << c.s;
    }
    // NaN compares false with any number, and the expected result is the same as for a value
    // beyond the end: the last segment at its full length.
    EXPECT_EQ(path.get_segment_index(nan), (std::pair<std::size_t, double> {2, 2.0}));
}

TEST(Path, EmptyPath) {
    const Path empty;
    EXPECT_EQ(empty.length, 0.0);
    EXPECT_TRUE(empty.segments.empty());
    // Sampling an empty path yields an empty list, whereas a single position has no frame to
    // return and must throw.
    EXPECT_TRUE(empty.sample_positions(0.1, 0.001).empty());
    EXPECT_EQ(orvalt_message([&] { empty.position(0.0); }),
              "path: The path has no segments, so it has no position at any arc length.");
    // A null pointer with a segment type still compiles as a constructor argument, so it has to be
    // refused at run time.
    EXPECT_EQ(orvalt_message([] { Path {std::shared_ptr<LinearPath> {}}; }),
              "path: A path cannot be made of an empty segment pointer.");
    EXPECT_EQ(orvalt_message([] { Path {std::shared_ptr<CircularPath> {}}; }),
              "path: A path cannot be made of an empty segment pointer.");
}

TEST(Path, SampleCountIsTheWholeStepsInTheLength) {
    struct Case {
        double length;
        double velocity;
        double delta_time;
        std::size_t poses;
    };
    const Case cases[] = {
        {1.0, 0.1, 0.1, 101},
        // 0.3 / 0.1 / 0.01 is 299.99999999999994: within rounding of 300 steps, so 300.
        {0.3, 0.1, 0.01, 301},
        {0.3 - 1e-9, 0.1, 0.01, 300},
        {0.3 + 1e-9, 0.1, 0.01, 301},
        {0.35, 0.1, 0.01, 351},  // truncated
        {0.005, 0.1, 0.1, 1},    // shorter than one step: the end only
        {0.0, 0.1, 0.1, 1},
    };
    for (const auto& c : cases) {
        const Frame start = at(0, 0, 0);
        const Frame goal = at(c.length, 0, 0);
        const auto poses = line(start, goal).sample_positions(c.velocity, c.delta_time);
        // The count is the whole steps in length / velocity / delta_time, plus one for the start.
        // For 0.3 - 1e-9 that is 299.999999, cut to 299 steps and 300 poses; the shortfall is too
        // large to pass as rounding.
        ASSERT_EQ(poses.size(), c.poses) << "length " << c.length;
        EXPECT_TRUE(poses.back() == goal) << "length " << c.length;
        if (c.poses > 1) {
            EXPECT_TRUE(poses.front() == start);
            // Dropping the partial step stretches the others, so both ends are still hit: 299
            // steps over 0.3 - 1e-9 are about 0.0010033 apart instead of 0.001. The spacing may
            // therefore exceed velocity * delta_time but not fall below it, apart from rounding.
            const double spacing = c.length / static_cast<double>(c.poses - 1);
            EXPECT_GE(spacing, c.velocity * c.delta_time * (1 - 1e-12));
            for (std::size_t i = 1; i < poses.size(); ++i) {
                EXPECT_NEAR(poses[i].translational_distance(poses[i - 1]), spacing, 1e-12) << i;
            }
        }
    }
}

TEST(Path, SamplesFollowTheSegments) {
    const Path path = three_segments();
    const auto poses = path.sample_positions(0.5, 0.01);
    // The length is 3 + pi / 2, about 4.5708, which gives 914.16 steps, so 914 steps and 915
    // poses.
    ASSERT_EQ(poses.size(), static_cast<std::size_t>(path.length / 0.5 / 0.01) + 1);
    for (std::size_t i = 0; i < poses.size(); ++i) {
        // Samples are spread evenly over the whole arc length, not per segment, so a junction need
        // not coincide with a sample.
        const double s = path.length * static_cast<double>(i) / static_cast<double>(poses.size() - 1);
        EXPECT_TRUE(near(poses[i], path.position(s), 1e-9)) << i;
    }
}

TEST(Path, SamplingRefusesBadSettings) {
    const Path path = line(at(0, 0, 0), at(1, 0, 0));
    struct Case {
        double velocity;
        double delta_time;
        std::string message;
    };
    const std::string velocity = "path: The velocity '";
    const std::string delta_time = "path: The delta_time '";
    const std::string tail = "' for sampling a path is not a positive, finite number.";
    const Case cases[] = {
        {0.0, 0.001, velocity + "0" + tail},
        {-0.1, 0.001, velocity + "-0.10000000000000001" + tail},
        {nan, 0.001, velocity + "nan" + tail},
        {inf, 0.001, velocity + "inf" + tail},
        {0.1, 0.0, delta_time + "0" + tail},
        {0.1, -0.001, delta_time + "-0.001" + tail},
        {0.1, nan, delta_time + "nan" + tail},
        {0.1, inf, delta_time + "inf" + tail},
        {1e-4, 1e-4,
         "path: Sampling the path of length '1' m at '0.0001' m/s every '0.0001' s takes 100000000 steps, more than "
         "the limit of 10000000."},
        {1e-300, 1e-300,
         "path: Sampling the path of length '1' m at '1e-300' m/s every '1e-300' s "
         "takes inf steps, more than the limit of 10000000."},
    };
    for (const auto& c : cases) {
        // Numbers appear in messages with enough digits to tell doubles apart, hence
        // -0.10000000000000001. The last two cases exceed the step limit: 1 / 1e-4 / 1e-4 is 1e8,
        // and with 1e-300 twice the quotient overflows to infinity, which must be caught before it
        // is turned into an integer count.
        EXPECT_EQ(orvalt_message([&] { path.sample_positions(c.velocity, c.delta_time); }), c.message);
    }
    for (double length : {-1.0, nan, inf}) {
        Path stored = path;
        // The length is a public field that can be overwritten after construction, so sampling has
        // to check it as well as its own arguments.
        stored.length = length;
        EXPECT_NE(orvalt_message([&] { stored.sample_positions(0.1, 0.001); }).find("path: The path length '"),
                  std::string::npos)
            << length;
    }
}

TEST(Path, JoiningSharesSegments) {
    const Path a = line(at(0, 0, 0), at(1, 0, 0));
    const Path b = line(at(1, 0, 0), at(1, 3, 0));
    const Path sum = a + b;
    EXPECT_EQ(a.segments.size(), 1u);
    EXPECT_EQ(a.length, 1.0);
    ASSERT_EQ(sum.segments.size(), 2u);
    // Comparing shared pointers compares addresses, so this shows that joining reuses the segment
    // objects instead of cloning them.
    EXPECT_EQ(sum.segments[0], a.segments[0]);
    EXPECT_EQ(sum.segments[1], b.segments[0]);
    EXPECT_EQ(sum.length, 4.0);

    Path twice = sum;
    // Appending a path to itself reads the same vector that is growing. The result must be the two
    // old segments twice over, in order, with the length doubled from 4 to 8.
    twice += twice;
    ASSERT_EQ(twice.segments.size(), 4u);
    EXPECT_EQ(twice.segments[2], a.segments[0]);
    EXPECT_EQ(twice.length, 8.0);
}

TEST(Path, InequalityComparesLengthsAndCounts) {
    const Path a = line(at(0, 0, 0), at(1, 0, 0));
    const Path b = line(at(5, 5, 5), at(5, 6, 5));
    Path nan_length = a;
    nan_length.length = nan;
    // Inequality looks at neither the frames nor the segment pointers, so a false result does not
    // mean that two paths run through the same places.
    EXPECT_FALSE(a != b);  // other segments, same length and count
    EXPECT_TRUE(a != line(at(0, 0, 0), at(2, 0, 0)));
    EXPECT_TRUE(a != line(at(0, 0, 0), at(0.5, 0, 0)) + line(at(0.5, 0, 0), at(1, 0, 0)));
    // NaN differs from itself, so a path with such a length is unequal even to itself.
    EXPECT_TRUE(nan_length != nan_length);
}

}  // namespace
