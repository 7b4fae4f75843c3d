// The trajectory question asked by value: in either order it answers as a plain check of every
// sample, and asked for distances it answers as the world's distance checks, without the caller
// setting the world's time step or contact computation.

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/mirvek/mirvek.hpp>

#include "../planner/planning_scenes.hpp"

namespace orvalt::test {
namespace {

//! A jerk-limited profile from rest to rest through one random position, or none when the
//! generator refuses it.
std::optional<mirvek::Trajectory> random_profile(std::mt19937& random, const PlanningScene& scene,
                                                 const PlanningPair& pair) {
    const std::size_t dofs = pair.start.size();
    std::uniform_real_distribution<double> share(0.0, 1.0), wobble(-0.2, 0.2);
    mirvek::InputParameter input(dofs);
    input.current_position = pair.start;
    input.target_position = pair.start;
    std::vector<double> through(dofs);
    // Short moves as well as long ones, so that some stay clear of the clutter.
    const double reach = std::pow(share(random), 3.0);
    for (std::size_t d = 0; d < dofs; ++d) {
        input.target_position[d] += reach * (pair.goal[d] - pair.start[d]);
        through[d] = pair.start[d] + 0.5 * reach * (pair.goal[d] - pair.start[d]) + wobble(random);
    }
    input.intermediate_positions = {through};
    input.max_velocity = scene.arm->get_max_velocity();
    input.max_acceleration = scene.arm->get_max_acceleration();
    input.max_jerk = scene.arm->get_max_jerk();
    mirvek::Mirvek generator(dofs, 0.002, 1);
    mirvek::Trajectory profile(dofs, 1);
    if (static_cast<int>(generator.calculate(input, profile)) < 0) {
        return std::nullopt;
    }
    return profile;
}

//! Whether the arm collides at any sample of the profile, evenly from 0 to its duration at most
//! `step` apart, each tested alone.
bool collides_at_some_sample(Collision& collision, const std::shared_ptr<RobotArm>& arm,
                             const mirvek::Trajectory& profile, double step) {
    const auto count = static_cast<std::size_t>(std::ceil(profile.duration / step)) + 1;
    std::vector<double> q(profile.degrees_of_freedom);
    for (std::size_t k = 0; k < count; ++k) {
        profile.position_at(count >= 2 ? double(k) * profile.duration / double(count - 1) : 0.0, q);
        collision.update_joint_position(arm, q);
        if (collision.check_state(arm)) {
            return true;
        }
    }
    return false;
}

TEST(TrajectoryQuery, EitherOrderAnswersAsEverySampleOnRandomProfiles) {
    std::mt19937 random(11);
    for (auto scene : {make_pillar_scene(), make_dense_clutter_scene()}) {
        auto& collision = *scene.environment->collision;
        // Free answers told with fewer plain tests than samples: widened checks covered some.
        std::size_t colliding = 0, free = 0, covered = 0;
        for (const auto& pair : scene.pairs(8)) {
            for (int draw = 0; draw < 10; ++draw) {
                const auto profile = random_profile(random, scene, pair);
                if (!profile) {
                    continue;
                }
                for (const double step : {0.01, 0.04}) {
                    const bool plain = collides_at_some_sample(collision, scene.arm, *profile, step);
                    // Twice: the second time starts from the hits the first remembered.
                    for (int again = 0; again < 2; ++again) {
                        for (const auto order : {SampleOrder::CoarseToFine, SampleOrder::InOrder}) {
                            const TrajectoryQuery query {.time_step = step, .order = order};
                            const auto answer = collision.check(scene.arm, *profile, query);
                            EXPECT_EQ(answer.collides, plain) << scene.name << ", step " << step;
                            EXPECT_EQ(answer.decided_at >= 0.0, plain);
                            const auto samples = std::size_t(std::ceil(profile->duration / step)) + 1;
                            covered += !plain && answer.tests < samples ? 1 : 0;
                        }
                    }
                    (plain ? colliding : free) += 1;
                }
            }
        }
        EXPECT_GT(colliding, 5u) << scene.name;
        EXPECT_GT(free, 5u) << scene.name;
        EXPECT_GT(covered, 0u) << scene.name;
    }
}

TEST(TrajectoryQuery, DistancesAreThoseOfTheWorldsDistanceChecks) {
    std::mt19937 random(5);
    auto scene = make_dense_clutter_scene();
    auto& collision = *scene.environment->collision;
    // A second world of the same scene, queried the old way, keeps its own remembered places.
    auto twin = make_dense_clutter_scene();
    auto& reference = *twin.environment->collision;
    std::size_t colliding = 0;
    for (const auto& pair : scene.pairs(6)) {
        for (int draw = 0; draw < 4; ++draw) {
            const auto profile = random_profile(random, scene, pair);
            if (!profile) {
                continue;
            }
            for (const float above : {-FLT_MAX, 0.0f, 0.02f}) {
                reference.enable_distance(true);
                reference.time_step = 0.02;
                float expected = FLT_MAX;
                const bool hit = above == -FLT_MAX
                                     ? reference.check<true>(twin.arm, *profile, expected, {})
                                     : reference.check_distance_above(twin.arm, *profile, expected, {}, above);
                reference.enable_distance(false);
                reference.time_step = 0.01;

                TrajectoryQuery query {.time_step = 0.02, .order = SampleOrder::InOrder, .distance = true};
                if (above != -FLT_MAX) {
                    query.distance_above = above;
                }
                const auto answer = collision.check(scene.arm, *profile, query);
                EXPECT_EQ(answer.collides, hit);
                EXPECT_EQ(answer.collides ? answer.min_distance : FLT_MAX, expected) << "bit for bit";
                EXPECT_EQ(collision.time_step, 0.01);
                colliding += hit ? 1 : 0;
            }
        }
    }
    EXPECT_GT(colliding, 5u);
}

TEST(TrajectoryQuery, RefusesWhatItCannotWalk) {
    auto scene = make_pillar_scene();
    auto& collision = *scene.environment->collision;
    const auto pair = scene.pairs(1).front();
    std::mt19937 random(3);
    auto profile = random_profile(random, scene, pair);
    ASSERT_TRUE(profile);
    EXPECT_THROW(collision.check(scene.arm, *profile, TrajectoryQuery {.time_step = 0.0}), OrvaltError);
    EXPECT_THROW(collision.check(scene.arm, *profile, TrajectoryQuery {.time_step = NAN}), OrvaltError);
    const TrajectoryQuery spread_distance {.time_step = 0.01, .order = SampleOrder::CoarseToFine, .distance = true};
    EXPECT_THROW(collision.check(scene.arm, *profile, spread_distance), OrvaltError);
    EXPECT_THROW(collision.check_edge(scene.arm, std::vector<double>(2), pair.goal, EdgeQuery {.segments = 4}),
                 OrvaltError);
    EXPECT_THROW(
        collision.check_edge(scene.arm, pair.start, pair.goal, EdgeQuery {.segments = Trajectory::max_samples + 1}),
        OrvaltError);
    // A sampled trajectory whose second row is short, and one of too few joints.
    Trajectory sampled(pair.start.size());
    sampled.times = {0.0, 0.5};
    sampled.positions = {pair.start, std::vector<double>(2)};
    EXPECT_THROW(collision.check(scene.arm, sampled, TrajectoryQuery {.time_step = 0.001}), OrvaltError);
    sampled.positions[1] = pair.goal;
    EXPECT_NO_THROW(collision.check(scene.arm, sampled, TrajectoryQuery {.time_step = 0.001}));
    EXPECT_THROW(collision.check(scene.arm, sampled, TrajectoryQuery {.time_step = 0.0}), OrvaltError);
    Trajectory narrow(2);
    narrow.times = {0.0};
    narrow.positions = {std::vector<double>(2)};
    EXPECT_THROW(collision.check(scene.arm, narrow, TrajectoryQuery {.time_step = 0.001}), OrvaltError);
}

}  // namespace
}  // namespace orvalt::test
