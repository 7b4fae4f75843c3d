// The lower bound by which the path search passes over candidates without timing them: it must
// never exceed a duration the waypoint timing reaches, and it must stay out where it does not hold.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/loss.hpp>

#include "../../../planner/point_to_point/duration_bound.hpp"

namespace orvalt {
namespace {

//! A request of a six-axis arm at rest at both ends, through `count` random positions.
mirvek::InputParameter bound_request(std::mt19937& random, std::size_t count, double span = 3.0) {
    std::uniform_real_distribution<double> position(-span, span);
    mirvek::InputParameter input(6, count);
    const std::vector<double> velocity {2.09, 2.09, 3.14, 3.14, 3.14, 3.14};
    for (std::size_t d = 0; d < 6; ++d) {
        input.current_position[d] = position(random);
        input.target_position[d] = position(random);
        input.max_velocity[d] = velocity[d];
        input.max_acceleration[d] = 4.0 * velocity[d];
        input.max_jerk[d] = 32.0 * velocity[d];
    }
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<double> q(6);
        for (double& value : q) {
            value = position(random);
        }
        input.intermediate_positions.push_back(q);
    }
    input.synchronization = mirvek::Synchronization::Phase;
    return input;
}

TEST(DurationBound, NeverExceedsATimedDurationAtAnyBudget) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        const std::size_t count = static_cast<std::size_t>(trial % 4);
        // Long moves and short ones, which reach neither full velocity nor full acceleration.
        const bool short_moves = trial % 3 == 2;
        const auto input = bound_request(random, count, short_moves ? 0.05 : 3.0);
        const auto bound = detail::path_duration_bound(input);
        ASSERT_TRUE(bound.has_value());
        for (const std::size_t budget : {0u, 8u, 96u}) {
            mirvek::Mirvek generator(6, 0.002, std::max<std::size_t>(count, 1));
            generator.calculator.waypoints_calculator.global_iterations = budget;
            generator.calculator.waypoints_calculator.local_iterations = std::min<std::size_t>(budget, 16);
            mirvek::Trajectory profile(6, std::max<std::size_t>(count, 1));
            if (static_cast<int>(generator.calculate(input, profile)) < 0) {
                continue;
            }
            EXPECT_LE(*bound, profile.duration) << "trial " << trial << ", budget " << budget;
            // Far below the duration it would pass over nothing.
            if (!short_moves) {
                EXPECT_GT(*bound, 0.5 * profile.duration) << "trial " << trial << ", budget " << budget;
            }
            if (count == 0) {
                // A straight move from rest to rest takes exactly its slowest joint's shortest time.
                EXPECT_NEAR(*bound, profile.duration, 1e-6 * profile.duration) << "trial " << trial;
            }
            if (budget == 0) {
                // Without a budget the timing stops at every position: each section takes exactly
                // its slowest joint's shortest time from rest to rest.
                const auto stopping = detail::path_duration_bound(input, true);
                ASSERT_TRUE(stopping.has_value());
                EXPECT_LE(*stopping, profile.duration) << "trial " << trial;
                EXPECT_NEAR(*stopping, profile.duration, 1e-6 * profile.duration) << "trial " << trial;
                EXPECT_GE(*stopping, *bound);
            }
        }
    }
}

//! Moves short and long against each limit: the bound reaches the timed duration of a single joint
//! whose jerk, acceleration or velocity limit is what decides, and never exceeds it.
TEST(DurationBound, IsTheShortestTimeOfAStraightMoveWhicheverLimitDecides) {
    for (const double distance : {1e-4, 0.01, 0.05, 0.2, 0.7, 1.5, 4.0}) {
        for (const auto& [v, a, j] : std::vector<std::tuple<double, double, double>> {
                 {2.09, 8.4, 67.0}, {3.14, 12.6, 100.5}, {0.5, 8.0, 20.0}, {1.0, 1.0, 1000.0}}) {
            mirvek::InputParameter input(1, 0);
            input.target_position[0] = distance;
            input.max_velocity[0] = v;
            input.max_acceleration[0] = a;
            input.max_jerk[0] = j;
            input.synchronization = mirvek::Synchronization::Phase;
            mirvek::Mirvek generator(1, 0.002, 1);
            mirvek::Trajectory profile(1, 1);
            ASSERT_GE(static_cast<int>(generator.calculate(input, profile)), 0);
            const auto bound = detail::path_duration_bound(input);
            ASSERT_TRUE(bound.has_value());
            EXPECT_LE(*bound, profile.duration) << distance << " " << v << " " << a << " " << j;
            EXPECT_NEAR(*bound, profile.duration, 1e-7 * profile.duration)
                << distance << " " << v << " " << a << " " << j;
        }
    }
}

//! A joint that turns at each intermediate position stops there: between two turns, and from rest
//! to a turn, the bound comes close to the timing's best, and never above it. Moves too short to
//! reach full acceleration are bounded less tightly.
TEST(DurationBound, FollowsAJointThatTurnsAtEveryPosition) {
    for (const auto& [turns, share] : std::vector<std::pair<std::vector<double>, double>> {
             {{1.0, -1.0}, 0.99}, {{0.3, -0.2, 0.4}, 0.99}, {{2.5, 0.1}, 0.99}, {{0.02, -0.03}, 0.85}}) {
        mirvek::InputParameter input(1, turns.size());
        for (const double turn : turns) {
            input.intermediate_positions.push_back({turn});
        }
        input.target_position[0] = 0.0;
        input.max_velocity[0] = 2.09;
        input.max_acceleration[0] = 8.4;
        input.max_jerk[0] = 67.0;
        input.synchronization = mirvek::Synchronization::Phase;
        mirvek::Mirvek generator(1, 0.002, turns.size());
        generator.calculator.waypoints_calculator.global_iterations = 96;
        generator.calculator.waypoints_calculator.local_iterations = 16;
        mirvek::Trajectory profile(1, turns.size());
        ASSERT_GE(static_cast<int>(generator.calculate(input, profile)), 0);
        const auto bound = detail::path_duration_bound(input);
        ASSERT_TRUE(bound.has_value());
        EXPECT_LE(*bound, profile.duration) << turns.size();
        EXPECT_GT(*bound, share * profile.duration) << turns.size();
    }
}

TEST(DurationBound, LossBoundAddsTheTimingFreeTermsOnly) {
    std::mt19937 random(11);
    const auto input = bound_request(random, 2);
    const Motion motion("bound", nullptr, Waypoint(input.current_position), Waypoint(input.target_position));
    const auto duration = detail::path_duration_bound(input);
    const auto loss = detail::path_loss_bound(motion, input);
    ASSERT_TRUE(duration && loss);
    EXPECT_NEAR(*loss - *duration, motion::Loss::path_length_term(motion, input), 1e-12);
    EXPECT_GT(motion::Loss::path_length_term(motion, input), 0.0);
}

// The search asks only whether the loss bound reaches what a candidate must beat; the answer
// that stops at the first part of the bound that reaches it is the whole bound's, right at the
// bound as well.
TEST(DurationBound, ReachesExactlyWhereTheLossBoundDoes) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 200; ++trial) {
        // Straight moves, a few turns, and short moves that reach no limit.
        const auto input = bound_request(random, static_cast<std::size_t>(trial % 4), trial % 3 == 2 ? 0.05 : 3.0);
        const Motion motion("bound", nullptr, Waypoint(input.current_position), Waypoint(input.target_position));
        for (const bool stops : {false, true}) {
            const auto loss = detail::path_loss_bound(motion, input, stops);
            ASSERT_TRUE(loss.has_value());
            for (const double must_beat :
                 {*loss, std::nextafter(*loss, 0.0), std::nextafter(*loss, 10.0), 0.9 * *loss, 1.1 * *loss}) {
                EXPECT_EQ(detail::loss_bound_reaches(motion, input, stops, must_beat), *loss >= must_beat)
                    << "trial " << trial << ", stops " << stops << ", must beat " << must_beat;
            }
        }
    }
    auto input = bound_request(random, 1);
    const Motion motion("bound", nullptr, Waypoint(input.current_position), Waypoint(input.target_position));
    input.enabled[4] = false;
    EXPECT_FALSE(detail::loss_bound_reaches(motion, input, false, 0.0)) << "no bound reaches nothing";
}

TEST(DurationBound, StaysOutWhereItDoesNotHold) {
    std::mt19937 random(3);
    const auto base = bound_request(random, 1);
    const std::vector<std::pair<const char*, void (*)(mirvek::InputParameter&)>> cases {
        {"moving start", [](mirvek::InputParameter& in) { in.current_velocity[2] = 0.5; }},
        {"accelerating goal", [](mirvek::InputParameter& in) { in.target_acceleration[0] = -1.0; }},
        {"disabled joint", [](mirvek::InputParameter& in) { in.enabled[4] = false; }},
        {"asymmetric velocity", [](mirvek::InputParameter& in) { in.min_velocity = std::vector<double>(6, -1.0); }},
        {"per-section limits",
         [](mirvek::InputParameter& in) {
             in.per_section_max_velocity = std::vector<std::vector<double>>(2, in.max_velocity);
         }},
        {"velocity interface",
         [](mirvek::InputParameter& in) { in.control_interface = mirvek::ControlInterface::Velocity; }},
        {"zero acceleration limit", [](mirvek::InputParameter& in) { in.max_acceleration[1] = 0.0; }},
        {"short position", [](mirvek::InputParameter& in) { in.intermediate_positions[0].pop_back(); }},
    };
    for (const auto& [name, change] : cases) {
        auto input = base;
        change(input);
        EXPECT_FALSE(detail::path_duration_bound(input).has_value()) << name;
    }
}

}  // namespace
}  // namespace orvalt
