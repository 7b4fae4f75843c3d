// One generator serves a whole path search: its work arrays and the optimiser's trial state carry over from one
// calculation to the next. Whatever they hold, every result must be the one a fresh generator computes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvalt/mirvek/mirvek.hpp"
#include "waypoint_requests.hpp"

using namespace orvalt::mirvek;

namespace {

//! A 6-DoF arm-like request from rest to rest through the given intermediate positions.
InputParameter arm_request(const std::vector<std::vector<double>>& positions) {
    InputParameter input(6);
    input.current_position = {0.2, -1.4, 1.1, -1.2, -1.5, 0.3};
    input.target_position = {-1.1, -0.9, 0.6, -2.0, -1.4, 1.2};
    input.max_velocity = {2.0, 2.0, 3.1, 3.1, 3.1, 3.1};
    input.max_acceleration = {8.0, 8.0, 10.0, 12.0, 12.0, 12.0};
    input.max_jerk = {40.0, 40.0, 50.0, 60.0, 60.0, 60.0};
    input.intermediate_positions = positions;
    return input;
}

//! Paths through one to three positions around the straight move, as a path search produces them.
std::vector<std::vector<std::vector<double>>> arm_paths() {
    return {
        {{-0.4, -1.6, 1.3, -1.5, -1.2, 0.7}},
        {{0.5, -0.8, 0.4, -1.9, -1.6, 0.1}},
        {{-0.3, -1.7, 1.2, -1.1, -1.9, 0.5}, {-0.9, -1.2, 0.9, -1.8, -1.3, 1.0}},
        {{0.1, -1.0, 1.5, -1.4, -1.5, 0.6}, {-0.6, -1.5, 0.2, -2.3, -1.1, 0.9}, {-1.0, -0.8, 0.8, -1.7, -1.6, 1.4}},
    };
}

Result calculate_with(Mirvek& generator, const InputParameter& input, std::size_t global, std::size_t local,
                      Trajectory& trajectory) {
    generator.calculator.waypoints_calculator.global_iterations = global;
    generator.calculator.waypoints_calculator.local_iterations = local;
    return generator.calculator.calculate(input, trajectory, generator.delta_time);
}

//! Empty when both trajectories hold bit for bit the same times and profiles.
std::string difference(const Trajectory& expected, const Trajectory& actual, std::size_t sections, std::size_t dofs) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
    if (!same(expected.duration, actual.duration)) {
        return "duration " + std::to_string(expected.duration) + " != " + std::to_string(actual.duration);
    }
    for (std::size_t s = 0; s < sections; ++s) {
        if (!same(expected.cumulative_times[s], actual.cumulative_times[s])) {
            return "cumulative time of section " + std::to_string(s);
        }
        for (std::size_t d = 0; d < dofs; ++d) {
            const Profile& x = expected.profiles[s][d];
            const Profile& y = actual.profiles[s][d];
            if (!same(x.t, y.t) || !same(x.j, y.j) || !same(x.a, y.a) || !same(x.v, y.v) || !same(x.p, y.p)
                || !same(x.brake.duration, y.brake.duration)) {
                return "profile of section " + std::to_string(s) + " DoF " + std::to_string(d);
            }
        }
    }
    return "";
}

}  // namespace

// A search moves one position, times the path, and moves it back: the generator that timed every step before
// must give each step exactly the result of a fresh generator, also when the budgets, the number of positions
// and the enabled DoFs change between calls.
TEST(WaypointReuse, ReusedGeneratorMatchesAFreshOne) {
    test_support::RequestGenerator random(2718);
    test_support::WaypointOptions options;
    options.max_waypoints = 5;
    const std::size_t budgets[][2] = {{8, 8}, {96, 16}, {0, 0}, {3, 5}, {0, 4}, {8, 0}};
    for (const std::size_t dofs : {1U, 3U, 6U}) {
        Mirvek reused(dofs, 0.001, 5);
        Trajectory reused_trajectory(dofs, 5);
        for (int path = 0; path < 12; ++path) {
            InputParameter input(dofs);
            test_support::fill_waypoints(random, input, options);
            auto& positions = input.intermediate_positions;
            std::size_t position = 0;
            std::size_t dof = 0;
            double offset = 0.0;
            for (int step = 0; step < 8; ++step) {
                const auto& budget = budgets[random.index(std::size(budgets))];
                if (step % 2 == 0) {
                    position = random.index(positions.size());
                    dof = random.index(dofs);
                    offset = random.uniform(-0.3, 0.3);
                    positions[position][dof] += offset;
                } else if (positions.size() > 1 && random.chance(0.25)) {
                    positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(position));
                } else {
                    positions[position][dof] -= offset;
                }
                Mirvek fresh(dofs, 0.001, 5);
                Trajectory fresh_trajectory(dofs, 5);
                const Result expected = calculate_with(fresh, input, budget[0], budget[1], fresh_trajectory);
                const Result actual = calculate_with(reused, input, budget[0], budget[1], reused_trajectory);
                ASSERT_EQ(actual, expected) << test_support::describe_waypoints(input);
                if (expected == Result::Success) {
                    EXPECT_EQ(difference(fresh_trajectory, reused_trajectory, positions.size() + 1, dofs), "")
                        << "DoFs " << dofs << " path " << path << " step " << step << " budgets " << budget[0] << "/"
                        << budget[1] << " " << test_support::describe_waypoints(input);
                }
            }
        }
    }
}

// Durations of arm-like paths with the optimiser off, at the path search's highest budgets and at the defaults.
// They pin the optimiser's results: reworking how it computes them must not move them.
TEST(WaypointReuse, OptimisedDurationsOfArmPaths) {
    const double expected[][3] = {
        {1.6074733280736124, 1.2203598338948503, 1.2094001658192748},
        {2.0329735282337729, 1.6935256383986614, 1.6934332586789664},
        {2.1412263291526217, 1.3726521457189595, 1.3753286121240853},
        {2.9997051791842879, 2.2844526246017436, 2.2833002841628511},
    };
    const std::size_t budgets[][2] = {{0, 0}, {8, 8}, {96, 16}};
    const auto paths = arm_paths();
    Mirvek reused(6, 0.001, 3);
    Trajectory reused_trajectory(6, 3);
    for (std::size_t p = 0; p < paths.size(); ++p) {
        const InputParameter input = arm_request(paths[p]);
        for (std::size_t b = 0; b < 3; ++b) {
            Mirvek fresh(6, 0.001, 3);
            Trajectory trajectory(6, 3);
            ASSERT_EQ(calculate_with(fresh, input, budgets[b][0], budgets[b][1], trajectory), Result::Success);
            EXPECT_NEAR(trajectory.duration, expected[p][b], 1e-12 * expected[p][b]) << "path " << p << " budget " << b;
            EXPECT_EQ(test_support::check_waypoints_trajectory(input, trajectory), "") << "path " << p;
            ASSERT_EQ(calculate_with(reused, input, budgets[b][0], budgets[b][1], reused_trajectory), Result::Success);
            EXPECT_EQ(difference(trajectory, reused_trajectory, paths[p].size() + 1, 6), "") << "path " << p;
        }
    }
}

// A hint only saves the search for a sample's section and pieces: forward runs, jumps back, repeats
// and a hint left by another trajectory all give the positions of the plain sampling, bit for bit.
TEST(WaypointReuse, HintedSamplesAreThePlainOnes) {
    test_support::RequestGenerator random(1618);
    test_support::WaypointOptions options;
    options.max_waypoints = 4;
    const std::size_t dofs = 3;
    Mirvek generator(dofs, 0.001, 4);
    Trajectory::SampleHint hint, state_hint;
    std::vector<double> plain(dofs), hinted(dofs);
    // The whole state as well: position, velocity and acceleration.
    std::vector<double> plain_state(3 * dofs), hinted_state(3 * dofs);
    std::vector<double> p(dofs), v(dofs), a(dofs);
    int sampled = 0;
    for (int path = 0; path < 40; ++path) {
        InputParameter input(dofs);
        test_support::fill_waypoints(random, input, options);
        Trajectory trajectory(dofs, 4);
        if (static_cast<int>(calculate_with(generator, input, 8, 8, trajectory)) < 0) {
            continue;
        }
        const double duration = trajectory.duration;
        for (int k = 0; k < 300; ++k) {
            double time = duration * double(k) / 250.0 - 0.01;  // before the start to past the end
            if (k % 37 == 0) {
                time = random.uniform(0.0, duration);  // a jump back or ahead
            } else if (k % 53 == 0) {
                time = trajectory.cumulative_times[random.index(trajectory.profiles.size())];  // a section's end
            }
            ASSERT_TRUE(trajectory.position_at(time, plain));
            ASSERT_TRUE(trajectory.position_at(time, hinted, &hint));
            ASSERT_EQ(std::memcmp(plain.data(), hinted.data(), dofs * sizeof(double)), 0)
                << "path " << path << " at " << time << " of " << duration;
            for (const bool with_hint : {false, true}) {
                ASSERT_TRUE(trajectory.at_time(time, p, v, a, with_hint ? &state_hint : nullptr));
                auto& state = with_hint ? hinted_state : plain_state;
                std::copy(p.begin(), p.end(), state.begin());
                std::copy(v.begin(), v.end(), state.begin() + std::ptrdiff_t(dofs));
                std::copy(a.begin(), a.end(), state.begin() + std::ptrdiff_t(2 * dofs));
            }
            ASSERT_EQ(std::memcmp(plain_state.data(), hinted_state.data(), 3 * dofs * sizeof(double)), 0)
                << "path " << path << " at " << time << " of " << duration;
            ++sampled;
        }
    }
    EXPECT_GT(sampled, 3000);
}
