/*
 * Checks that a PathCommand made from a sampled trajectory holds the positions left after
 * filtering: the first becomes the start and the others become segment goals, in order. The same
 * tolerances are passed to the filter and to the command, so their results can be compared
 * directly. The error cases expect the type "trajectory".
 */
#include <orvalt/motions/path_command.hpp>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion_tests.hpp"

using namespace orvalt;
using orvalt::test::make_trajectory;
using orvalt::test::orvalt_message;

namespace {

TEST(PathCommand, GoalsAreTheFilteredPositions) {
    // A bend: the samples on the straight stretches drop out, the corner and the ends stay.
    const Trajectory trajectory =
        make_trajectory({0, 1, 2, 3, 4, 5}, {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}, 5.0);
    // There is one tolerance per joint, so the list must be as long as a position.
    const std::vector<double> tolerance {1e-6, 1e-6};
    const auto kept = trajectory.filter_path(tolerance);
    // The point (2,0) is the bend. Those between it and the ends lie on straight lines and can go
    // without changing the shape.
    ASSERT_EQ(kept, (std::vector<std::vector<double>> {{0, 0}, {2, 0}, {2, 3}}));

    const PathCommand command = PathCommand::from_trajectory(trajectory, tolerance);
    EXPECT_EQ(command.start, kept[0]);
    // The start is stored apart, so three kept positions give two segments and segment i aims at
    // position i + 1.
    ASSERT_EQ(command.segments.size(), 2u);
    for (std::size_t i = 0; i < command.segments.size(); ++i) {
        EXPECT_EQ(command.segments[i].goal, kept[i + 1]);
        // No speed or blending is passed in, so these are the values that the conversion gives a
        // segment by itself.
        EXPECT_EQ(command.segments[i].blending, 0.01);
        EXPECT_EQ(command.segments[i].max_speed, 1.0);
        EXPECT_FALSE(command.segments[i].is_cartesian_linear);
    }
}

TEST(PathCommand, SingleSampleAndErrors) {
    const PathCommand single = PathCommand::from_trajectory(make_trajectory({0}, {{0.5, 1.5}}, 0.0), {0.1, 0.1});
    EXPECT_EQ(single.start, (std::vector<double> {0.5, 1.5}));
    // One sample gives a start and no motion, which is valid, unlike a trajectory with no samples
    // at all.
    EXPECT_TRUE(single.segments.empty());

    EXPECT_EQ(orvalt_message([] {
                  PathCommand::from_trajectory(Trajectory {2}, {0.1, 0.1});
              }),
              "trajectory: The trajectory has no samples, so a path command has no start.");
    EXPECT_EQ(orvalt_message([] {
                  PathCommand::from_trajectory(make_trajectory({0}, {{0.5, 1.5}}, 0.0), {0.1});
              }),
              "trajectory: Mismatch of degrees_of_freedom, trajectory has '2', while max_distance has '1'.");
    // The number of tolerances is right here, so the error comes from the value, and the message
    // names the joint by its zero-based index.
    EXPECT_EQ(orvalt_message([] {
                  PathCommand::from_trajectory(make_trajectory({0}, {{0.5, 1.5}}, 0.0), {std::nan(""), 0.1});
              }),
              "trajectory: The max_distance 'nan' of joint 0 is not a finite, non-negative number.");
}

}  // namespace
