// A path timed so that the robot comes to rest at some of its positions and passes the others in
// motion: sampled every millisecond, it starts and ends where asked, comes to rest at each stop,
// passes near every other position while moving, and a stop it drops never makes it slower.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/robots/robot.hpp>

#include "../../../planner/point_to_point/stop_at_positions.hpp"
#include "../planning_scenes.hpp"

namespace orvalt {
namespace {

struct Passage {
    double distance {std::numeric_limits<double>::infinity()};
    double speed {0.0};
};

//! How close the trajectory, sampled every millisecond, comes to the position, and its speed there.
Passage closest_passage(const mirvek::Trajectory& profile, const std::vector<double>& position) {
    Passage closest;
    std::vector<double> q(position.size()), v(position.size()), a(position.size());
    const auto samples = static_cast<std::size_t>(std::ceil(profile.duration / 0.001));
    for (std::size_t k = 0; k <= samples; ++k) {
        EXPECT_TRUE(profile.at_time(std::min(profile.duration, 0.001 * double(k)), q, v, a));
        double squared = 0.0, speed = 0.0;
        for (std::size_t d = 0; d < q.size(); ++d) {
            squared += (q[d] - position[d]) * (q[d] - position[d]);
            speed = std::max(speed, std::abs(v[d]));
        }
        if (std::sqrt(squared) < closest.distance) {
            closest = {std::sqrt(squared), speed};
        }
    }
    return closest;
}

TEST(StopAtPositions, StopsWhereAskedAndPassesTheOtherPositionsInMotion) {
    const auto scene = test::make_free_scene();
    const std::size_t dofs = scene.arm->get_degrees_of_freedom();
    const auto input = scene.input_through(
        scene.start,
        {{-0.4, -1.3, 1.0, -1.6, -1.4, 0.1}, {0.0, -1.7, 1.5, -1.2, -1.6, 0.2}, {0.4, -1.2, 1.1, -1.5, -1.5, 0.0}},
        scene.goal);
    mirvek::Mirvek generator(dofs, 0.001, input.intermediate_positions.size());

    const auto every = detail::time_stopping_at_positions(input, dofs, 0.001);
    ASSERT_TRUE(every);
    mirvek::Trajectory passing(dofs);
    ASSERT_GE(static_cast<int>(generator.calculate(input, passing)), 0);

    for (const std::vector<bool>& stops : std::vector<std::vector<bool>> {
             {true, true, true}, {false, false, false}, {true, false, true}, {false, true, false}}) {
        std::string which;
        for (const bool stop : stops) {
            which += stop ? 'S' : '-';
        }
        SCOPED_TRACE(which);
        const auto profile = detail::time_stopping_at(input, stops, generator);
        ASSERT_TRUE(profile);
        EXPECT_LT(closest_passage(*profile, scene.start).distance, 1e-9);
        EXPECT_LT(closest_passage(*profile, scene.goal).distance, 1e-9);
        for (std::size_t j = 0; j < stops.size(); ++j) {
            const Passage passage = closest_passage(*profile, input.intermediate_positions[j]);
            if (stops[j]) {
                // The rest falls between two samples: within half a millisecond of it.
                EXPECT_LT(passage.distance, 1e-6) << "position " << j;
                EXPECT_LT(passage.speed, 1e-4) << "position " << j;
            } else {
                EXPECT_LT(passage.distance, 5e-3) << "position " << j;
                EXPECT_GT(passage.speed, 0.05) << "position " << j;
            }
        }
        EXPECT_LE(profile->duration, every->duration + 1e-12);
        EXPECT_GE(profile->duration, passing.duration - 1e-12);
        if (std::find(stops.begin(), stops.end(), false) == stops.end()) {
            EXPECT_EQ(profile->duration, every->duration);
        }
        if (std::find(stops.begin(), stops.end(), true) == stops.end()) {
            EXPECT_EQ(profile->duration, passing.duration);
        }
    }
}

// The Panda's acceleration limits are not in proportion to its velocity limits, so that the
// generator alone would fall back to time synchronisation on about a quarter of these sections and
// leave the line by up to a tenth of a radian; the route counts on the straight edges the search
// checked.
TEST(StopAtPositions, SectionsFromRestToRestStayOnTheirLineWithinTheLimits) {
    const auto panda = Robot::from_model("franka_panda");
    const std::size_t dofs = panda->get_degrees_of_freedom();
    const auto min = panda->get_min_position();
    const auto max = panda->get_max_position();
    mirvek::InputParameter input(dofs);
    input.max_velocity = panda->get_max_velocity();
    input.max_acceleration = panda->get_max_acceleration();
    input.max_jerk = panda->get_max_jerk();
    mirvek::Mirvek generator(dofs, 0.001, 0);
    std::mt19937 random(71);
    std::vector<double> q(dofs), v(dofs), a(dofs);
    for (int segment = 0; segment < 200; ++segment) {
        SCOPED_TRACE("segment " + std::to_string(segment));
        for (std::size_t d = 0; d < dofs; ++d) {
            input.current_position[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
            input.target_position[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
        }
        const auto& from = input.current_position;
        const auto& to = input.target_position;
        const auto profile = detail::time_section(input, 0, 1, generator);
        ASSERT_TRUE(profile);
        double squared_length = 0.0;
        for (std::size_t d = 0; d < dofs; ++d) {
            squared_length += (to[d] - from[d]) * (to[d] - from[d]);
        }
        double farthest = 0.0;
        const auto samples = static_cast<std::size_t>(std::ceil(profile->duration / 0.001));
        for (std::size_t k = 0; k <= samples; ++k) {
            ASSERT_TRUE(profile->at_time(std::min(profile->duration, 0.001 * double(k)), q, v, a));
            double along = 0.0;
            for (std::size_t d = 0; d < dofs; ++d) {
                along += (q[d] - from[d]) * (to[d] - from[d]);
                ASSERT_LE(std::abs(v[d]), input.max_velocity[d] + 1e-9) << "joint " << d;
                ASSERT_LE(std::abs(a[d]), input.max_acceleration[d] + 1e-9) << "joint " << d;
            }
            along /= squared_length;
            ASSERT_GE(along, -1e-12);
            ASSERT_LE(along, 1.0 + 1e-12);
            double off = 0.0;
            for (std::size_t d = 0; d < dofs; ++d) {
                const double on_line = from[d] + along * (to[d] - from[d]);
                off += (q[d] - on_line) * (q[d] - on_line);
            }
            farthest = std::max(farthest, std::sqrt(off));
        }
        EXPECT_LT(farthest, 1e-9);
        EXPECT_LT(closest_passage(*profile, to).distance, 1e-9);
    }
}

// Divided by its share of the move and multiplied back, the limiting joint's own limit comes back
// one rounding above itself for about one pair in twenty, these among them: moving up and down,
// with and without minimum limits. The other joint moves a third as far.
TEST(StopAtPositions, TheLimitingJointsLimitsNeverComeBackAboveItsOwn) {
    const double limits_and_shares[][2] = {{0.1, 1.23}, {0.7, 0.3}, {3.1416, 5.9}, {0.42, 2.9}, {0.42, 3.3}};
    for (const auto& [limit, share] : limits_and_shares) {
        for (const bool with_minimum_limits : {false, true}) {
            for (const double direction : {1.0, -1.0}) {
                SCOPED_TRACE(std::to_string(limit) + ", share " + std::to_string(share) +
                             (with_minimum_limits ? ", minimum limits" : "") + (direction < 0 ? ", downward" : ""));
                mirvek::InputParameter section(2);
                section.target_position = {direction * share, direction * share / 3.0};
                section.max_velocity = {limit, 100.0};
                section.max_acceleration = {limit, 100.0};
                section.max_jerk = {limit, 100.0};
                if (with_minimum_limits) {
                    section.min_velocity = std::vector<double> {-limit, -100.0};
                    section.min_acceleration = std::vector<double> {-limit, -100.0};
                }
                detail::limit_along_line(section);
                EXPECT_LE(section.max_velocity[0], limit);
                EXPECT_LE(section.max_acceleration[0], limit);
                EXPECT_LE(section.max_jerk[0], limit);
                if (with_minimum_limits) {
                    EXPECT_GE((*section.min_velocity)[0], -limit);
                    EXPECT_GE((*section.min_acceleration)[0], -limit);
                }
                // The other joint keeps to the line: a third of the limiting one's limits.
                EXPECT_NEAR(section.max_velocity[1], section.max_velocity[0] / 3.0, 1e-12);
            }
        }
    }
}

}  // namespace
}  // namespace orvalt
