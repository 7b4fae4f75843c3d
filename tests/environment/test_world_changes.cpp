// The state check of a world whose fixed obstacles are added, moved, removed and given other
// margins, step by step, against a reference that cannot go stale: one fresh world per obstacle,
// where the arm collides when it collides in any of them. And obstacles removed one by one, in
// several orders and with some added again, against the world their remaining list builds afresh.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "scenes.hpp"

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
        return std::make_shared<Obstacle>(
            Sphere(float(radius)),
            Frame::from_translation(distance * std::cos(angle), distance * std::sin(angle), -0.3 + 1.6 * unit(random)));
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
        // A change of the global margin rebuilds every request; these steps keep it as it is.
        SCOPED_TRACE("own margins raised in place");
        for (std::size_t k = 0; k < obstacles.size(); k += 3) {
            obstacles[k]->safety_margin = 0.1f;
        }
        collision.update_fixed_obstacles();
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("own margins lowered in place, others raised, some moved");
        for (std::size_t k = 0; k + 2 < obstacles.size(); k += 6) {
            obstacles[k]->safety_margin = 0.0f;
            obstacles[k + 1]->safety_margin = 0.06f;
            obstacles[k + 2]->origin = ball()->origin;
        }
        collision.update_fixed_obstacles();
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("a wider global margin");
        collision.update_global_safety_margin(0.03f);
        expect_reference_checks();
    }
    {
        SCOPED_TRACE("added after the margins changed");
        add(3);
        expect_reference_checks();
    }
}

//! The world holds the objects of the obstacles in their order with the requests and prepared
//! tests a fresh world of them holds, and its checks give the answers of the fresh world's: the
//! first hit, the last hit and the smallest distance, at seeded poses. Returns at how many poses
//! more than one pair collided, where the order of the checks decides the first hit.
std::size_t expect_same_as_fresh(Collision& collision, const std::shared_ptr<RobotArm>& arm,
                                 const std::vector<std::shared_ptr<Obstacle>>& obstacles, std::mt19937& random) {
    Collision fresh;
    fresh.global_safety_margin = collision.global_safety_margin;
    fresh.update_robot(arm);
    for (const auto& obstacle : obstacles) {
        fresh.add_obstacle(obstacle);
    }
    const auto& mine = *collision.world;
    const auto& theirs = *fresh.world;
    EXPECT_EQ(mine.fixed_objects.size(), theirs.fixed_objects.size());
    if (mine.fixed_objects.size() != theirs.fixed_objects.size()) {
        return 0;
    }
    const auto& my_links = mine.robot_links.at(detail::RobotRecords::identity(*arm)).links;
    const auto& their_links = theirs.robot_links.at(detail::RobotRecords::identity(*arm)).links;
    for (std::size_t j = 0; j < mine.fixed_objects.size(); ++j) {
        EXPECT_EQ(obstacle_of(mine.fixed_objects[j]), obstacle_of(theirs.fixed_objects[j])) << "object " << j;
        EXPECT_EQ(mine.fixed_boxes.margin[j], theirs.fixed_boxes.margin[j]) << "object " << j;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(mine.fixed_boxes.lower[axis][j], theirs.fixed_boxes.lower[axis][j]) << "object " << j;
            EXPECT_EQ(mine.fixed_boxes.upper_with_margin[axis][j], theirs.fixed_boxes.upper_with_margin[axis][j]);
        }
        for (std::size_t p = 0; p < my_links.size(); ++p) {
            const auto& a = fixed_request(mine, my_links[p], j);
            const auto& b = fixed_request(theirs, their_links[p], j);
            EXPECT_EQ(a.security_margin, b.security_margin) << "link object " << p << ", object " << j;
            EXPECT_EQ(a.distance_upper_bound, b.distance_upper_bound);
            EXPECT_EQ(a.collision_distance_threshold, b.collision_distance_threshold);
            EXPECT_EQ(a.enable_contact, b.enable_contact);
            EXPECT_EQ(a.gjk_initial_guess, b.gjk_initial_guess);
            EXPECT_LT(mine.fixed_objects.slot(j), my_links[p].fixed_tests.size());
        }
    }

    const auto min = arm->get_min_position(), max = arm->get_max_position();
    std::vector<double> q(min.size());
    std::size_t ordered = 0;
    for (int pose = 0; pose < 100; ++pose) {
        for (std::size_t d = 0; d < q.size(); ++d) {
            q[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
        }
        collision.update_joint_position(arm, q);
        fresh.update_joint_position(arm, q);
        const bool hit = collision.check_state(arm);
        EXPECT_EQ(hit, fresh.check_state(arm)) << "pose " << pose;
        if (!hit) {
            continue;
        }
        const auto first = collision.detail;
        EXPECT_EQ(first.link_obstacle, fresh.detail.link_obstacle) << "pose " << pose;
        EXPECT_EQ(first.other_obstacle, fresh.detail.other_obstacle) << "pose " << pose;
        collision.enable_distance(true);
        fresh.enable_distance(true);
        float mine_distance = std::numeric_limits<float>::max(), their_distance = mine_distance;
        EXPECT_TRUE(collision.check<true>(arm, mine_distance));
        EXPECT_TRUE(fresh.check<true>(arm, their_distance));
        EXPECT_NEAR(mine_distance, their_distance, 1e-5) << "pose " << pose;
        EXPECT_EQ(collision.detail.other_obstacle, fresh.detail.other_obstacle) << "pose " << pose;
        ordered += collision.detail.other_obstacle != first.other_obstacle ? 1 : 0;
        collision.enable_distance(false);
        fresh.enable_distance(false);
    }
    return ordered;
}

// Shapes and sizes written in place: an update builds again only the obstacles whose shape or
// size changed, in their slots, and leaves every other object as it is (a mesh keeps its hull);
// an obstacle whose number of objects changed moves every object to a new slot. Either way the
// world answers as a fresh one of the same obstacles. A refused size replaces nothing.
TEST_F(WorldChanges, ShapesWrittenInPlaceRebuildOnlyTheirObstacles) {
    collision.update_global_safety_margin(0.02f);
    add(30);
    // A mesh of more points than the library searches one by one: its hull is computed.
    Convex cloud;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int k = 0; k < 200; ++k) {
        const double x = unit(random), y = unit(random), z = unit(random), n = std::sqrt(x * x + y * y + z * z);
        cloud.vertices.push_back({0.1 * x / n, 0.1 * y / n, 0.1 * z / n});
    }
    obstacles.push_back(std::make_shared<Obstacle>(cloud, Frame::from_translation(0.6, 0.2, 0.5)));
    collision.add_obstacle(obstacles.back());
    const auto& fixed = collision.world->fixed_objects;
    const auto geometries = [&] {
        std::vector<const coal::CollisionGeometry*> result;
        for (std::size_t j = 0; j < fixed.size(); ++j) {
            result.push_back(fixed[j].collisionGeometry().get());
        }
        return result;
    };
    const auto before = geometries();

    std::get<Sphere>(obstacles[3]->collision).radius *= 2.0f;
    obstacles[7]->collision = Box(0.05f, 0.05f, 0.05f);
    obstacles[9]->origin = obstacles[10]->origin;
    obstacles[12]->safety_margin = 0.04f;
    collision.update_fixed_obstacles();
    const auto after = geometries();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t j = 0; j < after.size(); ++j) {
        EXPECT_EQ(after[j] != before[j], j == 3 || j == 7) << "object " << j;
    }
    expect_same_as_fresh(collision, arm, obstacles, random);

    {
        SCOPED_TRACE("a refused size replaces no other shape either");
        std::get<Sphere>(obstacles[5]->collision).radius = 0.2f;
        std::get<Sphere>(obstacles[6]->collision).radius = std::numeric_limits<float>::quiet_NaN();
        EXPECT_THROW(collision.update_fixed_obstacles(), OrvaltError);
        EXPECT_EQ(geometries(), after);
        std::get<Sphere>(obstacles[6]->collision).radius = 0.02f;
    }
    {
        SCOPED_TRACE("one obstacle becomes two objects");
        obstacles[2]->collision = ConvexVector {cube_mesh(0.05), cube_mesh(0.03)};
        collision.update_fixed_obstacles();
        EXPECT_EQ(fixed.size(), after.size() + 1);
        expect_same_as_fresh(collision, arm, obstacles, random);
    }
}

// Past the first thousand obstacles, the requests of a link against the fixed objects stay where
// they are while obstacles are added: growing the lists copies none of them.
TEST_F(WorldChanges, AddingObstaclesMovesNoRequest) {
    add(1100);
    const auto& link = collision.world->robot_links.at(detail::RobotRecords::identity(*arm)).links.front();
    const auto* request = &fixed_request(*collision.world, link, 1050);
    add(3000);
    EXPECT_EQ(&fixed_request(*collision.world, link, 1050), request);
    expect_same_as_fresh(collision, arm, obstacles, random);
}

TEST_F(WorldChanges, RemovingOneByOneLeavesTheWorldTheRemainingObstaclesBuildAfresh) {
    collision.update_global_safety_margin(0.02f);
    // Balls of 5 to 15 cm with margins of their own, so that a pose often meets several.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto add_big = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            auto obstacle = ball();
            obstacle->collision = Sphere(float(0.05 + 0.1 * unit(random)));
            obstacle->safety_margin = float(0.03 * unit(random));
            obstacles.push_back(obstacle);
            collision.add_obstacle(obstacle);
        }
    };
    const auto remove_at = [&](std::size_t k) {
        const auto obstacle = obstacles[k];
        collision.remove_obstacle(obstacle);
        std::erase(obstacles, obstacle);
        return obstacle;
    };
    std::size_t ordered = 0;
    add_big(75);
    ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    std::vector<std::shared_ptr<Obstacle>> removed;
    {
        SCOPED_TRACE("from the front");
        for (int k = 0; k < 8; ++k) {
            removed.push_back(remove_at(0));
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("own margins changed in place, then removals around them");
        for (std::size_t k = 0; k < obstacles.size(); k += 4) {
            obstacles[k]->safety_margin = k % 8 == 0 ? 0.0f : float(0.06 * unit(random));
        }
        collision.update_fixed_obstacles();
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
        for (const std::size_t k : {40, 13, 4, 0}) {
            removed.push_back(remove_at(k));
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("from the back");
        for (int k = 0; k < 8; ++k) {
            remove_at(obstacles.size() - 1);
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("from the middle, checked between the removals");
        for (int k = 0; k < 8; ++k) {
            removed.push_back(remove_at(obstacles.size() / 2));
            collision.update_joint_position(arm, std::vector<double>(6, 0.3 * k));
            collision.check_state(arm);
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("added again, into the places removals freed");
        for (std::size_t k = 0; k < removed.size(); k += 2) {
            obstacles.push_back(removed[k]);
            collision.add_obstacle(removed[k]);
        }
        add_big(3);
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("in random order, with additions between, a copy added twice and one of parts");
        auto parts = std::make_shared<Obstacle>(ConvexVector {cube_mesh(0.2), cube_mesh(0.1)},
                                                Frame::from_translation(0.6, 0.0, 0.6));
        for (int k = 0; k < 20; ++k) {
            remove_at(std::uniform_int_distribution<std::size_t>(0, obstacles.size() - 1)(random));
            if (k % 4 == 0) {
                add_big(1);
            }
            if (k == 5 || k == 9) {
                obstacles.push_back(parts);
                collision.add_obstacle(parts);
            }
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
        if (const auto found = std::find(obstacles.begin(), obstacles.end(), parts); found != obstacles.end()) {
            remove_at(std::size_t(found - obstacles.begin()));
        }
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    {
        SCOPED_TRACE("every one, then new ones");
        while (!obstacles.empty()) {
            remove_at(obstacles.size() / 3);
        }
        EXPECT_TRUE(collision.world->fixed_objects.empty());
        add_big(4);
        ordered += expect_same_as_fresh(collision, arm, obstacles, random);
    }
    EXPECT_GT(ordered, 0u) << "no pose met two obstacles, where the order of the checks tells";
}

// The margin of an obstacle of the scene, written in place, answered with the old one until
// something rebuilt every request; a removal did not either.
TEST(MarginChanges, AMarginChangedInPlaceIsTakenByTheUpdateAndKeptByARemoval) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    const std::vector<double> q {0.0, -1.2, 1.2, -1.5, -1.5, 0.0};
    const Eigen::Vector3d tool = arm->calculate_tcp(q).translation();
    const Frame below = Frame::from_translation(tool.x(), tool.y(), tool.z() - 0.12);
    Environment environment(arm);
    auto near = environment.add_obstacle("near", Sphere(0.02f), below);
    auto far = environment.add_obstacle("far", Sphere(0.02f), Frame::from_translation(3.0, 0.0, 0.0));
    ASSERT_FALSE(environment.check_collision(arm, q));

    near->safety_margin = 0.3f;
    environment.update_fixed_obstacles();
    EXPECT_TRUE(environment.check_collision(arm, q));
    environment.remove_obstacle(far);
    EXPECT_TRUE(environment.check_collision(arm, q));
    Environment fresh(arm);
    fresh.add_obstacle("near", Sphere(0.02f), below, "000000", 0.3f);
    EXPECT_TRUE(fresh.check_collision(arm, q));

    // Refused as add_obstacle refuses it, before anything changed: the obstacle moved away along
    // with the margin stays where it was, with the margin in force.
    for (const float margin :
         {-0.3f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const std::string text = std::isnan(margin) ? "nan" : (std::isinf(margin) ? "inf" : "-0.3");
        SCOPED_TRACE(text);
        near->safety_margin = margin;
        near->origin = Frame::from_translation(3.0, 0.0, 0.0);
        try {
            environment.update_fixed_obstacles();
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, "environment");
            EXPECT_EQ(e.message,
                      "The safety margin " + text + " of obstacle 'near' is not a finite, non-negative distance.");
        }
        EXPECT_TRUE(environment.check_collision(arm, q));
        near->origin = below;
    }

    near->safety_margin = 0.0f;
    environment.update_fixed_obstacles();
    EXPECT_FALSE(environment.check_collision(arm, q));
}

}  // namespace
}  // namespace orvalt::test
