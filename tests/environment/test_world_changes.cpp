// The state check of a world whose fixed obstacles are added, moved, removed and given other
// margins, step by step, against a reference that cannot go stale: one fresh world per obstacle,
// where the arm collides when it collides in any of them.

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt::test {
namespace {

class WorldChanges : public ::testing::Test {
protected:
    std::shared_ptr<robots::UniversalUR10e> arm = std::make_shared<robots::UniversalUR10e>();
    Collision collision;
    //! The obstacles of the world, in the order it holds them.
    std::vector<std::shared_ptr<Obstacle>> obstacles;
    std::mt19937 random {11};

    void SetUp() override { collision.update_robot(arm); }

    //! A ball of 1 to 4 cm radius where the arm reaches, clear of its shoulder, which every pose
    //! would bring within a wide margin of it.
    std::shared_ptr<Obstacle> ball() {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double radius = 0.01 + 0.03 * unit(random);
        const double distance = 0.35 + 0.95 * unit(random), angle = 6.3 * unit(random);
        return std::make_shared<Obstacle>(Sphere(float(radius)),
                                          Frame::from_translation(distance * std::cos(angle), distance * std::sin(angle),
                                                                  -0.3 + 1.6 * unit(random)));
    }

    void add(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            obstacles.push_back(ball());
            collision.add_obstacle(obstacles.back());
        }
    }

    //! Compares the world's state check with the reference at seeded joint positions, which must
    //! include positions that meet exactly one obstacle (and not the arm itself) and positions
    //! that meet nothing.
    void expect_reference_checks() {
        // The arm alone, for its own links, then the arm with each obstacle. A hit of the arm
        // alone counts as more hits than there are obstacles.
        std::vector<std::unique_ptr<Collision>> singles;
        for (std::size_t k = 0; k <= obstacles.size(); ++k) {
            auto& single = singles.emplace_back(std::make_unique<Collision>());
            single->global_safety_margin = collision.global_safety_margin;
            single->update_robot(arm);
            if (k > 0) {
                single->add_obstacle(obstacles[k - 1]);
            }
        }
        const auto min = arm->get_min_position(), max = arm->get_max_position();
        std::vector<double> q(min.size());
        std::size_t free = 0, single_hits = 0;
        for (int pose = 0; pose < 150; ++pose) {
            for (std::size_t d = 0; d < q.size(); ++d) {
                q[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
            }
            std::size_t hits = 0;
            for (std::size_t k = 0; k < singles.size(); ++k) {
                singles[k]->update_joint_position(arm, q);
                hits += singles[k]->check_state(arm) ? (k == 0 ? obstacles.size() + 1 : 1) : 0;
            }
            collision.update_joint_position(arm, q);
            ASSERT_EQ(collision.check_state(arm), hits > 0) << "pose " << pose << ", " << hits << " hits";
            free += hits == 0 ? 1 : 0;
            single_hits += hits == 1 ? 1 : 0;
        }
        EXPECT_GT(free, 0u);
        EXPECT_GT(single_hits, 0u);
    }
};

TEST_F(WorldChanges, StateChecksFollowEveryChangeOfTheObstacles) {
    {
        SCOPED_TRACE("added one by one, beyond 64 objects and an odd count");
        add(71);
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("moved");
        for (std::size_t k = 0; k < obstacles.size(); k += 4) {
            obstacles[k]->origin = ball()->origin;
        }
        collision.update_fixed_obstacles();
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("removed");
        for (const std::size_t k : {70, 64, 63, 20, 0}) {
            collision.remove_obstacle(obstacles[k]);
            obstacles.erase(obstacles.begin() + std::ptrdiff_t(k));
        }
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("wider margins");
        for (std::size_t k = 0; k < obstacles.size(); k += 3) {
            obstacles[k]->safety_margin = 0.1f;
        }
        collision.update_global_safety_margin(0.03f);
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("added after the margins changed");
        add(3);
        expect_reference_checks();
    }
}

}  // namespace
}  // namespace orvalt::test
