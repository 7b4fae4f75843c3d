/*
 * Checks the joint-space sampler through its draws: goal-biased box samples, samples from the
 * ellipsoid around start and goal, and the unit ball samples. Samplers are built from double
 * limits and a fixed seed, so a run can be repeated, while the draws themselves are floats;
 * several tests turn on the rounding between the two. Ellipsoid draws need set_start_goal first
 * and set_max_cost after it, an order the last test checks by breaking it. The bounds come from
 * geometry worked out by hand, with small allowances for float rounding.
 */
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/sampling/sampler.hpp>

#include "planar_scene.hpp"

using namespace orvalt;
using sampling_based::Sampler;
using test::length;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Sampler, BoxSamplesStayInsideAndAboutOneInAHundredIsTheGoal) {
    Sampler sampler({-1.0, 0.0, 2.0}, {1.0, 0.5, 2.0}, 7);
    const std::vector<float> goal {0.123456f, 0.3f, 2.0f};
    int goals = 0;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const auto x = sampler.sample_goal_biased(goal);
        ASSERT_EQ(x.size(), 3u);
        // Exact comparison tells goal draws from box draws, so the goal has to come back bit for
        // bit. Its odd first coordinate makes a chance match by a box draw very unlikely.
        if (x == goal) {
            ++goals;
            continue;
        }
        EXPECT_GE(x[0], -1.0f);
        EXPECT_LE(x[0], 1.0f);
        EXPECT_GE(x[1], 0.0f);
        EXPECT_LE(x[1], 0.5f);
        EXPECT_EQ(x[2], 2.0f) << "a joint with equal limits has one value";
    }
    // One in a hundred of 20000 draws is about 200 goals; the bounds of 100 and 400 leave a factor
    // of two either way.
    EXPECT_GT(goals, draws / 200);
    EXPECT_LT(goals, draws / 50);
}

TEST(Sampler, EqualSeedsDrawEqualSequences) {
    Sampler a({-1.0, -1.0}, {1.0, 1.0}, 42), b({-1.0, -1.0}, {1.0, 1.0}, 42);
    for (auto* sampler : {&a, &b}) {
        sampler->set_start_goal({-0.5f, 0.0f}, {0.5f, 0.0f});
        sampler->set_max_cost(1.5f);
    }
    // The two kinds of draw alternate, so a sampler that used up a different amount of randomness
    // in one kind would show in the next comparison.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(a.sample_goal_biased({0.5f, 0.0f}), b.sample_goal_biased({0.5f, 0.0f}));
        ASSERT_EQ(a.sample_ellipse(), b.sample_ellipse());
    }
}

// Continuous joints have infinite limits: their samples stay finite, within half a turn of the
// start and goal once those are known (of 0 before), and on the finite side of a one-sided limit.
TEST(Sampler, InfiniteLimitsGiveFiniteSamples) {
    struct Case {
        double min, max;
        float start, goal;
        double low, high;  // the span once start and goal are known
    };
    // The span runs from the smaller of start and goal less pi to the larger plus pi, cut at a
    // finite limit. In the third case the start, 12, is the larger, so the top is 12 + pi, while
    // the limit 10 replaces 11 - pi at the bottom.
    const double pi = std::numbers::pi;
    for (const Case& c :
         {Case {-inf, inf, 1.0f, 5.0f, 1.0 - pi, 5.0 + pi}, Case {-inf, -10.0, -12.0f, -11.0f, -12.0 - pi, -10.0},
          Case {10.0, inf, 12.0f, 11.0f, 10.0, 12.0 + pi}}) {
        SCOPED_TRACE(testing::Message() << "limits [" << c.min << ", " << c.max << "]");
        Sampler sampler({c.min}, {c.max}, 3);
        for (int i = 0; i < 200; ++i) {
            const float x = sampler.sample_goal_biased({c.goal})[0];
            ASSERT_TRUE(std::isfinite(x));
            // Before start and goal are set, the centre is 0 moved into the limits: 0, -10 and 10
            // for the three cases. The extra 10 makes room for goal draws, since the first case's
            // goal of 5 is already further than pi from 0.
            ASSERT_LE(std::abs(x - float(std::clamp(0.0, c.min, c.max))), 10.0f + float(pi));
        }
        sampler.set_start_goal({c.start}, {c.goal});
        // The cost exceeds the start-goal distance by 1, which leaves the ellipsoid some length
        // beyond both points.
        sampler.set_max_cost(std::abs(c.goal - c.start) + 1.0f);
        for (int i = 0; i < 500; ++i) {
            const float x = sampler.sample_goal_biased({c.goal})[0];
            ASSERT_TRUE(std::isfinite(x));
            EXPECT_GE(x, float(c.low) - 1e-5f);
            EXPECT_LE(x, float(c.high) + 1e-5f);
            EXPECT_TRUE(std::isfinite(sampler.sample_ellipse()[0]));
        }
    }
}

TEST(Sampler, OneJointEllipseIsTheSegmentAroundTheCentre) {
    // The centre is (-1 + 0.5) / 2 = -0.25 and the half-length 3 / 2 = 1.5, so the unclamped
    // segment is [-1.75, 1.25]. The upper limit of 1 cuts off its last twelfth, while the lower
    // limit of -10 is out of reach.
    Sampler sampler({-10.0}, {1.0}, 5);
    sampler.set_start_goal({-1.0f}, {0.5f});
    sampler.set_max_cost(3.0f);
    float lowest = 10.0f, highest = -10.0f;
    for (int i = 0; i < 2000; ++i) {
        const float x = sampler.sample_ellipse()[0];
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
        ASSERT_GE(x, -0.25f - 1.5f - 1e-5f);
        ASSERT_LE(x, 1.0f) << "clamped to the upper limit";
    }
    EXPECT_LT(lowest, -1.6f);
    EXPECT_EQ(highest, 1.0f) << "samples beyond the limit lie exactly on it";
}

TEST(Sampler, EllipseSamplesLieInTheInformedSet) {
    const std::vector<float> start {0.1f, -0.2f, 0.3f, 0.0f, 1.0f, -1.0f}, goal {1.0f, 0.5f, -0.4f, 0.2f, 0.0f, 0.5f};
    const float c_min = length(start, goal);
    // A point is in the informed set when its distances to start and goal add up to no more than
    // the cost. At c_min the set shrinks to the segment between them. The limits of ±100 are far
    // outside the largest set, so clamping cannot hide a stray sample.
    for (float cost : {c_min, c_min * 1.3f, c_min * 3.0f}) {
        SCOPED_TRACE(cost);
        Sampler sampler(std::vector<double>(6, -100.0), std::vector<double>(6, 100.0), 11);
        sampler.set_start_goal(start, goal);
        sampler.set_max_cost(cost);
        for (int i = 0; i < 1000; ++i) {
            const auto x = sampler.sample_ellipse();
            ASSERT_LE(length(x, start) + length(x, goal), cost * (1.0f + 1e-4f) + 1e-5f);
        }
    }
}

// 0.1 narrowed to float lies beyond 0.1: a sample beyond a limit lands on the float next to it on
// its inner side.
TEST(Sampler, EllipseBeyondTheLimitsIsClampedOntoThem) {
    Sampler sampler({-0.1, -0.1}, {0.1, 0.1}, 13);
    sampler.set_start_goal({-0.1f, 0.0f}, {0.1f, 0.0f});
    sampler.set_max_cost(2.0f);
    // 0.1f is greater than the double 0.1, so the outermost float within the limits is the one
    // just below it. The assertions below compare in double because a comparison in float would
    // not see the difference.
    const float face = std::nextafter(0.1f, 0.0f);
    int on_face = 0;
    for (int i = 0; i < 500; ++i) {
        for (float x : sampler.sample_ellipse()) {
            ASSERT_GE(double(x), -0.1);
            ASSERT_LE(double(x), 0.1);
            on_face += x == -face || x == face;
        }
    }
    // Coordinates are counted, two per sample, so 1000 in all. The ellipse reaches about 1 from
    // the centre along both axes against limits of 0.1, so a large share must be clamped.
    EXPECT_GT(on_face, 250);
}

// Catalogue limits such as the Panda's -2.8973 round outward when narrowed to
// float; a position beyond them cannot be timed. Start and goal on the limits and a wide
// ellipsoid put many draws on the limits themselves.
TEST(Sampler, DrawsForCatalogueModelsStayWithinTheirLimits) {
    for (const char* id : {"franka_panda", "kuka_iiwa7", "kinova_gen3_7dof", "ufactory_xarm7"}) {
        SCOPED_TRACE(id);
        const auto robot = Robot::from_model(id);
        const auto min = robot->get_min_position();
        const auto max = robot->get_max_position();
        // Without a limit that rounds outward, the range checks below would pass even with plain
        // narrowing, so the model must have at least one.
        bool rounds_outward = false;
        for (std::size_t k = 0; k < min.size(); ++k) {
            rounds_outward = rounds_outward || double(float(min[k])) < min[k] || double(float(max[k])) > max[k];
        }
        ASSERT_TRUE(rounds_outward) << "the model shows the fault";

        Sampler sampler(min, max, 23);
        sampler.set_start_goal(std::vector<float>(min.begin(), min.end()), std::vector<float>(max.begin(), max.end()));
        sampler.set_max_cost(50.0f);
        std::size_t on_limit = 0;
        const std::vector<float> goal(max.begin(), max.end());
        for (int i = 0; i < 2000; ++i) {
            for (const auto& x : {sampler.sample_ellipse(), sampler.sample_goal_biased(goal)}) {
                // The goal is the upper limits narrowed to nearest and may itself lie just outside
                // them. A goal draw returns it unchanged, so it is left out of the range check.
                if (x == goal) {
                    continue;
                }
                for (std::size_t k = 0; k < min.size(); ++k) {
                    ASSERT_GE(double(x[k]), min[k]) << "joint " << k;
                    ASSERT_LE(double(x[k]), max[k]) << "joint " << k;
                    // A clamped sample can sit one float inside the double limit. For magnitudes
                    // below 8 that step is under 5e-7, so 1e-6 still counts it as on the limit.
                    on_limit += std::abs(double(x[k]) - min[k]) < 1e-6 || std::abs(double(x[k]) - max[k]) < 1e-6;
                }
            }
        }
        EXPECT_GT(on_limit, 1000u);
    }
}

// Limits that hold no float between them (0.1 rounds up, 0.7 down): the float samples stay next
// to the lower limit, and stand for the lower double limit itself. Other joints widen as they are.
TEST(Sampler, JointsWithoutAFloatInsideTheirLimitsStandOnTheirLowerLimit) {
    const double above_point_one = std::nextafter(0.1, 1.0);
    // Joints 0 and 1 have equal limits that no float matches, and joint 2 spans two neighbouring
    // doubles with no float among them. Joint 3 is fixed at 2.0, which a float holds exactly, and
    // joint 4 is an ordinary interval.
    const std::vector<double> min {0.1, 0.7, 0.1, 2.0, -1.0}, max {0.1, 0.7, above_point_one, 2.0, 1.0};
    Sampler sampler(min, max, 29);
    sampler.set_start_goal({0.1f, 0.7f, 0.1f, 2.0f, -1.0f}, {0.1f, 0.7f, 0.1f, 2.0f, 1.0f});
    sampler.set_max_cost(3.0f);
    const std::vector<float> goal {0.1f, 0.7f, 0.1f, 2.0f, 1.0f};
    for (int i = 0; i < 200; ++i) {
        for (const auto& x : {sampler.sample_goal_biased(goal), sampler.sample_ellipse()}) {
            // The float sample cannot equal 0.1 or 0.7, so joint_position has to put back the
            // double limit for joints 0 to 2 and plainly widen the others.
            const auto q = sampler.joint_position(x);
            ASSERT_EQ(q.size(), 5u);
            EXPECT_EQ(q[0], 0.1);
            EXPECT_EQ(q[1], 0.7);
            EXPECT_EQ(q[2], 0.1);
            EXPECT_EQ(q[3], 2.0);
            EXPECT_EQ(q[4], double(x[4]));
        }
    }
    EXPECT_THROW((void)sampler.joint_position({0.1f}), OrvaltError);
}

TEST(Sampler, CostJustBelowTheDistanceGivesTheSegment) {
    Sampler sampler({-5.0, -5.0}, {5.0, 5.0}, 17);
    sampler.set_start_goal({0.0f, 0.0f}, {3.0f, 4.0f});
    // Start and goal are exactly 5 apart, and the cost is one float less, as rounding in a summed
    // path cost can leave it. The ellipsoid's width comes from cost² - distance², here slightly
    // negative, and its bare square root would be NaN.
    sampler.set_max_cost(std::nextafter(5.0f, 0.0f));
    for (int i = 0; i < 100; ++i) {
        const auto x = sampler.sample_ellipse();
        ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
        // On the line from (0, 0) to (3, 4), 4x equals 3y, so this difference measures how far the
        // sample strays sideways.
        EXPECT_NEAR(x[0] * 4.0f - x[1] * 3.0f, 0.0f, 1e-4f) << "on the start-goal line";
    }
}

TEST(Sampler, UnitBallSamplesAreNoLongerThanOne) {
    for (std::size_t dofs : {1u, 2u, 7u}) {
        Sampler sampler(std::vector<double>(dofs, -1.0), std::vector<double>(dofs, 1.0), 19);
        for (int i = 0; i < 1000; ++i) {
            const auto x = sampler.sample_unit_ball();
            ASSERT_EQ(std::size_t(x.size()), dofs);
            ASSERT_LE(x.norm(), 1.0f + 1e-6f);
        }
    }
}

TEST(Sampler, BadInputIsRefusedByName) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Limits {
        std::vector<double> min, max;
        const char* message;
    };
    // The NaN limit needs its own case: comparisons with NaN are false, so a test for lower >
    // upper alone would let it through.
    for (const Limits& c : {Limits {{}, {}, "limits are empty"},
                            Limits {{0.0, 0.0}, {1.0}, "lower limits have 2 entries, but its upper limits have 1"},
                            Limits {{0.0, nan}, {1.0, 1.0}, "joint 1"},
                            Limits {{2.0}, {1.0}, "joint 0 ([2.000000, 1.000000]) are not an interval"}}) {
        try {
            Sampler sampler(c.min, c.max, 1);
            ADD_FAILURE() << c.message;
        } catch (const OrvaltError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        }
    }

    // One sampler passes through the states in turn, so the order of these checks matters:
    // set_max_cost must fail before the valid set_start_goal, and sample_ellipse after it but
    // before a cost is accepted.
    Sampler sampler({-1.0, -1.0}, {1.0, 1.0}, 1);
    EXPECT_THROW(sampler.set_max_cost(1.0f), OrvaltError) << "before start and goal";
    EXPECT_THROW(sampler.set_start_goal({0.0f}, {1.0f, 1.0f}), OrvaltError);
    EXPECT_THROW(sampler.set_start_goal({0.0f, 0.0f}, {std::nanf(""), 1.0f}), OrvaltError);
    EXPECT_THROW(sampler.sample_goal_biased({1.0f}), OrvaltError);
    sampler.set_start_goal({0.0f, 0.0f}, {1.0f, 1.0f});
    EXPECT_THROW(sampler.sample_ellipse(), OrvaltError) << "before a best cost";
    EXPECT_THROW(sampler.set_max_cost(std::numeric_limits<float>::infinity()), OrvaltError);
}

}  // namespace
