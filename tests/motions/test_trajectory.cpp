/*
 * Checks how a trajectory is sampled between its time stamps, how its per-joint statistics are
 * folded, how its first row is replaced and how it prints as a table. Most tests build a small
 * trajectory with make_trajectory, whose velocity and acceleration rows come out as 10 and 100
 * times the position row, so one table of positions predicts all three outputs. Refusals are
 * compared as whole messages through orvalt_message, which makes the wording part of the contract.
 * Tests that need broken data copy a good trajectory and damage its public fields directly.
 */
#include <orvalt/motions/trajectory.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>

#include "motion_tests.hpp"

using orvalt::OrvaltError;
using orvalt::Trajectory;
using Vector = std::vector<double>;

using orvalt::test::make_trajectory;
using orvalt::test::orvalt_message;

namespace {}  // namespace

TEST(TrajectorySampling, AtTimeCases) {
    // Samples at 0, 1, 1 (a junction), 2; one joint, positions 0, 10, 20, 40.
    const Trajectory t = make_trajectory({0.0, 1.0, 1.0, 2.0}, {{0.0}, {10.0}, {20.0}, {40.0}}, 2.0);
    struct Case {
        double time;
        double position;
    };
    // Between two stamps the rows are blended linearly: 1.5 lies halfway from the second sample at
    // 1 to the one at 2, so 20 and 40 give 30. Times outside the range, infinity included, are
    // clamped to an end row rather than extrapolated.
    const std::vector<Case> cases = {
        {-1.0, 0.0},  // before the start: the first row
        {0.0, 0.0},   // exactly at the start
        {0.5, 5.0},   // halfway
        {1.0, 20.0},  // at the junction: the second of the two samples
        {1.5, 30.0},  // after the junction
        {2.0, 40.0},  // at the end
        {9.0, 40.0},  // after the end
        {std::numeric_limits<double>::infinity(), 40.0},
    };
    for (const auto& c : cases) {
        // Fresh outputs for each case, so a value left by the previous time cannot satisfy a
        // check.
        Vector p(1);
        Vector v(1);
        Vector a(1);
        t.at_time(c.time, p, v, a);
        EXPECT_DOUBLE_EQ(p[0], c.position) << c.time;
        EXPECT_DOUBLE_EQ(v[0], c.position * 10.0) << c.time;
        EXPECT_DOUBLE_EQ(a[0], c.position * 100.0) << c.time;
        // The overload that fills only positions must agree with the one that fills three outputs.
        Vector only(1);
        t.at_time(c.time, only);
        EXPECT_DOUBLE_EQ(only[0], c.position) << c.time;
    }
}

TEST(TrajectorySampling, InnerStampReturnsItsRowAndOutputsKeepExtraEntries) {
    const Trajectory t = make_trajectory({0.0, 0.5, 1.0}, {{0.0, 1.0}, {2.0, 3.0}, {4.0, 5.0}}, 1.0);
    // The third entry lies beyond the two joints. Sampling at an inner stamp writes entries 0 and
    // 1 and must leave the 7 alone.
    Vector p {9.0, 9.0, 7.0};
    t.at_time(0.5, p);
    EXPECT_EQ(p, (Vector {2.0, 3.0, 7.0}));
    // Copies of a first or last row fix the output length.
    t.at_time(2.0, p);
    EXPECT_EQ(p, (Vector {4.0, 5.0}));
    // An output shorter than the joints grows instead of being written past its end.
    Vector short_output;
    // A quarter second is halfway between the stamps 0 and 0.5, so {0, 1} and {2, 3} blend to {1,
    // 2}.
    t.at_time(0.25, short_output);
    EXPECT_EQ(short_output, (Vector {1.0, 2.0}));
}

TEST(TrajectorySampling, SingleSample) {
    const Trajectory t = make_trajectory({0.0}, {{3.0, 4.0}}, 0.0);
    // With one sample there is no pair of rows to blend, so times before, at and after it must
    // give the same row.
    for (double time : {-1.0, 0.0, 1.0}) {
        Vector p;
        t.at_time(time, p);
        EXPECT_EQ(p, (Vector {3.0, 4.0}));
    }
    EXPECT_EQ(t.front().position, t.back().position);
    EXPECT_EQ(t.front().time, t.back().time);
    // However far away the position is, the only index that can be returned is 0.
    EXPECT_EQ(t.get_step_closest_to({100.0, 100.0}), 0u);
}

TEST(TrajectorySampling, BadInputIsRefused) {
    Vector p;
    Vector v;
    Vector a;
    // It has two joints but no rows, so there is nothing to clamp to and both sampling overloads
    // and both end accessors must refuse.
    const Trajectory empty {2};
    EXPECT_EQ(orvalt_message([&] { empty.at_time(0.0, p); }), "trajectory: The trajectory has no samples.");
    EXPECT_EQ(orvalt_message([&] { empty.at_time(0.0, p, v, a); }), "trajectory: The trajectory has no samples.");
    EXPECT_EQ(orvalt_message([&] { (void)empty.front(); }), "trajectory: The trajectory has no samples.");
    EXPECT_EQ(orvalt_message([&] { (void)empty.back(); }), "trajectory: The trajectory has no samples.");
    Trajectory writable {2};
    // The argument is also too short for two joints. The message shows that missing samples are
    // reported ahead of the wrong length.
    EXPECT_EQ(orvalt_message([&] { writable.update_first_position({1.0}); }),
              "trajectory: The trajectory has no samples.");

    const Trajectory t = make_trajectory({0.0, 1.0}, {{0.0, 1.0}, {2.0, 3.0}}, 1.0);
    // NaN compares false with every stamp, so neither the clamping nor a search for the
    // surrounding samples could place it. Infinity, by contrast, is ordered and is accepted.
    EXPECT_EQ(orvalt_message([&] { t.at_time(std::nan(""), p); }), "trajectory: The time 'nan' is not a number.");

    Trajectory ragged = t;
    // Fields are public, so a row can lose its length after construction. Time 0.5 needs both
    // rows, and the short one must be named rather than read past its end.
    ragged.positions[1] = {2.0};
    EXPECT_EQ(orvalt_message([&] { ragged.at_time(0.5, p); }),
              "trajectory: Row 1 of 'positions' has 1 values, while degrees_of_freedom is '2'.");
    Trajectory missing_rows = t;
    // Only the velocity rows are short, yet the closest-step search below, which is given a
    // position, refuses the trajectory as well.
    missing_rows.velocities.pop_back();
    EXPECT_EQ(orvalt_message([&] { missing_rows.at_time(0.5, p, v, a); }),
              "trajectory: The trajectory has 2 time stamps, but 2 position rows, 1 velocity rows and 2 acceleration "
              "rows.");
    EXPECT_EQ(orvalt_message([&] {
                  (void)missing_rows.get_step_closest_to({0.0, 0.0});
              }),
              "trajectory: The trajectory has 2 time stamps, but 2 position rows, 1 velocity rows and 2 acceleration "
              "rows.");
    // A shorter position compared only its first joints; both lengths are refused.
    for (const Vector& position : {Vector {0.0}, Vector {0.0, 0.0, 0.0}}) {
        EXPECT_EQ(orvalt_message([&] { (void)t.get_step_closest_to(position); }),
                  "trajectory: Mismatch of degrees_of_freedom, trajectory has '2', while position has '" +
                      std::to_string(position.size()) + "'.");
    }
    EXPECT_EQ(orvalt_message([&] { (void)ragged.get_max_position(); }),
              "trajectory: Row 1 of 'positions' has 1 values, while degrees_of_freedom is '2'.");
}

TEST(TrajectoryStatistics, MinimumAndMaximumPerJoint) {
    Trajectory t = make_trajectory({0.0, 1.0, 2.0}, {{1.0, 5.0}, {0.0, 6.0}, {2.0, 4.0}}, 2.0);
    // Replaces the derived velocities so that joint 0 has a negative minimum and joint 1 is
    // constant, where minimum and maximum must coincide. The accelerations stay derived: joint 0
    // has positions 1, 0 and 2, hence 0 to 200.
    t.velocities = {{-1.0, 3.0}, {0.0, 3.0}, {2.0, 3.0}};
    EXPECT_EQ(t.get_min_velocity(), (Vector {-1.0, 3.0}));
    EXPECT_EQ(t.get_max_velocity(), (Vector {2.0, 3.0}));
    EXPECT_EQ(t.get_min_position(), (Vector {0.0, 4.0}));
    EXPECT_EQ(t.get_max_position(), (Vector {2.0, 6.0}));
    EXPECT_EQ(t.get_min_acceleration(), (Vector {0.0, 400.0}));
    EXPECT_EQ(t.get_max_acceleration(), (Vector {200.0, 600.0}));

    const Trajectory empty {2};
    // Without samples the result is the starting value of the fold: the largest double for a
    // minimum and its negative for a maximum. Callers must check for samples before using these as
    // limits.
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(empty.get_min_position(), (Vector {largest, largest}));
    EXPECT_EQ(empty.get_max_acceleration(), (Vector {-largest, -largest}));
    // The filled vector takes its length from the joint count, so zero joints give an empty one
    // whatever the fill value.
    EXPECT_TRUE(Trajectory {}.get_filled_vector(1.0).empty());
}

TEST(TrajectoryStatistics, ClosestStepKeepsTheEarliestOnTies) {
    // Samples 0 and 3 are equal on purpose: an exact match that occurs twice must also resolve to
    // the earlier index.
    const Trajectory t = make_trajectory({0.0, 1.0, 2.0, 3.0}, {{0.0}, {2.0}, {4.0}, {0.0}}, 3.0);
    EXPECT_EQ(t.get_step_closest_to({1.0}), 0u);  // samples 0 and 1 tie
    EXPECT_EQ(t.get_step_closest_to({3.0}), 1u);  // samples 1 and 2 tie
    EXPECT_EQ(t.get_step_closest_to({0.0}), 0u);  // equal to samples 0 and 3
    EXPECT_EQ(t.get_step_closest_to({3.9}), 2u);
    // No samples also yields 0, which is not a valid row index there, so the result alone does not
    // prove that a sample exists.
    EXPECT_EQ(Trajectory {1}.get_step_closest_to({1.0}), 0u);
}

TEST(TrajectoryStatistics, UpdateFirstPositionReplacesOnlyThatRow) {
    Trajectory t = make_trajectory({0.0, 1.0}, {{0.0, 1.0}, {2.0, 3.0}}, 1.0);
    t.update_first_position({7.0, 8.0});
    EXPECT_EQ(t.positions[0], (Vector {7.0, 8.0}));
    EXPECT_EQ(t.positions[1], (Vector {2.0, 3.0}));
    // Velocities are not recomputed from the new position; the row still holds ten times the old
    // {0, 1}.
    EXPECT_EQ(t.velocities[0], (Vector {0.0, 10.0}));
    // The argument is the very row being replaced, so the update has to survive aliasing.
    t.update_first_position(t.positions[0]);
    EXPECT_EQ(t.positions[0], (Vector {7.0, 8.0}));
}

TEST(TrajectoryStatistics, UpdateFirstPositionRefusesAnotherLength) {
    // Accepted, a row of another length made every later read and write of the trajectory fail.
    for (const Vector& position : {Vector {}, Vector {7.0}, Vector {7.0, 8.0, 9.0}}) {
        // Rebuilt for each length, so one refused update cannot influence the next.
        Trajectory t = make_trajectory({0.0, 1.0}, {{0.0, 1.0}, {2.0, 3.0}}, 1.0);
        EXPECT_EQ(orvalt_message([&] { t.update_first_position(position); }),
                  "trajectory: Mismatch of degrees_of_freedom, trajectory has '2', while joint_position has '" +
                      std::to_string(position.size()) + "'.");
        // The refusal must come before the row is touched, and the trajectory must still pass the
        // checks made when it is written and read back.
        EXPECT_EQ(t.positions[0], (Vector {0.0, 1.0}));
        EXPECT_EQ(Trajectory::from_json(t.to_json()).positions, t.positions);
    }
}

TEST(TrajectoryTable, ExactText) {
    // The values are picked for four significant digits: 12.3456 prints as 12.35, 0.123456 as
    // 0.1235, and 100000 switches to 1e+05 to stay within its column.
    Trajectory t = make_trajectory({0.0, 12.3456}, {{1.0, 100000.0}, {0.123456, 2.0}}, 12.3456);
    t.motion = "pick";
    t.id = "run-7";
    const std::string rule(84, '-');
    EXPECT_EQ(t.as_table(), "Step  | Time [s] | Joint Positions [rad]\n"
                            "      |          |        1 |        2\n" +
                                rule +
                                "\n"
                                "    0 |        0 |        1 |    1e+05\n"
                                "    1 |    12.35 |   0.1235 |        2\n" +
                                rule + "\nDuration: 12.35 [s]  |  for Motion: pick  |  with ID: run-7\n");

    // Without joints the time precision is never lowered.
    Trajectory no_joints {0};
    no_joints.times = {0.0, 12.3456};
    no_joints.positions = {{}, {}};
    no_joints.velocities = {{}, {}};
    no_joints.accelerations = {{}, {}};
    no_joints.duration = 12.3456;
    // The motion stays empty, so the footer must drop that part together with its separator and
    // keep the ID.
    no_joints.id = "x";
    EXPECT_EQ(no_joints.as_table(), "Step  | Time [s] | Joint Positions [rad]\n"
                                    "      |          | \n" +
                                        rule +
                                        "\n"
                                        "    0 |        0 | \n"
                                        "    1 |  12.3456 | \n" +
                                        rule + "\nDuration: 12.3456 [s]  |  with ID: x\n");

    // With no rows the two rules follow each other directly, and the footer shrinks to the
    // duration.
    EXPECT_EQ(Trajectory {}.as_table(), "Step  | Time [s] | Joint Positions [rad]\n"
                                        "      |          | \n" +
                                            rule + "\n" + rule + "\nDuration: 0 [s]\n");
}
