// The verification's check split over threads: its parts together must find exactly what the
// whole check finds, and a part told to stop must stop.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <orvalt/motions/trajectory.hpp>

#include "../../planner/trajectory_checks.hpp"
#include "planning_scenes.hpp"

namespace orvalt {
namespace {

//! A straight joint-space move sampled `samples` times over one second.
Trajectory straight_move(const std::vector<double>& from, const std::vector<double>& to, std::size_t samples) {
    Trajectory trajectory(from.size());
    for (std::size_t i = 0; i < samples; ++i) {
        const double s = double(i) / double(samples - 1);
        std::vector<double> q(from.size());
        for (std::size_t d = 0; d < from.size(); ++d) {
            q[d] = from[d] + s * (to[d] - from[d]);
        }
        trajectory.times.push_back(s);
        trajectory.positions.push_back(q);
        trajectory.velocities.push_back(std::vector<double>(from.size(), 0.0));
        trajectory.accelerations.push_back(std::vector<double>(from.size(), 0.0));
    }
    trajectory.duration = 1.0;
    return trajectory;
}

TEST(TrajectoryCheckParts, TogetherFindWhatTheWholeCheckFinds) {
    auto scene = test::make_pillar_scene();
    auto& collision = *scene.environment->collision;
    const auto pairs = scene.pairs(12);
    std::size_t colliding = 0;
    for (const auto& pair : pairs) {
        // Few samples: a hit between them is found only by the checks along the lines.
        for (const std::size_t samples : {2u, 3u, 9u}) {
            const Trajectory move = straight_move(pair.start, pair.goal, samples);
            const bool whole = detail::collides_along(collision, scene.arm, move);
            colliding += whole ? 1 : 0;
            for (std::size_t stride = 1; stride <= 4; ++stride) {
                bool any = false;
                for (std::size_t first = 0; first < stride; ++first) {
                    any = detail::collides_along_part(collision, scene.arm, move, {}, first, stride, nullptr) || any;
                }
                EXPECT_EQ(any, whole) << samples << " samples, stride " << stride;
            }
        }
        const Trajectory still = straight_move(pair.start, pair.start, 3);
        EXPECT_FALSE(detail::collides_along(collision, scene.arm, still));
    }
    // The pairs are drawn so that their straight moves collide.
    EXPECT_GT(colliding, 0u);
}

TEST(TrajectoryCheckParts, APartToldToStopAnswersFalse) {
    auto scene = test::make_pillar_scene();
    const auto pair = scene.pairs(1).front();
    const Trajectory move = straight_move(pair.start, pair.goal, 5);
    ASSERT_TRUE(detail::collides_along(*scene.environment->collision, scene.arm, move));
    const std::atomic<bool> stop {true};
    EXPECT_FALSE(detail::collides_along_part(*scene.environment->collision, scene.arm, move, {}, 0, 1, &stop));
}

}  // namespace
}  // namespace orvalt
