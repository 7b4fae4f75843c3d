// A state check passes by the pairs whose boxes show them apart: first the fixed objects far from
// the box around the whole arm, then those far from a link's own box, then pairs whose boxes,
// posed as the objects are, lie apart. What it finds must be what testing every pair finds: the
// same verdict and the same first hit, for every kind of obstacle, with plain and widened margins.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"

namespace orvalt {
namespace {

//! What testing every pair of the check finds, in the check's own order: links from the last to
//! the first, each against the fixed objects and then against the links of the arm far enough
//! below it. Each link object's margins are grown by its widening, a pair of links by both.
struct EveryPair {
    bool collides {false};
    CollisionDetail first;
};

EveryPair test_every_pair(Collision& collision, const std::shared_ptr<Robot>& robot,
                          const std::vector<double>& widening) {
    auto& world = *collision.world;
    const auto& links = world.robot_links.at(detail::RobotRecords::identity(*robot->as_arm())).links;
    const std::size_t distance = static_cast<std::size_t>(collision.self_collision_distance);
    const auto hit = [](const coal::CollisionObject& a, const coal::CollisionObject& b, coal::CollisionRequest request,
                        double grown) {
        request.security_margin += grown;
        request.gjk_initial_guess = coal::GJKInitialGuess::DefaultGuess;
        coal::CollisionResult result;
        return coal::collide(&a, &b, request, result) > 0;
    };
    for (std::size_t p = links.size(); p-- > 0;) {
        const auto& link = links[p];
        const auto found = [&](const coal::CollisionObject& other) {
            return EveryPair {true, {obstacle_of(link.object), obstacle_of(other)}};
        };
        for (std::size_t j = 0; link.link_index != 0 && j < world.fixed_objects.size(); ++j) {
            if (hit(link.object, world.fixed_objects[j], fixed_request(world, link, j), widening[p])) {
                return found(world.fixed_objects[j]);
            }
        }
        for (std::size_t i = 0; i + distance < p; ++i) {
            if (link.link_index >= links[i].link_index + distance &&
                hit(link.object, links[i].object, link.link_requests[i], widening[p] + widening[i])) {
                return found(links[i].object);
            }
        }
    }
    return {};
}

Convex tetrahedron(double size) {
    Convex convex;
    convex.vertices = {{0, 0, 0}, {size, 0, 0}, {0, size * 0.7, 0}, {0.2 * size, 0.1 * size, size * 1.3}};
    convex.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    return convex;
}

//! An obstacle of the given kind with sizes between 2 cm and the largest, turned and placed
//! anywhere within the arm's reach.
Obstacle random_obstacle(int kind, double largest, std::mt19937& random) {
    std::uniform_real_distribution<double> size(0.02, largest);
    std::uniform_real_distribution<double> spread(-1.1, 1.1);
    std::uniform_real_distribution<double> turn(-M_PI, M_PI);
    const Frame pose = Frame::from_translation(spread(random), spread(random), 0.4 + 0.8 * spread(random)) *
                       Frame::Rz(turn(random)) * Frame::Ry(turn(random)) * Frame::Rx(turn(random));
    const auto s = [&] { return static_cast<float>(size(random)); };
    switch (kind) {
    case 0:
        return Obstacle("sphere", Sphere(s()), pose);
    case 1:
        return Obstacle("box", Box(s(), s(), s()), pose);
    case 2:
        return Obstacle("capsule", Capsule(s(), s()), pose);
    case 3:
        return Obstacle("cylinder", Cylinder(s(), s()), pose);
    default:
        return Obstacle("convex", tetrahedron(size(random)), pose);
    }
}

TEST(PairPreTests, AStateCheckFindsWhatTestingEveryPairFinds) {
    struct Case {
        const char* name;
        std::size_t obstacles;
        float safety_margin;
        double widening;  // 0 for the plain check
    };
    // One obstacle: every pre-test decides about the pair alone. Many: the fixed objects span
    // several groups of 64 and the first hit must come from the right one.
    const std::vector<Case> cases = {
        {"one obstacle", 1, 0.0f, 0.0},
        {"one obstacle, margin", 1, 0.03f, 0.0},
        {"one obstacle, widened", 1, 0.01f, 0.04},
        {"150 obstacles", 150, 0.0f, 0.0},
        {"150 obstacles, margin, widened", 150, 0.02f, 0.02},
    };
    std::mt19937 random(17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int collided = 0;
        int free = 0;
        const int draws = c.obstacles == 1 ? 300 : 30;
        for (int draw = 0; draw < draws; ++draw) {
            auto arm = std::make_shared<robots::UniversalUR10e>();
            Environment environment(arm, c.safety_margin);
            for (std::size_t k = 0; k < c.obstacles; ++k) {
                environment.add_obstacle(std::make_shared<Obstacle>(
                    random_obstacle(int(k + draw) % 5, c.obstacles > 1 ? 0.06 : 0.3, random)));
            }
            auto& collision = *environment.collision;
            for (int state = 0; state < 10; ++state) {
                std::vector<double> q(arm->degrees_of_freedom);
                for (std::size_t d = 0; d < q.size(); ++d) {
                    q[d] = std::uniform_real_distribution<double>(-M_PI, M_PI)(random);
                }
                collision.update_joint_position(arm, q);
                const auto objects = collision.world->robot_links.at(detail::RobotRecords::identity(*arm)).links.size();
                std::vector<double> widening(objects);
                for (auto& w : widening) {
                    w = c.widening * std::uniform_real_distribution<double>(0.5, 1.0)(random);
                }
                const EveryPair expected = test_every_pair(collision, arm, widening);
                const bool collides =
                    c.widening > 0.0 ? collision.check_state_widened(arm, widening) : collision.check_state(arm);
                ASSERT_EQ(collides, expected.collides) << "draw " << draw << ", state " << state;
                if (collides && c.widening == 0.0) {
                    EXPECT_EQ(collision.detail.link_obstacle, expected.first.link_obstacle);
                    EXPECT_EQ(collision.detail.other_obstacle, expected.first.other_obstacle);
                }
                (collides ? collided : free) += 1;
            }
        }
        EXPECT_GT(collided, draws / 2) << "the states must hit";
        EXPECT_GT(free, draws / 2) << "the states must also miss";
    }
}

}  // namespace
}  // namespace orvalt
