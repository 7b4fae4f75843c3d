/*
 * Checks the operations that derive one trajectory from another: running it backwards, cutting it,
 * joining in time, joining side by side, changing the speed and thinning the path. Inputs with
 * round numbers come from make_trajectory, and the expected rows take velocities as ten times and
 * accelerations as a hundred times the positions, so a wrong sign or factor shows in the numbers.
 * Seeded trajectories from random_trajectory then go through most of the same operations, and
 * expect_invariants judges the shape of what comes out. Refusals are compared by their message.
 */
#include <orvalt/motions/trajectory.hpp>

#include <cmath>
#include <utility>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>

#include "motion_tests.hpp"

using orvalt::OrvaltError;
using orvalt::Trajectory;
using Vector = std::vector<double>;
using Rows = std::vector<Vector>;

using orvalt::test::make_trajectory;
using orvalt::test::orvalt_message;

namespace {

// A planner-like trajectory: steps of dt from 0, a shorter last step ending at the duration
// (beyond two samples, so that the second stamp is always dt).
Trajectory random_trajectory(std::mt19937& random, std::size_t dofs, std::size_t samples, double dt) {
    // Positions, velocities and accelerations are drawn independently, so the rows are no
    // physically consistent motion. That is enough for checks of shape, stamps and distances.
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    std::uniform_real_distribution<double> last_step(0.1, 1.0);
    Trajectory t {dofs};
    for (std::size_t i = 0; i < samples; ++i) {
        // With 4 samples and a dt of 0.01 the stamps are 0, 0.01, 0.02 and a last one between
        // 0.021 and 0.03. The factor of at least 0.1 keeps the last stamp clearly above the one
        // before. A shortened step has an i of 2 or more, so i - 1 cannot wrap.
        const bool shortened = i + 1 == samples && samples > 2;
        const double time =
            shortened ? static_cast<double>(i - 1) * dt + dt * last_step(random) : static_cast<double>(i) * dt;
        t.times.push_back(i == 0 ? 0.0 : time);
        Vector p;
        Vector v;
        Vector a;
        for (std::size_t j = 0; j < dofs; ++j) {
            p.push_back(value(random));
            v.push_back(value(random));
            a.push_back(value(random));
        }
        t.positions.push_back(p);
        t.velocities.push_back(v);
        t.accelerations.push_back(a);
    }
    // back() needs an entry, so callers must ask for at least one sample.
    t.duration = t.times.back();
    return t;
}

// Every list has one entry per time stamp, every row the joint count, the stamps rise strictly
// (or never fall, where junctions are allowed), start at 0 and end at the duration.
void expect_invariants(const Trajectory& t, bool strictly, const std::string& what) {
    // The sizes come first because the loop below indexes the three lists by the number of stamps.
    // A failed ASSERT leaves this helper but not the test that called it, so later checks of that
    // test still run.
    ASSERT_EQ(t.positions.size(), t.times.size()) << what;
    ASSERT_EQ(t.velocities.size(), t.times.size()) << what;
    ASSERT_EQ(t.accelerations.size(), t.times.size()) << what;
    for (std::size_t i = 0; i < t.times.size(); ++i) {
        ASSERT_EQ(t.positions[i].size(), t.degrees_of_freedom) << what << " row " << i;
        ASSERT_EQ(t.velocities[i].size(), t.degrees_of_freedom) << what << " row " << i;
        ASSERT_EQ(t.accelerations[i].size(), t.degrees_of_freedom) << what << " row " << i;
        if (i > 0) {
            if (strictly) {
                ASSERT_LT(t.times[i - 1], t.times[i]) << what << " stamp " << i;
            } else {
                ASSERT_LE(t.times[i - 1], t.times[i]) << what << " stamp " << i;
            }
        }
    }
    // front() and back() need a sample. The 1e-12 allows for rounding where stamps were shifted or
    // divided by a speed.
    if (!t.times.empty()) {
        EXPECT_NEAR(t.times.front(), 0.0, 1e-12) << what;
        EXPECT_NEAR(t.times.back(), t.duration, 1e-12) << what;
    }
}

}  // namespace

TEST(TrajectoryTransforms, ReverseRunsBackwards) {
    // The uneven steps tell mirrored stamps from copied ones: 0.75 - 0.75, 0.75 - 0.25 and 0.75 -
    // 0 give 0, 0.5 and 0.75. These values are exact in binary, which allows plain equality.
    const Trajectory t = make_trajectory({0.0, 0.25, 0.75}, {{1.0}, {2.0}, {3.0}}, 0.75);
    const Trajectory r = t.reverse();
    EXPECT_EQ(r.times, (Vector {0.0, 0.5, 0.75}));
    EXPECT_EQ(r.positions, (Rows {{3.0}, {2.0}, {1.0}}));
    // Backwards in time a velocity changes its sign, while an acceleration, a second derivative,
    // keeps it and just changes its place.
    EXPECT_EQ(r.velocities, (Rows {{-30.0}, {-20.0}, {-10.0}}));
    EXPECT_EQ(r.accelerations, (Rows {{300.0}, {200.0}, {100.0}}));
    EXPECT_EQ(r.duration, 0.75);
    const Trajectory twice = r.reverse();
    EXPECT_EQ(twice.positions, t.positions);
    EXPECT_EQ(twice.velocities, t.velocities);
    EXPECT_EQ(twice.accelerations, t.accelerations);
}

TEST(TrajectoryTransforms, SliceCases) {
    Trajectory t = make_trajectory({0.0, 0.25, 0.5, 0.75}, {{0.0}, {1.0}, {2.0}, {3.0}}, 0.75);
    t.id = "id";
    t.motion = "m";
    struct Case {
        std::size_t start;
        std::size_t steps;
        Vector times;
        Rows positions;
        double duration;
    };
    // The count is cut to the samples there are, and the stamps shift to begin at 0. For {2, 3}
    // just samples 2 and 3 exist, so 0.5 and 0.75 become 0 and 0.25. A single sample has duration
    // 0, and a start at or past the end gives no samples instead of an error.
    const std::vector<Case> cases = {
        {2, 3, {0.0, 0.25}, {{2.0}, {3.0}}, 0.25},
        {1, 2, {0.0, 0.25}, {{1.0}, {2.0}}, 0.25},
        {0, 100, {0.0, 0.25, 0.5, 0.75}, {{0.0}, {1.0}, {2.0}, {3.0}}, 0.75},
        {3, 1, {0.0}, {{3.0}}, 0.0},
        {4, 1, {}, {}, 0.0},
        {0, 0, {}, {}, 0.0},
        {99, 99, {}, {}, 0.0},
    };
    for (const auto& c : cases) {
        const Trajectory s = t.slice(c.start, c.steps);
        EXPECT_EQ(s.times, c.times) << c.start << "," << c.steps;
        EXPECT_EQ(s.positions, c.positions) << c.start << "," << c.steps;
        EXPECT_EQ(s.velocities.size(), c.times.size());
        EXPECT_EQ(s.accelerations.size(), c.times.size());
        EXPECT_EQ(s.duration, c.duration) << c.start << "," << c.steps;
        // The labels and the joint count are kept even where the slice is empty.
        EXPECT_EQ(s.id, "id");
        EXPECT_EQ(s.motion, "m");
        EXPECT_EQ(s.degrees_of_freedom, 1u);
    }
}

TEST(TrajectoryTransforms, AppendKeepsTheJunctionSampleOfBoth) {
    Trajectory first = make_trajectory({0.0, 0.25, 0.5}, {{0.0}, {1.0}, {2.0}}, 0.5);
    Trajectory second = make_trajectory({0.0, 0.25, 0.5}, {{2.0}, {3.0}, {4.0}}, 0.5);
    second.id = "second";
    second.motion = "move";
    first += second;
    // The appended stamps move by the first duration: 0.5 + 0, 0.5 + 0.25 and 0.5 + 0.5. The stamp
    // 0.5 stands twice, for the end of one and the start of the other, so the stamps of a joined
    // trajectory need not rise strictly.
    EXPECT_EQ(first.times, (Vector {0.0, 0.25, 0.5, 0.5, 0.75, 1.0}));
    EXPECT_EQ(first.positions, (Rows {{0.0}, {1.0}, {2.0}, {2.0}, {3.0}, {4.0}}));
    EXPECT_EQ(first.velocities.size(), 6u);
    EXPECT_EQ(first.duration, 1.0);
    // first was given no id here and takes over the second's, while named below has one and keeps
    // it.
    EXPECT_EQ(first.id, "second");
    EXPECT_EQ(first.motion, "move");

    Trajectory named = make_trajectory({0.0}, {{0.0}}, 0.0);
    named.id = "own";
    named.append(second);
    EXPECT_EQ(named.id, "own");

    Trajectory itself = make_trajectory({0.0, 0.5}, {{0.0}, {1.0}}, 0.5);
    // The argument is the object being changed. Reading from its lists while they grow could run
    // on or use moved storage, so the result must be exactly two copies, the second one starting
    // at 0.5.
    itself.append(itself);
    EXPECT_EQ(itself.times, (Vector {0.0, 0.5, 0.5, 1.0}));
    EXPECT_EQ(itself.positions, (Rows {{0.0}, {1.0}, {0.0}, {1.0}}));
}

TEST(TrajectoryTransforms, AppendRefusesOtherJointCounts) {
    Trajectory six {6};
    six.times = {0.0};
    const Trajectory seven {7};
    // The refusal must come before anything is added, so the stamps and the joint count are
    // checked afterwards to be as they were.
    EXPECT_EQ(orvalt_message([&] { six.append(seven); }),
              "trajectory: Mismatch of degrees_of_freedom, trajectory has '6', while appended trajectory has '7'.");
    EXPECT_EQ(six.times.size(), 1u);
    EXPECT_EQ(six.degrees_of_freedom, 6u);
}

TEST(TrajectoryTransforms, ExtendByALongerTrajectoryHoldsTheLastSample) {
    const Vector grid {0.0, 0.01, 0.02, 0.03, 0.04};
    Trajectory left = make_trajectory({0.0, 0.01, 0.02}, {{1.0}, {2.0}, {3.0}}, 0.02);
    const Trajectory right = make_trajectory(grid, {{5.0}, {6.0}, {7.0}, {8.0}, {9.0}}, 0.04);
    // Extending puts the right joints beside the left ones, so a row grows from one value to two.
    // left ends at 0.02, and at 0.03 and 0.04 its last position 3.0 stands beside 8.0 and 9.0.
    left.extend(right);
    EXPECT_EQ(left.degrees_of_freedom, 2u);
    EXPECT_EQ(left.times, grid);
    EXPECT_EQ(left.positions, (Rows {{1.0, 5.0}, {2.0, 6.0}, {3.0, 7.0}, {3.0, 8.0}, {3.0, 9.0}}));
    // The held rows repeat the last velocity and acceleration as well, 30 and 300, rather than
    // dropping to zero.
    EXPECT_EQ(left.velocities, (Rows {{10.0, 50.0}, {20.0, 60.0}, {30.0, 70.0}, {30.0, 80.0}, {30.0, 90.0}}));
    EXPECT_EQ(left.accelerations.back(), (Vector {300.0, 900.0}));
    EXPECT_EQ(left.duration, 0.04);
}

TEST(TrajectoryTransforms, ExtendByAShorterTrajectoryRepeatsItsLastRows) {
    Trajectory left = make_trajectory({0.0, 0.01, 0.02, 0.025}, {{1.0}, {2.0}, {3.0}, {4.0}}, 0.025);
    const Trajectory right = make_trajectory({0.0, 0.01}, {{5.0}, {6.0}}, 0.01);
    // The stamps past the end of right, among them 0.025 off the 0.01 grid, have nothing to agree
    // with, and its last position 6.0 fills them.
    left.extend(right);
    EXPECT_EQ(left.times, (Vector {0.0, 0.01, 0.02, 0.025}));
    EXPECT_EQ(left.positions, (Rows {{1.0, 5.0}, {2.0, 6.0}, {3.0, 6.0}, {4.0, 6.0}}));
    EXPECT_EQ(left.accelerations[3], (Vector {400.0, 600.0}));
    EXPECT_EQ(left.duration, 0.025);

    // A standing single-sample trajectory joins any grid.
    Trajectory standing = make_trajectory({0.0}, {{7.0}}, 0.0);
    standing.extend(make_trajectory({0.0, 0.02, 0.04}, {{1.0}, {2.0}, {3.0}}, 0.04));
    EXPECT_EQ(standing.times, (Vector {0.0, 0.02, 0.04}));
    EXPECT_EQ(standing.positions, (Rows {{7.0, 1.0}, {7.0, 2.0}, {7.0, 3.0}}));
}

TEST(TrajectoryTransforms, ExtendRefusals) {
    Trajectory left = make_trajectory({0.0, 0.01}, {{1.0}, {2.0}}, 0.01);
    const Trajectory before = left;
    EXPECT_EQ(orvalt_message([&] {
                  // The second stamps differ by 1e-7, which already counts as another
                  // discretization.
                  left.extend(make_trajectory({0.0, 0.0100001}, {{1.0}, {2.0}}, 0.01));
              }),
              "trajectory: Mismatch of trajectory discretization times.");
    EXPECT_EQ(left.positions, before.positions);
    EXPECT_EQ(left.degrees_of_freedom, 1u);

    // A trajectory without samples adds nothing, not even its joints: the count stays 1 instead of
    // becoming 4.
    left.extend(Trajectory {3});
    EXPECT_EQ(left.degrees_of_freedom, 1u);
    EXPECT_EQ(left.positions, before.positions);

    // The other way round is refused, as an empty trajectory has no last row to hold.
    Trajectory empty {1};
    EXPECT_EQ(orvalt_message([&] { empty.extend(before); }), "trajectory: Cannot extend a trajectory without samples.");
}

TEST(TrajectoryTransforms, ScaleWithoutResampling) {
    const Trajectory t = make_trajectory({0.0, 0.5, 1.0}, {{1.0}, {2.0}, {3.0}}, 1.0);
    // At twice the speed the stamps halve, the velocities double and the accelerations grow by the
    // square, so 100 becomes 400.
    const Trajectory s = t.scale(2.0, false);
    EXPECT_EQ(s.times, (Vector {0.0, 0.25, 0.5}));
    EXPECT_EQ(s.duration, 0.5);
    EXPECT_EQ(s.positions, t.positions);
    EXPECT_EQ(s.velocities, (Rows {{20.0}, {40.0}, {60.0}}));
    EXPECT_EQ(s.accelerations, (Rows {{400.0}, {800.0}, {1200.0}}));

    const Trajectory single = make_trajectory({0.0}, {{1.0}}, 0.0);
    // One sample offers no step to resample at. Even with resampling asked for, the sample stays
    // and its velocity is scaled: 10 * 0.5 = 5.
    const Trajectory scaled_single = single.scale(0.5, true);
    EXPECT_EQ(scaled_single.times, (Vector {0.0}));
    EXPECT_EQ(scaled_single.velocities, (Rows {{5.0}}));
}

TEST(TrajectoryTransforms, ScaleResamplesAtTheUnscaledStep) {
    const Trajectory t = make_trajectory({0.0, 0.125, 0.25, 0.375, 0.5}, {{0.0}, {1.0}, {2.0}, {3.0}, {4.0}}, 0.5);
    // Half speed stretches the duration from 0.5 to 1 while the step stays 0.125, which makes
    // eight steps and nine samples. New sample i falls on the old time 0.0625 * i, so its position
    // is 0.5 * i, its velocity 10 * 0.5 * i * 0.5 = 2.5 * i and its acceleration 100 * 0.5 * i *
    // 0.25 = 12.5 * i.
    const Trajectory s = t.scale(0.5, true);
    ASSERT_EQ(s.times.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(s.times[i], 0.125 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(s.positions[i][0], 0.5 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(s.velocities[i][0], 2.5 * static_cast<double>(i));
        EXPECT_DOUBLE_EQ(s.accelerations[i][0], 12.5 * static_cast<double>(i));
    }
    // The end is compared exactly: it has to be the last input sample with its rates scaled, not
    // an interpolated one close to it.
    EXPECT_EQ(s.times.back(), 1.0);
    EXPECT_EQ(s.positions.back(), (Vector {4.0}));
    EXPECT_EQ(s.velocities.back(), (Vector {20.0}));
    EXPECT_EQ(s.accelerations.back(), (Vector {100.0}));
    EXPECT_EQ(s.duration, 1.0);
}

TEST(TrajectoryTransforms, ResamplingNeverLeavesTheSpanOfTwoSamples) {
    // A joint resting on its limit of 2.09: (1 - s) 2.09 + s 2.09 rounds past it for some s.
    const double limit = 2.09;
    const Trajectory t = make_trajectory({0.0, 0.01, 0.02, 0.03}, {{2.0}, {limit}, {limit}, {limit}}, 0.03);
    // These speeds put new samples between the old ones, where interpolation could round past the
    // limit.
    for (const double speed : {0.3, 0.7, 0.9, 0.37}) {
        const Trajectory s = t.scale(speed, true);
        for (const auto& row : s.positions) {
            EXPECT_LE(row[0], limit) << speed;
        }
    }
    Vector position;
    // The times run from 0.01002 to 0.02998, between resting samples. Both neighbours equal the
    // limit, so a value above or below it would be a rounding error, and equality is asked for.
    for (int k = 1; k < 1000; ++k) {
        t.at_time(0.01 + 0.02 * k / 1000.0, position);
        EXPECT_EQ(position[0], limit) << k;
    }
}

TEST(TrajectoryTransforms, ScaleAfterAppendingToASingleSampleEnds) {
    // The first two stamps are equal, so the first step cannot serve as the resampling step.
    Trajectory t = make_trajectory({0.0}, {{1.0}}, 0.0);
    t.append(make_trajectory({0.0, 0.01, 0.02}, {{1.0}, {2.0}, {3.0}}, 0.02));
    ASSERT_EQ(t.times, (Vector {0.0, 0.0, 0.01, 0.02}));
    // Half speed gives the stamps 0, 0, 0.02 and 0.04. The step 0.01 comes from the first pair
    // that advances, which makes five samples. The one at 0.01 lies at the old time 0.005, halfway
    // from 1.0 to 2.0, hence 1.5.
    const Trajectory s = t.scale(0.5, true);
    ASSERT_EQ(s.times.size(), 5u);
    const Vector expected_positions {1.0, 1.5, 2.0, 2.5, 3.0};
    for (std::size_t i = 0; i < s.times.size(); ++i) {
        EXPECT_NEAR(s.times[i], 0.01 * static_cast<double>(i), 1e-15);
        EXPECT_NEAR(s.positions[i][0], expected_positions[i], 1e-12);
    }
    EXPECT_EQ(s.duration, 0.04);
    // The check is strict although the input has the stamp 0 twice: resampling must not carry the
    // repeated stamp over.
    expect_invariants(s, true, "scale after append");

    // No step advances at all: the merely scaled copy.
    const Trajectory still = make_trajectory({0.0, 0.0}, {{1.0}, {2.0}}, 0.0);
    EXPECT_EQ(still.scale(2.0, true).times, (Vector {0.0, 0.0}));
    // Falling stamps end as well.
    const Trajectory falling = make_trajectory({0.0, -0.5, 0.5}, {{1.0}, {2.0}, {3.0}}, 0.5);
    EXPECT_EQ(falling.scale(1.0, true).times.back(), 0.5);
}

TEST(TrajectoryTransforms, ScaleRefusesSpeedsItCannotUse) {
    const Trajectory t = make_trajectory({0.0, 0.01, 0.02}, {{1.0}, {2.0}, {3.0}}, 0.02);
    EXPECT_EQ(orvalt_message([&] { (void)t.scale(0.0); }),
              "trajectory: The speed '0' is not a positive finite number.");
    EXPECT_EQ(orvalt_message([&] { (void)t.scale(-1.0, false); }),
              "trajectory: The speed '-1' is not a positive finite number.");
    EXPECT_EQ(orvalt_message([&] { (void)t.scale(std::nan("")); }),
              "trajectory: The speed 'nan' is not a positive finite number.");
    // 1e-320 is a subnormal number. It is positive and finite, so it passes the first check, but
    // it is stored with few digits, which is why the message shows 9.99989e-321. Dividing 0.02 by
    // it overflows to infinity.
    EXPECT_EQ(orvalt_message([&] { (void)t.scale(1e-320); }),
              "trajectory: The duration '0.02' scaled by the speed '9.99989e-321' is not finite.");
    // Here 0.02 / 1e-300 = 2e298 is still finite, so the sample count stops it. At a step of 0.01
    // that is 2e300 samples, more than an integer type holds, so the count has to meet the cap
    // before it is converted to one.
    EXPECT_EQ(orvalt_message([&] { (void)t.scale(1e-300); }),
              "trajectory: The speed '1e-300' makes the trajectory too long to resample at its time step '0.01': "
              "it would take more than 8388608 samples.");
    // A tiny first step asks for trillions of samples, far beyond any memory. The cap is the
    // memory of one trajectory: 1 GiB of one-joint samples.
    const Trajectory tiny_step = make_trajectory({0.0, 1e-12, 1.0}, {{1.0}, {2.0}, {3.0}}, 1.0);
    // The scaled duration 2 over a step of 1e-12 is 2e12 samples. The cap 8388608 is 2 to the
    // power 23, so 1 GiB leaves 128 bytes for a sample.
    EXPECT_EQ(orvalt_message([&] { (void)tiny_step.scale(0.5); }),
              "trajectory: The speed '0.5' makes the trajectory too long to resample at its time step '1e-12': "
              "it would take more than 8388608 samples.");
    EXPECT_EQ(tiny_step.scale(0.5, false).times.size(), 3u) << "without resampling nothing grows";
}

TEST(TrajectoryTransforms, FilterPathCases) {
    struct Case {
        std::string name;
        Rows positions;
        Vector max_distance;
        Rows expected;
    };
    // A sample may go if one parameter s on the straight move between kept samples brings each
    // joint within its max_distance, and the first and last samples stay. In the last case joint 0
    // allows s from 0.1 to 0.3 and joint 1 from 0.7 to 0.9, so the middle sample stays. In the
    // corner case (2, 0) stays, as on the way to (2, 1) joint 0 needs s near 1 and joint 1 near 0.
    const std::vector<Case> cases = {
        {"collinear", {{0.0, 0.0}, {0.25, 0.5}, {0.5, 1.0}, {1.0, 2.0}}, {0.01, 0.01}, {{0.0, 0.0}, {1.0, 2.0}}},
        {"two samples", {{0.0, 0.0}, {1.0, 1.0}}, {1.0, 1.0}, {{0.0, 0.0}, {1.0, 1.0}}},
        {"one sample", {{0.0, 0.0}}, {1.0, 1.0}, {{0.0, 0.0}}},
        {"zero tolerance, on the segment", {{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}, {0.0, 0.0}, {{0.0, 0.0}, {1.0, 1.0}}},
        {"zero tolerance, off the segment",
         {{0.0, 0.0}, {0.5, 0.5000001}, {1.0, 1.0}},
         {0.0, 0.0},
         {{0.0, 0.0}, {0.5, 0.5000001}, {1.0, 1.0}}},
        {"constant joint moves away",
         {{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}},
         {0.1, 0.1},
         {{0.0, 0.0}, {0.5, 1.0}, {1.0, 0.0}}},
        {"corner",
         {{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}, {2.0, 1.0}, {2.0, 2.0}},
         {0.05, 0.05},
         {{0.0, 0.0}, {2.0, 0.0}, {2.0, 2.0}}},
        // Each joint alone allows a parameter, but no single one fits both.
        {"no common parameter", {{0.0, 0.0}, {0.2, 0.8}, {1.0, 1.0}}, {0.1, 0.1}, {{0.0, 0.0}, {0.2, 0.8}, {1.0, 1.0}}},
    };
    for (const auto& c : cases) {
        Vector times;
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            times.push_back(static_cast<double>(i));
        }
        const Trajectory t = make_trajectory(times, c.positions, times.back());
        EXPECT_EQ(t.filter_path(c.max_distance), c.expected) << c.name;
    }

    Trajectory no_joints {0};
    no_joints.times = {0.0, 1.0, 2.0};
    no_joints.positions = {{}, {}, {}};
    no_joints.velocities = no_joints.positions;
    no_joints.accelerations = no_joints.positions;
    // Without joints no sample can deviate, so the middle one of three goes and the two ends
    // remain. The empty tolerance list matches the joint count 0.
    EXPECT_EQ(no_joints.filter_path({}).size(), 2u);

    const Trajectory t = make_trajectory({0.0, 1.0}, {{0.0, 0.0}, {1.0, 1.0}}, 1.0);
    EXPECT_EQ(orvalt_message([&] { (void)t.filter_path({0.1}); }),
              "trajectory: Mismatch of degrees_of_freedom, trajectory has '2', while max_distance has '1'.");
    // A NaN tolerance kept only the ends, one straight move that may cut through obstacles.
    const double infinite = std::numeric_limits<double>::infinity();
    // The message names the bad value and its joint, counted from 0. t has two samples and nothing
    // to drop, so the tolerances are checked even when the path needs no filtering.
    const std::pair<Vector, std::string> bad_tolerances[] = {
        {{0.1, std::nan("")}, "trajectory: The max_distance 'nan' of joint 1 is not a finite, non-negative number."},
        {{-0.1, 0.1}, "trajectory: The max_distance '-0.1' of joint 0 is not a finite, non-negative number."},
        {{0.1, infinite}, "trajectory: The max_distance 'inf' of joint 1 is not a finite, non-negative number."},
    };
    for (const auto& [tolerance, message] : bad_tolerances) {
        EXPECT_EQ(orvalt_message([&] { (void)t.filter_path(tolerance); }), message);
    }
}

TEST(TrajectoryTransforms, FilteredSamplesLieInTheTube) {
    // The fixed seed gives the same trajectories on each run with one standard library. The rounds
    // share the generator, so an added draw changes those that follow.
    std::mt19937 random(7);
    const Vector tolerance {0.2, 0.3, 0.1};
    for (int round = 0; round < 20; ++round) {
        const Trajectory t = random_trajectory(random, 3, 30, 0.01);
        const auto kept = t.filter_path(tolerance);
        ASSERT_GE(kept.size(), 2u);
        EXPECT_EQ(kept.front(), t.positions.front());
        EXPECT_EQ(kept.back(), t.positions.back());
        // Every sample lies near the polyline of kept samples, checked by dense sampling of each segment.
        std::size_t segment = 0;
        // Walks along the samples together with the segment they belong to. On meeting the next
        // kept sample the segment moves on, and as kept samples are copies of input rows, plain
        // equality finds them.
        for (std::size_t i = 0; i < t.positions.size(); ++i) {
            if (segment + 1 < kept.size() && t.positions[i] == kept[segment + 1] && i > 0) {
                ++segment;
            }
            const auto& a = kept[segment];
            // After the last kept sample there is no next one, so min makes both ends the same
            // point instead of reading past the list.
            const auto& b = kept[std::min(segment + 1, kept.size() - 1)];
            bool near = false;
            // One s must fit the three joints at once. The extra 1e-3 covers the grid: two
            // positions differ by at most 6, and the nearest grid point is at most 0.00005 away in
            // s, which shifts a joint by 0.0003 at most.
            for (int step = 0; step <= 10000 && !near; ++step) {
                const double s = step / 10000.0;
                near = true;
                for (std::size_t k = 0; k < 3; ++k) {
                    near = near && std::abs(t.positions[i][k] - (a[k] + s * (b[k] - a[k]))) <= tolerance[k] + 1e-3;
                }
            }
            EXPECT_TRUE(near) << "round " << round << " sample " << i;
        }
    }
}

TEST(TrajectoryTransforms, TransformationsKeepTheInvariants) {
    std::mt19937 random(42);
    for (int round = 0; round < 50; ++round) {
        // Gives 1 to 7 joints and, below, 2 to 41 samples, two being the fewest that have a step
        // to resample at.
        const std::size_t dofs = 1 + random() % 7;
        const std::size_t samples = 2 + random() % 40;
        const Trajectory t = random_trajectory(random, dofs, samples, 0.01);
        const std::string label = "round " + std::to_string(round);
        expect_invariants(t, true, label + " input");
        expect_invariants(t.reverse(), true, label + " reverse");
        // The start stays below samples and at least one step is asked for, so the slice holds a
        // sample, possibly a single one with duration 0.
        expect_invariants(t.slice(random() % samples, 1 + random() % samples), true, label + " slice");
        for (double speed : {0.3, 0.5, 1.0, 1.7, 3.0}) {
            expect_invariants(t.scale(speed, true), true, label + " scale " + std::to_string(speed));
            expect_invariants(t.scale(speed, false), true, label + " scale unsampled " + std::to_string(speed));
        }
        Trajectory joined = t;
        joined.append(random_trajectory(random, dofs, 2 + random() % 40, 0.01));
        expect_invariants(joined, false, label + " append");
        // Of another length, as equal lengths end on the other's last stamp but the larger duration.
        const std::size_t partner =
            round % 2 == 0 || samples == 2 ? samples + 1 + random() % 10 : 2 + random() % (samples - 2);
        Trajectory wide = t;
        // The partner has up to ten samples more, or fewer but at least two. With 2 samples there
        // is no shorter choice, and the modulo by samples - 2 would divide by zero. The shorter
        // one's last stamp can lie off the longer one's grid, and the result must still rise
        // strictly to the larger duration.
        wide.extend(random_trajectory(random, 1 + random() % 7, partner, 0.01));
        expect_invariants(wide, true, label + " extend");
        // Resampling a joined trajectory stays on the grid and keeps its ends.
        const Trajectory resampled = joined.scale(0.8, true);
        expect_invariants(resampled, true, label + " scale of append");
        EXPECT_EQ(resampled.positions.back(), joined.positions.back());
    }
}
