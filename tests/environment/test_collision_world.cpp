// The collision world's objects and requests: what each obstacle becomes, which margins each
// pair gets, which self pairs are tested, and how arms of several robots keep apart.

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <coal/hfield.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

std::vector<Obstacle> spheres(std::size_t count) { return std::vector<Obstacle>(count, Obstacle(Sphere(0.1f))); }

// The link index says which part of the arm an object came from, and the list is read in stored
// order. The robot's obstacles are edited directly, so each edit needs an update_robot before the
// world shows it.
TEST(CollisionWorld, LinkObjectsFollowTheArmsLinks) {
    auto robot = make_stack(spheres(6));
    Collision collision;
    collision.update_robot(robot);
    auto indices = [&] {
        std::vector<std::size_t> result;
        for (const auto& link : collision.world->robot_links.at(detail::RobotRecords::identity(*robot)).links) {
            result.push_back(link.link_index);
        }
        return result;
    };
    EXPECT_EQ(indices(), (std::vector<std::size_t> {1, 2, 3, 4, 5, 6})) << "a base without geometry gets no object";

    robot->link_obstacles[0] = Obstacle(Sphere(0.1f));
    collision.update_robot(robot);
    EXPECT_EQ(indices(), (std::vector<std::size_t> {0, 1, 2, 3, 4, 5, 6})) << "a base with geometry takes part";
    // Empties the base again, so the last list starts at 1. This edit reaches the world with the
    // update_robot further down.
    robot->link_obstacles[0] = Obstacle("no base", ConvexVector {});

    // With six links the end effector takes index 7 and the item index 8, after the links
    // themselves.
    robot->end_effector_obstacle = Obstacle(Sphere(0.1f));
    robot->item_obstacle = Obstacle(Sphere(0.1f));
    robot->link_obstacles[2] =
        Obstacle(ConvexVector {cube_mesh(0.1), cube_mesh(0.2), cube_mesh(0.3)}, Frame::from_translation(0.5, 0, 0));
    collision.update_robot(robot);
    // Link 2 now has three meshes and gives three objects, so its index appears three times in a
    // row and the list has ten entries.
    EXPECT_EQ(indices(), (std::vector<std::size_t> {1, 2, 2, 2, 3, 4, 5, 6, 7, 8}));
    const auto& links = collision.world->robot_links.at(detail::RobotRecords::identity(*robot)).links;
    // Entries 1 to 3 are the three parts of link 2. Each must carry the frame of the whole
    // obstacle, or the parts would drift apart from each other.
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(links[i].local_frame == Frame::from_translation(0.5, 0, 0));
    }
}

TEST(CollisionWorld, ShapesBecomeLibraryShapes) {
    // The world does not own obstacles: the test keeps them alive.
    const std::vector<std::shared_ptr<Obstacle>> obstacles {std::make_shared<Obstacle>(Box(1.0f, 2.0f, 3.0f)),
                                                            std::make_shared<Obstacle>(Capsule(0.5f, 2.0f)),
                                                            std::make_shared<Obstacle>("nothing", ConvexVector {})};
    Collision collision;
    for (const auto& obstacle : obstacles) {
        collision.add_obstacle(obstacle);
    }
    const auto& objects = collision.world->fixed_objects;
    // Three obstacles give two objects, so positions in this list do not match positions in the
    // obstacle list once an empty one is skipped.
    ASSERT_EQ(objects.size(), 2u) << "an empty list of meshes gives no object";
    const auto* box = dynamic_cast<const coal::Box*>(objects[0].collisionGeometry().get());
    ASSERT_NE(box, nullptr);
    // The library keeps half sides: 1, 2 and 3 become 0.5, 1.0 and 1.5. The capsule's length of 2
    // is likewise halved to 1.
    EXPECT_TRUE(box->halfSide.isApprox(coal::Vec3s(0.5, 1.0, 1.5)));
    const auto* capsule = dynamic_cast<const coal::Capsule*>(objects[1].collisionGeometry().get());
    ASSERT_NE(capsule, nullptr);
    EXPECT_DOUBLE_EQ(capsule->halfLength, 1.0);
}

TEST(CollisionWorld, MeshWithAVertexIndexOutOfRangeIsRefused) {
    Convex mesh = cube_mesh(0.2);
    // The cube's vertices are numbered 0 to 7, so 8 is the first index out of range.
    mesh.triangles[3][1] = 8;
    Collision collision;
    try {
        collision.add_obstacle(std::make_shared<Obstacle>("bad", mesh));
        FAIL() << "no error";
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, "The convex mesh of obstacle 'bad' has the vertex index 8, but only 8 vertices.");
    }
    // The refusal must leave nothing behind: no object of the bad mesh may stay in the world after
    // the exception.
    EXPECT_TRUE(collision.world->fixed_objects.empty());
}

TEST(CollisionWorld, RequestMarginsPerPairKind) {
    auto first = make_slider(Obstacle(Sphere(0.1f)));
    auto second = make_slider(Obstacle(Sphere(0.1f)), {0, 1, 0}, Frame::from_translation(5, 0, 0));
    first->name = "first";
    second->name = "second";
    Environment environment(std::set<std::shared_ptr<Robot>> {first, second}, 0.05f);
    // This wall brings a margin of its own, 0.02, while the ball added next is given none. The two
    // fixed requests therefore show the sum and the global margin alone.
    auto wall = environment.add_obstacle(Box(1, 1, 1), Frame::from_translation(0, 0, 5), "000000", 0.02f);
    environment.add_obstacle(Sphere(0.5f), Frame::from_translation(0, 0, -5));
    auto& world = *environment.collision->world;

    // The slider's base has no geometry, so entry 0 belongs to link 1. The reference is read again
    // after the margin and the obstacles change, so those changes must show up in this same entry.
    const auto& link = world.robot_links.at(detail::RobotRecords::identity(*first)).links.at(0);
    ASSERT_EQ(world.fixed_objects.size(), 2u);
    // The sum is formed in float and only then widened. Adding 0.02 and 0.05 as doubles would give
    // a slightly different number and fail this exact comparison.
    EXPECT_EQ(fixed_request(world, link, 0).security_margin, double(0.02f + 0.05f));
    // A margin beyond the solver's tolerance needs no contact threshold of its own; the solver
    // gives up on a pair only beyond margin and threshold together.
    EXPECT_EQ(fixed_request(world, link, 0).collision_distance_threshold, 1e-12);
    EXPECT_EQ(fixed_request(world, link, 0).distance_upper_bound, double(0.02f + 0.05f) + 1e-12);
    EXPECT_EQ(fixed_request(world, link, 1).security_margin, double(0.05f));
    EXPECT_TRUE(link.link_requests.empty()) << "a single link object is tested against none of its own";
    const auto& other = link.robot_requests.at(detail::RobotRecords::identity(*second));
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].security_margin, double(0.05f));
    EXPECT_EQ(other[0].distance_upper_bound, double(0.05f) + 1e-12);
    EXPECT_EQ(other[0].gjk_initial_guess, coal::GJKInitialGuess::CachedGuess);
    EXPECT_FALSE(other[0].enable_contact) << "contacts are off until a distance query asks";

    // Contacts are switched on before the margin changes, so that the check below can tell whether
    // rewriting the requests loses the setting.
    environment.collision->enable_distance(true);
    environment.set_safety_margin(0.1f);
    EXPECT_EQ(fixed_request(world, link, 0).security_margin, double(0.02f + 0.1f));
    EXPECT_EQ(link.robot_requests.at(detail::RobotRecords::identity(*second))[0].security_margin, double(0.1f));
    EXPECT_TRUE(fixed_request(world, link, 0).enable_contact) << "a new margin keeps the contact setting";

    // With the wall gone the ball moves up to position 0, and its request must move with it: the
    // margin there is now the global 0.1 without the wall's 0.02.
    environment.remove_obstacle(wall);
    ASSERT_EQ(world.fixed_objects.size(), 1u);
    EXPECT_EQ(fixed_request(world, link, 0).security_margin, double(0.1f));

    // An obstacle added later gets a request and a prepared test of its own, the others stay.
    environment.add_obstacle(Box(1, 1, 1), Frame::from_translation(0, 5, 0), "000000", 0.03f);
    ASSERT_EQ(world.fixed_objects.size(), 2u);
    // A prepared test is found through the object's slot, not through its position in the list.
    // The slot must lie within the link's tests, or a check would read past their end.
    EXPECT_LT(world.fixed_objects.slot(1), link.fixed_tests.size());
    EXPECT_EQ(fixed_request(world, link, 0).security_margin, double(0.1f));
    EXPECT_EQ(fixed_request(world, link, 1).security_margin, double(0.03f + 0.1f));
    EXPECT_EQ(fixed_request(world, link, 1).distance_upper_bound, double(0.03f + 0.1f) + 1e-12);
}

// A ball link at the origin and a ball obstacle beside it on each side along each axis, their
// boxes apart: within the pair's margin (obstacle's plus global) they collide, beyond it not. Far
// balls before and after it put it first or second of the objects the pre-test takes together.
TEST(CollisionWorld, BallsApartWithinTheMarginCollideOnEverySide) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    auto far = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(5, 5, 5));
    // Zero or one far ball ahead of the near one puts the near ball at position 0 or 1.
    for (const int before : {0, 1}) {
        for (int axis = 0; axis < 3; ++axis) {
            for (const double side : {-1.0, 1.0}) {
                for (const double gap : {0.04, 0.06}) {
                    SCOPED_TRACE(testing::Message()
                                 << before << " before, axis " << axis << ", side " << side << ", gap " << gap);
                    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
                    // Both balls have radius 0.1, so a centre distance of 0.2 plus the gap leaves
                    // exactly the gap between their surfaces.
                    centre[axis] = side * (0.2 + gap);
                    auto ball = std::make_shared<Obstacle>(Sphere(0.1f),
                                                           Frame::from_translation(centre.x(), centre.y(), centre.z()));
                    // Together with the global 0.02 the pair's margin is 0.05. A gap of 0.04 is
                    // inside it and 0.06 outside, both far enough from the limit that rounding
                    // cannot turn the answer.
                    ball->safety_margin = 0.03f;
                    Collision collision;
                    collision.global_safety_margin = 0.02f;
                    collision.update_robot(robot);
                    for (int k = 0; k < before; ++k) {
                        collision.add_obstacle(far);
                    }
                    collision.add_obstacle(ball);
                    collision.add_obstacle(far);
                    collision.update_joint_position(robot, {0.0});
                    EXPECT_EQ(collision.check_state(robot), gap < 0.05);
                }
            }
        }
    }
}

// The link objects' poses are the link frames times the objects' local frames, bit for bit, signs
// of zeros included: the collision library's results may depend on them. Offsets with negative
// zeros give link frames whose product with an identity local frame differs from a plain copy.
TEST(CollisionWorld, LinkObjectPosesAreTheFrameProductsBitForBit) {
    // Compares bit patterns because == would not do: it takes 0.0 and -0.0 as equal, and a NaN as
    // different from itself.
    const auto bits = [](const Eigen::MatrixXd& m) {
        std::vector<std::uint64_t> result;
        for (Eigen::Index i = 0; i < m.size(); ++i) {
            result.push_back(std::bit_cast<std::uint64_t>(m.data()[i]));
        }
        return result;
    };
    // A half-turn about x whose second column is all -0 or negative: the first link frame keeps the
    // -0 beside the 1 of its first row.
    Frame half_turn;
    half_turn.linear() << 1.0, -0.0, 0.0, 0.0, -1.0, 0.0, 0.0, -0.0, -1.0;
    // A frame with an infinity, whose product has NaNs where a copy would not.
    Frame infinite = half_turn;
    // Times an identity, the first entry of the product is 1 * 1 + inf * 0 + 0 * 0, which is NaN,
    // while a copy would keep the 1.
    infinite.linear()(0, 1) = std::numeric_limits<double>::infinity();
    const Frame offsets[] = {Frame::Identity(), half_turn, Frame::from_translation(-0.0, 0.5, -0.0) * half_turn,
                             Frame::Rx(0.3), infinite};
    const Frame local_frames[] = {Frame::Identity(), Frame::from_translation(-0.0, 0.1, 0.0) * Frame::Ry(0.2)};
    bool product_is_not_a_copy = false;
    for (const auto& offset : offsets) {
        for (const auto& local_frame : local_frames) {
            auto robot = make_slider(Obstacle(Sphere(0.1f), local_frame), {0, 0, 1}, offset);
            Collision collision;
            collision.update_robot(robot);
            // Both zeros are tried because the sign of a zero position can carry over into the
            // translation of the link frame.
            for (const double q : {0.0, -0.0, 0.25}) {
                collision.update_joint_position(robot, {q});
                const auto& link = collision.world->robot_links.at(detail::RobotRecords::identity(*robot)).links.at(0);
                const Frame& link_frame = robot->get_link_frame(link.link_index);
                // Formed as a full product even when the local frame is the identity, since a
                // shortcut that copies the link frame can give other bits.
                const Frame expected = link_frame * link.local_frame;
                EXPECT_EQ(bits(link.object.getTransform().getRotation()), bits(expected.linear()));
                EXPECT_EQ(bits(link.object.getTransform().getTranslation()), bits(expected.translation()));
                // Counted for the identity local frame alone, where a copy would be tempting. A -0
                // beside the 1 of the first row becomes 1 * 0 + (-0) * 1 + 0 * 0 = +0 in the
                // product, so the bits differ.
                if (&local_frame == &local_frames[0]) {
                    product_is_not_a_copy |= bits(expected.matrix()) != bits(link_frame.matrix());
                }
            }
        }
    }
    EXPECT_TRUE(product_is_not_a_copy) << "no case tells the product from a copy of the link frame";
}

TEST(CollisionWorld, RemovingObstacles) {
    Collision collision;
    auto parts = std::make_shared<Obstacle>(ConvexVector {cube_mesh(0.1), cube_mesh(0.2)});
    auto sphere = std::make_shared<Obstacle>(Sphere(0.1f));
    collision.add_obstacle(parts);
    collision.add_obstacle(sphere);
    collision.add_obstacle(parts);
    // The two-part obstacle was added twice and the sphere once: 2 + 1 + 2 = 5 objects.
    EXPECT_EQ(collision.world->fixed_objects.size(), 5u);
    // This sphere equals the stored one in shape but is another object. Removal goes by the
    // obstacle itself, so the stored one must stay.
    collision.remove_obstacle(std::make_shared<Obstacle>(Sphere(0.1f)));
    EXPECT_EQ(collision.world->fixed_objects.size(), 5u) << "an obstacle never added changes nothing";
    collision.remove_obstacle(parts);
    ASSERT_EQ(collision.world->fixed_objects.size(), 1u) << "every part of every copy goes";
    // The sphere stood between the two copies of the parts. The object left over must still lead
    // back to its own obstacle after the others were taken out around it.
    EXPECT_EQ(obstacle_of(collision.world->fixed_objects[0]), sphere.get());
}

//! A mesh of 1,000 points on a sphere, each point a corner of its hull.
Convex sphere_points(double radius) {
    Convex mesh;
    constexpr int count = 1000;
    for (int i = 0; i < count; ++i) {
        // The heights are the middles of 1,000 equal bands, from 0.999 down to -0.999. They never
        // reach a pole, so the radius r below stays above zero and no two points coincide.
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double r = std::sqrt(1.0 - z * z);
        const double angle = 2.399963229728653 * i;
        mesh.vertices.push_back({radius * r * std::cos(angle), radius * r * std::sin(angle), radius * z});
    }
    // The mesh is returned without triangles, so its hull has to come from the points alone.
    return mesh;
}

TEST(CollisionWorld, KeptHullsStayWithinTheirBytesWhileMeshesComeAndGo) {
    // On a thread of its own, whose kept hulls no other test has filled.
    std::thread([] {
        Collision collision;
        bool started_afresh = false;
        // The radius grows from 1.0 to 1.249, so all 250 meshes differ and none can reuse the hull
        // of an earlier one.
        for (int k = 0; k < 250; ++k) {
            auto obstacle = std::make_shared<Obstacle>(sphere_points(1.0 + 0.001 * k));
            const auto before = thread_hull_cache_bytes();
            collision.add_obstacle(obstacle);
            const auto after = thread_hull_cache_bytes();
            ASSERT_LE(after, hull_cache_max_bytes) << "mesh " << k;
            // Adding a mesh normally raises the byte count or leaves it. A fall across the call
            // shows that kept hulls were dropped to stay within the bound.
            started_afresh |= after < before;
            // The world does not own the obstacle, so it must be taken out before the shared
            // pointer ends with this round of the loop.
            collision.remove_obstacle(obstacle);
        }
        EXPECT_TRUE(started_afresh) << "the meshes never filled the bound";

        auto kept = std::make_shared<Obstacle>(sphere_points(2.0));
        collision.add_obstacle(kept);
        collision.add_obstacle(std::make_shared<Obstacle>(sphere_points(2.0)));
        const auto& objects = collision.world->fixed_objects;
        ASSERT_EQ(objects.size(), 2u);
        // The two obstacles hold separately built meshes with the same points. Comparing the
        // geometry pointers shows that a hull is found by the mesh's contents, not by the obstacle
        // it belongs to.
        EXPECT_EQ(objects[0].collisionGeometry(), objects[1].collisionGeometry()) << "the same mesh shares its hull";
    }).join();
}

TEST(CollisionWorld, MovedObstaclesArePosedAgain) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    Collision collision;
    collision.update_robot(robot);
    auto ball = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(3, 0, 0));
    collision.add_obstacle(ball);
    collision.update_joint_position(robot, {0.0});
    EXPECT_FALSE(collision.check_state(robot));
    // The balls' centres are now 0.15 apart, less than the 0.2 of their radii. Writing the origin
    // does not reach the world by itself: its object keeps the old pose until
    // update_fixed_obstacles.
    ball->origin = Frame::from_translation(0.15, 0, 0);
    EXPECT_FALSE(collision.check_state(robot)) << "not yet re-posed";
    collision.update_fixed_obstacles();
    EXPECT_TRUE(collision.check_state(robot));
}

// Links whose objects all sit at the base, one pair at a time brought together: the pairs that
// collide are exactly the pairs the self check tests.
std::set<std::pair<std::size_t, std::size_t>> tested_self_pairs(std::size_t links, bool tool) {
    std::set<std::pair<std::size_t, std::size_t>> tested;
    // A tool adds two positions after the links: the end effector at links + 1 and the item at
    // links + 2.
    const std::size_t last = links + (tool ? 2 : 0);
    for (std::size_t a = 1; a <= last; ++a) {
        // With b below a, each pair is tried once and is stored with the larger index first.
        for (std::size_t b = 1; b < a; ++b) {
            // Puts objects a and b at the origin and every other one at 10 times its index along
            // x. For a = 5 and b = 1, link 2 stands at 20, so the balls of radius 0.1 can touch in
            // this one pair alone.
            auto far = [&](std::size_t index) {
                const bool close = index == a || index == b;
                return Obstacle(Sphere(0.1f), Frame::from_translation(close ? 0.0 : 10.0 * double(index), 0, 0));
            };
            std::vector<Obstacle> obstacles;
            for (std::size_t i = 1; i <= links; ++i) {
                obstacles.push_back(far(i));
            }
            auto robot = make_stack(obstacles);
            if (tool) {
                robot->end_effector_obstacle = far(links + 1);
                robot->item_obstacle = far(links + 2);
            }
            // A new world without obstacles or other robots for each pair, so a hit can come from
            // nothing but the self check.
            Collision collision;
            collision.update_robot(robot);
            if (collision.check_state(robot)) {
                tested.emplace(a, b);
            }
        }
    }
    return tested;
}

TEST(CollisionWorld, SelfPairsAreFourPositionsAndThreeLinksApart) {
    using Pairs = std::set<std::pair<std::size_t, std::size_t>>;
    // In the expected pairs the indices differ by at least 4: 5 and 1 are tested, 5 and 2 are not.
    EXPECT_EQ(tested_self_pairs(6, false), (Pairs {{5, 1}, {6, 1}, {6, 2}}));
    // End effector and item count on as positions 7 and 8 under the same rule, so 7 meets links up
    // to 3 and 8 links up to 4. The two never meet each other.
    EXPECT_EQ(tested_self_pairs(6, true),
              (Pairs {{5, 1}, {6, 1}, {6, 2}, {7, 1}, {7, 2}, {7, 3}, {8, 1}, {8, 2}, {8, 3}, {8, 4}}));
}

TEST(CollisionWorld, PartsOfNeighbouringLinksAreNeverTested) {
    const ConvexVector parts {cube_mesh(0.2), cube_mesh(0.2), cube_mesh(0.2), cube_mesh(0.2)};
    auto robot = make_stack({Obstacle(parts), Obstacle(parts)});
    Collision collision;
    collision.update_robot(robot);
    // All eight objects overlap at the base. The first part of link 2 is four positions after the
    // first part of link 1, yet their links are neighbours, so distance in the list alone must not
    // make a pair.
    EXPECT_EQ(collision.world->robot_links.at(detail::RobotRecords::identity(*robot)).links.size(), 8u);
    EXPECT_FALSE(collision.check_state(robot));
}

TEST(CollisionWorld, UnknownArmReportsNoCollision) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    auto ball = std::make_shared<Obstacle>(Sphere(1.0f));
    Collision collision;
    collision.add_obstacle(ball);
    // The robot was never given to update_robot, so the world has no links for it. Although its
    // ball lies inside the obstacle, posing and checking it must neither fail nor report a hit.
    collision.update_joint_position(robot, {0.0});
    EXPECT_FALSE(collision.check_state(robot));
}

// An environment of several arms, whose requests are built once for all of them, holds the
// requests of every pair of arms and answers as a world that took the robots one by one.
TEST(CollisionWorld, ManyArmsAnswerAsRobotsAddedOneByOne) {
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (int k = 0; k < 4; ++k) {
        auto arm = std::make_shared<robots::UniversalUR10e>();
        arm->name = "arm" + std::to_string(k);
        arm->set_base(Frame::from_translation(0.9 * k, 0, 0), Frame::Identity());
        arms.push_back(arm);
    }
    Environment environment(std::set<std::shared_ptr<Robot>>(arms.begin(), arms.end()), 0.01f);
    Collision one_by_one;
    one_by_one.global_safety_margin = 0.01f;
    // Filled after the environment is built, because the environment may give the arms new ids and
    // both worlds must file them under the same identities.
    for (const auto& arm : arms) {
        one_by_one.update_robot(arm);
    }
    auto& world = *environment.collision->world;
    ASSERT_EQ(world.robot_links.size(), arms.size());
    for (const auto& [id, entry] : world.robot_links) {
        for (const auto& link : entry.links) {
            // Each link holds requests against the other three arms, none against its own, and for
            // each of them one request and one prepared test per link object of that arm.
            ASSERT_EQ(link.robot_requests.size(), arms.size() - 1);
            for (const auto& [other_id, requests] : link.robot_requests) {
                EXPECT_EQ(requests.size(), world.robot_links.at(other_id).links.size());
                EXPECT_EQ(link.robot_tests.at(other_id).size(), requests.size());
                EXPECT_EQ(requests.front().security_margin, double(0.01f));
            }
        }
    }
    // The fixed seed gives the same poses on each run, so a failing pose number can be reproduced.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    std::size_t hits = 0;
    for (int pose = 0; pose < 200; ++pose) {
        for (const auto& arm : arms) {
            std::vector<double> q(6);
            for (auto& value : q) {
                value = angle(random);
            }
            // All four arms are posed in both worlds before the check, since the checked arm is
            // tested against the others where they stand.
            environment.update_joint_position(arm, q);
            one_by_one.update_joint_position(arm, q);
        }
        // The arms take turns: pose 5 checks arm 1, so each arm is checked 50 times.
        const auto& checked = arms[std::size_t(pose) % arms.size()];
        const bool hit = environment.collision->check_state(checked);
        ASSERT_EQ(hit, one_by_one.check_state(checked)) << "pose " << pose;
        hits += hit ? 1 : 0;
        if (hit) {
            // On a hit the two worlds must also name the same pair. As a check stops at its first
            // hit, this holds them to the same order of tests as well.
            EXPECT_EQ(environment.collision->detail.link_obstacle, one_by_one.detail.link_obstacle);
            EXPECT_EQ(environment.collision->detail.other_obstacle, one_by_one.detail.other_obstacle);
        }
    }
    // Both outcomes must occur among the 200 poses; two worlds that always gave one answer would
    // agree without showing anything.
    EXPECT_GT(hits, 0u);
    EXPECT_LT(hits, 200u);
}

// Two sliders side by side, 0.2 apart at rest: robot pairs are tested with the global margin and
// every other robot stands where it was last posed.
TEST(CollisionWorld, RobotsAgainstEachOther) {
    auto left = make_slider(Obstacle(Sphere(0.1f)));
    auto right = make_slider(Obstacle(Sphere(0.1f)), {1, 0, 0}, Frame::from_translation(0.4, 0, 0));
    left->name = "left";
    right->name = "right";
    Environment environment(std::set<std::shared_ptr<Robot>> {left, right}, 0.05f);
    EXPECT_FALSE(environment.check_collision(left, {0.0}));
    // The centres are 0.4 - 0.17 = 0.23 apart, which leaves 0.03 between the surfaces. The call
    // poses the left robot before checking and leaves it there for the checks below.
    EXPECT_TRUE(environment.check_collision(left, {0.17})) << "0.03 apart, within the margin";
    EXPECT_TRUE(environment.check_collision(right, {0.0})) << "the left robot stays where it was posed";
    CollisionDetail detail;
    EXPECT_TRUE(environment.check_collision(right, {0.0}, detail));
    // The detail is told from the checked robot's side: its own link comes first and the other
    // robot's link is the other obstacle, even though the same pair was hit from the left before.
    EXPECT_EQ(detail.link_obstacle, &right->link_obstacles[1]);
    EXPECT_EQ(detail.other_obstacle, &left->link_obstacles[1]);
    // The right ball is now at 0.9 and the left one still at 0.17, far beyond the margin.
    EXPECT_FALSE(environment.check_collision(right, {0.5}));
}

// A dual-arm robot numbers its arms from its own id; beside another robot the environment gives
// every arm an id and an entry of its own, and the arms meet each other and the other robot.
TEST(CollisionWorld, DualArmBesideAnotherRobotKeepsEveryArmApart) {
    auto left_arm = make_slider(Obstacle(Sphere(0.1f)));
    auto right_arm = make_slider(Obstacle(Sphere(0.1f)), {1, 0, 0}, Frame::from_translation(1, 0, 0));
    right_arm->name = "right";
    auto dual = std::make_shared<robots::DualArm>(left_arm, right_arm);
    auto single = make_slider(Obstacle(Sphere(0.1f)), {0, 0, 1}, Frame::from_translation(2, 0, 0));
    single->name = "single";
    Environment environment(std::set<std::shared_ptr<Robot>> {dual, single});

    const std::set<std::uint64_t> ids {left_arm->id, right_arm->id, single->id, dual->id};
    EXPECT_EQ(ids.size(), 4u);
    auto& links = environment.collision->world->robot_links;
    // Entries belong to arms, not robots: the dual robot has an id but no entry of its own, so two
    // robots give three entries.
    EXPECT_EQ(links.size(), 3u);
    EXPECT_EQ(links.at(detail::RobotRecords::identity(*left_arm)).arm, left_arm);
    EXPECT_EQ(links.at(detail::RobotRecords::identity(*right_arm)).arm, right_arm);
    EXPECT_EQ(links.at(detail::RobotRecords::identity(*single)).arm, single);

    EXPECT_FALSE(environment.check_collision(dual, {0.0, 0.0}));
    // The second value moves the right arm to x = 1.9, 0.1 from the single robot's ball at 2. The
    // next check relies on it staying there.
    EXPECT_TRUE(environment.check_collision(dual, {0.0, 0.9})) << "right arm meets the other robot";
    EXPECT_TRUE(environment.check_collision(single, {0.0})) << "the other robot meets the right arm";
    // The left ball at 0.85 and the right one back at 1 are 0.15 apart, less than the 0.2 of their
    // radii.
    EXPECT_TRUE(environment.check_collision(dual, {0.85, 0.0})) << "the arms meet each other";
}

TEST(CollisionWorld, StaleArmEntriesAreRemoved) {
    auto left_arm = make_slider(Obstacle(Sphere(0.1f)));
    auto right_arm = make_slider(Obstacle(Sphere(0.1f)));
    auto dual = std::make_shared<robots::DualArm>(left_arm, right_arm);
    Collision collision;
    collision.update_robot(dual);
    EXPECT_EQ(collision.world->robot_links.size(), 2u);

    // Kept so that the end of the test can look for the entry under the identity the arm is about
    // to lose.
    const auto old_right = detail::RobotRecords::identity(*right_arm);
    detail::RobotRecords::take_new_identity(*left_arm);
    detail::RobotRecords::take_new_identity(*right_arm);
    // The robot is the same but its arms now have other identities. The update must drop the two
    // old entries as well as add the new ones, or the arms would collide with their own stale
    // copies.
    collision.update_robot(dual);
    EXPECT_EQ(collision.world->robot_links.size(), 2u) << "entries under the old identities are gone";
    EXPECT_TRUE(collision.world->robot_links.contains(detail::RobotRecords::identity(*left_arm)));
    const auto& requests =
        collision.world->robot_links.at(detail::RobotRecords::identity(*left_arm)).links[0].robot_requests;
    // Requests against the old identities must go too: the left arm may hold those against the
    // right arm's present identity and no more.
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.contains(detail::RobotRecords::identity(*right_arm)));

    auto replacement = make_slider(Obstacle(Sphere(0.1f)));
    // Swapping the arm changes the robot alone; the world learns of it with the next update_robot.
    dual->right = replacement;
    collision.update_robot(dual);
    EXPECT_EQ(collision.world->robot_links.size(), 2u) << "the arm the robot gave up is gone";
    EXPECT_FALSE(collision.world->robot_links.contains(detail::RobotRecords::identity(*right_arm)));
    EXPECT_FALSE(collision.world->robot_links.contains(old_right));
    EXPECT_TRUE(collision.world->robot_links.contains(detail::RobotRecords::identity(*replacement)));
}

// A planner poses a clone of a robot under the robot's identity; when the clone is gone, the robot's
// checks must still find every obstacle, whatever other robots are updated meanwhile.
TEST(CollisionWorld, EntryOfAClonedRobotOutlivesTheClone) {
    auto arm = make_slider(Obstacle(Sphere(0.1f)));
    auto other = make_slider(Obstacle(Sphere(0.1f)), {0, 1, 0}, Frame::from_translation(5, 0, 0));
    Collision collision;
    collision.update_robot(arm);
    auto ball = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(1, 0, 0));
    collision.add_obstacle(ball);
    // The clone is a temporary and is gone once this statement ends. The ball was added before it,
    // so the links rebuilt here must be given requests for obstacles already in the world.
    collision.update_robot(arm->clone());
    // Updating an unrelated robot is when stale entries could be cleared, and the entry last built
    // from the dead clone must survive that.
    collision.update_robot(other);
    // The link's ball at 0.9 reaches into the one at 1.0, so a miss here would mean the arm's
    // entry or its requests were lost.
    collision.update_joint_position(arm, {0.9});
    EXPECT_TRUE(collision.check_state(arm));
}

// A copy with a tool of its own plans with it; when the plan ends, the world is the robot's again,
// as are a copy's entries of an arm the world never held.
TEST(CollisionWorld, AStandInLeavesTheWorldAsItWas) {
    auto arm = make_slider(Obstacle(Sphere(0.1f)));
    Collision collision;
    collision.update_robot(arm);
    // The world holds its obstacles by reference: the owner keeps them, as an environment does.
    const auto ball = std::make_shared<Obstacle>(Sphere(0.1f), Frame::from_translation(0, 0, 1));
    collision.add_obstacle(ball);
    collision.update_joint_position(arm, {0.0});
    ASSERT_FALSE(collision.check_state(arm));

    // Describes one arm for stand_in: the arm to plan with, its identity, and whether the world
    // already holds its geometry. That last answer is taken at the call, so it has to be asked for
    // again after a tool change.
    const auto bound = [&](const std::shared_ptr<RobotArm>& planning) {
        return std::vector<Collision::ArmBinding> {
            {planning, detail::RobotRecords::identity(*planning), collision.holds_geometry_of(*planning)}};
    };
    auto copy = std::static_pointer_cast<RobotArm>(arm->clone());
    // An empty guard means nothing was exchanged and nothing has to be put back.
    EXPECT_FALSE(collision.stand_in(copy, bound(copy))) << "the world's own links serve a copy of the same tools";
    // The box is 2 long in z and reaches 1 to each side, as far as the ball at height 1. The arm's
    // own ball reaches just 0.1, so a hit tells the copy's tool from the arm's links.
    copy->set_end_effector(Obstacle(Box(0.1f, 0.1f, 2.0f)));
    auto guard = collision.stand_in(copy, bound(copy));
    ASSERT_TRUE(guard);
    collision.update_joint_position(copy, {0.0});
    EXPECT_TRUE(collision.check_state(copy)) << "the copy's tool reaches the ball";
    // The copy keeps the arm's identity, and entries are found by identity, so a check of the arm
    // meets the copy's links as well.
    EXPECT_TRUE(collision.check_state(arm)) << "the arm is the copy in the world while it stands in";
    // Releasing the guard ends the exchange. Until then, checks under this identity use the copy's
    // tool.
    guard.release();
    EXPECT_FALSE(collision.check_state(arm)) << "the world keeps the arm's own links";
    EXPECT_EQ(collision.world->robot_links.size(), 1u);

    auto stranger = make_slider(Obstacle(Sphere(0.1f)));
    guard = collision.stand_in(stranger, bound(stranger));
    // The stranger has an identity the world does not know, so standing in adds a second entry
    // instead of replacing one, and the release has to remove it rather than restore an earlier
    // one.
    EXPECT_EQ(collision.world->robot_links.size(), 2u);
    guard.release();
    EXPECT_EQ(collision.world->robot_links.size(), 1u) << "an arm the world never held leaves nothing";
}

}  // namespace
}  // namespace orvalt::test
