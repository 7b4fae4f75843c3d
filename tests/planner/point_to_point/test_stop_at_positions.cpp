// A path timed so that the robot comes to rest at some of its positions and passes the others in
// motion: sampled every millisecond, it starts and ends where asked, comes to rest at each stop,
// passes near every other position while moving, and a stop it drops never makes it slower.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/mirvek/mirvek.hpp>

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
    const auto input = scene.input_through(scene.start,
                                           {{-0.4, -1.3, 1.0, -1.6, -1.4, 0.1},
                                            {0.0, -1.7, 1.5, -1.2, -1.6, 0.2},
                                            {0.4, -1.2, 1.1, -1.5, -1.5, 0.0}},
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

}  // namespace
}  // namespace orvalt
