// The scene: robot numbering and lookups, obstacles, waypoints, and the queries that pose robots
// in its collision world.

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

// The 0.1 radius sets the distances used below: against a ball of radius 0.1 at x = 1 the slider
// hits once its centre is within 0.2, so position 0.9 collides and 0.5 does not.
std::shared_ptr<CustomRobot> named_slider(const std::string& name) {
    auto robot = make_slider(Obstacle(Sphere(0.1f)));
    robot->name = name;
    return robot;
}

// Compares the error's type and its whole message, so rewording a message in the library fails the
// tests that use this. An exception of another type is not caught here and reaches gtest, which
// fails the test.
template <class F>
void expect_env_error(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.type, "environment");
        EXPECT_EQ(e.message, message);
    }
}

TEST(Environment, RobotsByName) {
    auto arm = named_slider("arm");
    Environment environment(arm, 0.02f);
    EXPECT_EQ(environment.get_robot(), arm);
    EXPECT_EQ(environment.get_robot("arm"), arm);
    EXPECT_FLOAT_EQ(environment.safety_margin(), 0.02f);
    // Robot names are matched with their case, unlike the tags of obstacles and waypoints further
    // down.
    expect_env_error([&] { environment.get_robot("Arm"); }, "Could not find robot with name 'Arm'.");
    expect_env_error([&] { environment.get_camera(); },
                     "Please specify the camera, as there are '0' in the environment.");

    // An environment without robots can be built; the error comes from the first call that has to
    // pick a robot by itself.
    Environment empty(std::set<std::shared_ptr<Robot>> {});
    expect_env_error([&] { empty.get_robot(); }, "Please specify the robot, as there are '0' in the environment.");
    expect_env_error([&] { empty.check_collision(std::vector<double> {0.0}); },
                     "Please specify the robot, as there are '0' in the environment.");

    // The set compares pointers, so it keeps both sliders; the constructor has to find the clash
    // by name.
    expect_env_error(
        [&] {
            Environment twice(std::set<std::shared_ptr<Robot>> {named_slider("a"), named_slider("a")});
        },
        "Two robots have the same name 'a'.");
    expect_env_error([&] { Environment with_null(std::set<std::shared_ptr<Robot>> {nullptr}); },
                     "A robot of the environment is null.");
}

// Names are read at each lookup rather than stored on entry. A rename therefore takes effect at
// once, but it also gets past the constructor's check for equal names, so the lookup has to report
// a clash itself.
TEST(Environment, LookUpsFollowRenamedRobots) {
    auto a = named_slider("a");
    auto b = named_slider("b");
    Environment environment(std::set<std::shared_ptr<Robot>> {a, b});
    // The new name also turns the listing round: a, b becomes b, z.
    a->name = "z";
    EXPECT_EQ(environment.get_robot("z"), a);
    expect_env_error([&] { environment.get_robot("a"); }, "Could not find robot with name 'a'.");
    const auto listed = environment.get_robots();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], b) << "listed by the names they carry now";
    EXPECT_EQ(listed[1], a);

    a->name = "b";
    expect_env_error([&] { environment.get_robot("b"); },
                     "More than one robot of the environment is named 'b'; give each robot a name of its own.");
}

// Two orders are kept apart here: ids follow the set, which sorts shared pointers by address,
// while get_robots sorts by name. The names go in as c, a, b so that a listing in insertion order
// would fail.
TEST(Environment, RobotsAreNumberedInAddressOrder) {
    const std::set<std::shared_ptr<Robot>> robots {named_slider("c"), named_slider("a"), named_slider("b")};
    Environment environment(robots);
    // Ids count up from 1024 in the set's order, so the three robots carry 1024, 1025 and 1026,
    // whichever name each one has.
    std::uint64_t id = 1024;
    for (const auto& robot : robots) {
        EXPECT_EQ(robot->id, id++);
        // Each robot must also have its entry in the collision world, keyed by its identity and
        // not by its name or id.
        EXPECT_TRUE(
            environment.collision->world->robot_links.contains(detail::RobotRecords::identity(*robot->as_arm())));
    }
    const auto listed = environment.get_robots();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]->name, "a");
    EXPECT_EQ(listed[2]->name, "c");
}

// Neither names nor objects are unique among obstacles: two can share a name, and one object can
// be added twice. Removal by pointer and removal by name differ in which of them they take.
TEST(Environment, Obstacles) {
    Environment environment(named_slider("arm"));
    auto ball = environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(5, 0, 0));
    // The tag is set after the obstacle was added and is still found, because the environment
    // holds this same object. The search for 'fixture' ignores case and the value after the equals
    // sign.
    ball->tags = {"Fixture=3"};
    auto other = environment.add_obstacle("ball", Box(0.1f, 0.1f, 0.1f), Frame::from_translation(6, 0, 0));
    // Adding the same pointer again makes a second entry, so the list reads ball, other, ball and
    // the tag search returns ball twice.
    environment.add_obstacle(ball);
    EXPECT_EQ(environment.get_obstacles().size(), 3u);
    EXPECT_EQ(environment.get_obstacle("ball"), ball) << "the first of equal names";
    EXPECT_EQ(environment.get_obstacles_by_tag("fixture"), (std::vector<std::shared_ptr<Obstacle>> {ball, ball}));

    // Removal by pointer drops both entries of this object but leaves the other obstacle that is
    // also named 'ball'. The collision world must shrink with the list, from three fixed objects
    // to one.
    environment.remove_obstacle(ball);
    EXPECT_EQ(environment.get_obstacles(), (std::vector<std::shared_ptr<Obstacle>> {other}));
    EXPECT_EQ(environment.collision->world->fixed_objects.size(), 1u);
    environment.remove_obstacle("ball");
    EXPECT_TRUE(environment.obstacles.empty());
    expect_env_error([&] { environment.remove_obstacle("ball"); }, "Could not find obstacle with name 'ball'.");
    expect_env_error([&] { environment.add_obstacle(std::shared_ptr<Obstacle> {}); }, "The obstacle to add is null.");

    // A vector with a single convex part is stored as a plain Convex; with two parts it stays a
    // ConvexVector. Code that visits the collision variant has to expect both.
    auto single = environment.add_obstacle("mesh", ConvexVector {cube_mesh(0.1)});
    EXPECT_TRUE(std::holds_alternative<Convex>(single->collision));
    auto parts = environment.add_obstacle("parts", ConvexVector {cube_mesh(0.1), cube_mesh(0.2)});
    EXPECT_TRUE(std::holds_alternative<ConvexVector>(parts->collision));

    // Passed by value, the obstacle is copied into a new shared object, and the copy must keep the
    // robot pointer. That pointer is raw and does not own; the environment keeps the robot alive
    // here.
    Obstacle carried(Sphere(0.1f));
    Robot* owner = environment.get_robot().get();
    carried.robot = owner;
    auto copy = environment.add_obstacle(carried);
    EXPECT_EQ(copy->robot, owner);
}

// The name 'ball' covers three entries here: a sphere, an obstacle of two convex parts, and the
// same sphere again. They lie between and around the two that stay, so removal has to close gaps
// without changing the order.
TEST(Environment, RemovingByNameTakesEveryObstacleOfItAndKeepsTheOthersInOrder) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    auto ball = environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(5, 0, 0));
    auto near = environment.add_obstacle("near", Sphere(0.1f), Frame::from_translation(0.15, 0, 0));
    environment.add_obstacle("ball", ConvexVector {cube_mesh(0.1), cube_mesh(0.2)}, Frame::from_translation(6, 0, 0));
    environment.add_obstacle(ball);
    auto last = environment.add_obstacle("last", Box(0.1f, 0.1f, 0.1f), Frame::from_translation(0.15, 0, 0.5));

    environment.remove_obstacle("ball");
    EXPECT_EQ(environment.get_obstacles(), (std::vector<std::shared_ptr<Obstacle>> {near, last}));
    const auto& world = *environment.collision->world;
    ASSERT_EQ(world.fixed_objects.size(), 2u);
    EXPECT_EQ(obstacle_of(world.fixed_objects[0]), near.get());
    EXPECT_EQ(obstacle_of(world.fixed_objects[1]), last.get());
    // A fixed object's slot is its index into each link's fixed_tests, so after a removal the
    // slots of the remaining objects must still lie inside that table for every link of every
    // robot.
    for (const auto& [id, entry] : world.robot_links) {
        for (const auto& link : entry.links) {
            EXPECT_LT(world.fixed_objects.slot(0), link.fixed_tests.size());
            EXPECT_LT(world.fixed_objects.slot(1), link.fixed_tests.size());
        }
    }
    // The near sphere is 0.15 away and the radii add up to 0.2, so it hits. The last box starts at
    // height 0.45, above the slider's 0.1, so nothing is hit once near is gone.
    EXPECT_TRUE(environment.check_collision(arm, {0.0}));
    environment.remove_obstacle("near");
    EXPECT_FALSE(environment.check_collision(arm, {0.0}));
    // Asks again by the other route: the pose is written into the world first, then the world is
    // checked as it stands.
    environment.update_joint_position(arm, {0.0});
    EXPECT_FALSE(environment.collision->check_state(arm));
}

TEST(Environment, ObstaclesOutsideCollisionTakePartAndMirroringChangesNothing) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    Vizant client(true, false, 0.0);
    // The same steps run with automatic mirroring on and off and must give the same answers. The
    // ghost is removed at the end of each round, so the second starts from an empty scene.
    for (const auto sync : {true, false}) {
        global_vizant = &client;
        client.auto_sync = sync;
        auto ghost = environment.add_obstacle(Sphere(0.1f), Frame::from_translation(0.15, 0, 0));
        // Clearing this flag does not take the obstacle out of the environment's checks: at 0.15
        // it still hits the slider at 0, and at position 1 the gap of 0.85 clears it.
        ghost->for_collision = false;
        EXPECT_TRUE(environment.check_collision(arm, {0.0}));
        environment.update_joint_position(arm, {1.0});
        EXPECT_FALSE(environment.collision->check_state(arm));
        environment.remove_obstacle(ghost);
        EXPECT_FALSE(environment.check_collision(arm, {0.0}));
    }
    // The global pointer refers to a local client, so it must be cleared before the client is
    // destroyed, or later tests would use a dangling pointer.
    global_vizant = nullptr;
}

TEST(Environment, MirroredActions) {
    const auto arm = named_slider("arm");
    const auto action = Vizant::Events::set_joint_position({0.5}, arm);
    EXPECT_EQ(action.key, "set-joint-position");
    ASSERT_EQ(action.commands.size(), 1u);
    EXPECT_EQ(action.commands[0].value, nlohmann::json::array({0.5}));
    EXPECT_EQ(action.commands[0].name, "arm");

    // An action built from a key and a value holds one command without a name, whereas the joint
    // position event above names its robot.
    const Vizant::Action removal("remove-obstacle", nlohmann::json("ball"));
    ASSERT_EQ(removal.commands.size(), 1u);
    EXPECT_EQ(removal.commands[0].value, nlohmann::json("ball"));
    EXPECT_FALSE(removal.commands[0].name);
}

TEST(Environment, WaypointsByTag) {
    Environment environment(named_slider("arm"));
    Waypoint home({0.0});
    home.tags = {"Home"};
    Region zone;
    // The part before the equals sign is what counts, so this region answers to 'home' as the
    // waypoint tagged 'Home' does.
    zone.tags = {"home=near"};
    Waypoint other({1.0});
    environment.waypoints.emplace("b-home", home);
    environment.waypoints.emplace("a-zone", zone);
    environment.waypoints.emplace("0-plain", std::vector<double> {0.0});
    environment.waypoints.emplace("c-other", other);

    // Both b-home and a-zone match. The region wins because its name sorts first, although it was
    // inserted second; 0-plain sorts earlier still but is a bare joint vector without tags.
    const auto first = environment.get_waypoint_by_tag("HOME");
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<Region>(*first)) << "regions count, and the first name wins";
    EXPECT_EQ(environment.get_waypoints_by_tag("home").size(), 2u);
    EXPECT_FALSE(environment.get_waypoint_by_tag("away"));
    EXPECT_EQ(environment.get_waypoints().size(), 4u);
    EXPECT_TRUE(std::holds_alternative<Waypoint>(environment.get_waypoint("c-other")));
    expect_env_error([&] { environment.get_waypoint(""); }, "Could not find waypoint with name ''.");
}

// Checking, posing and searching each compare the length with the robot's six joints and report
// the given count first, then the robot's.
TEST(EnvironmentQueries, JointPositionsOfTheWrongLength) {
    auto arm = make_stack(std::vector<Obstacle>(6, Obstacle(Sphere(0.01f))));
    arm->name = "arm";
    Environment environment(arm);
    const std::vector<double> five(5, 0.0);
    expect_env_error([&] { environment.check_collision(five); },
                     "Joint position has different degrees of freedom (5) than the robot (6).");
    expect_env_error([&] { environment.update_joint_position(arm, five); },
                     "Joint position has different degrees of freedom (5) than the robot (6).");
    expect_env_error([&] { environment.get_collision_free_joint_position_nearby(five); },
                     "Joint position has different degrees of freedom (5) than the robot (6).");
}

TEST(EnvironmentQueries, DetailIsFilledOnlyOnAHit) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    auto ball = environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(1, 0, 0));
    CollisionDetail detail;
    // A miss leaves the detail untouched, so a caller should read it only after a true result.
    EXPECT_FALSE(environment.check_collision(arm, {0.0}, detail));
    EXPECT_EQ(detail.link_obstacle, nullptr);
    EXPECT_TRUE(environment.check_collision(nullptr, {0.9}, detail)) << "a null robot is the only one";
    // The detail points at the robot's own link obstacle and the scene's own ball, not at copies,
    // so the pointers can be compared directly.
    EXPECT_EQ(detail.link_obstacle, &arm->link_obstacles[1]);
    EXPECT_EQ(detail.other_obstacle, ball.get());
}

// A robot outside the environment may be checked but not written. A check lends it the place of
// the scene's robot for that one call, and the entry count and the arm's own answer afterwards
// show that nothing of it stays behind.
TEST(EnvironmentQueries, AnOutsideRobotIsCheckedWithItsOwnLinksAndNamedInTheDetail) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    auto ball = environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(1, 0, 0));
    // A slider of the scene's kind and one with a longer reach: each stands in the place of the
    // scene's only robot, with its own links.
    auto visitor = named_slider("visitor");
    auto reaching = make_slider(Obstacle(Sphere(0.4f)));
    reaching->name = "reaching";
    const auto entries = environment.collision->world->robot_links.size();
    for (const auto& outside : {visitor, reaching}) {
        CollisionDetail detail;
        ASSERT_TRUE(environment.check_collision(outside, {0.9}, detail)) << outside->name;
        // The detail names the caller's own link, not one of a copy gone with the check.
        EXPECT_EQ(detail.link_obstacle, &outside->link_obstacles[1]) << outside->name;
        EXPECT_EQ(detail.other_obstacle, ball.get());
    }
    EXPECT_FALSE(environment.check_collision(visitor, {0.5}));
    // The radii 0.4 and 0.1 just bridge the gap of 0.5 between position 0.5 and the ball at 1; the
    // visitor's 0.2 in total falls short.
    EXPECT_TRUE(environment.check_collision(reaching, {0.5})) << "its own reach counts, not the scene robot's";
    // The world is as it was: the scene's robot stands where it stood, no entry was added.
    EXPECT_EQ(environment.collision->world->robot_links.size(), entries);
    // Had the longer reach stayed in the arm's entry, this position would now collide.
    EXPECT_FALSE(environment.check_collision(arm, {0.5}));
    for (const auto& write :
         std::vector<std::function<void()>> {[&] { environment.update_joint_position(reaching, {0.9}); },
                                             [&] { environment.update_robot(reaching); }}) {
        try {
            write();
            ADD_FAILURE() << "an outside robot was written in place";
        } catch (const OrvaltError& e) {
            // Only part of the message is compared, which is why expect_env_error is not used
            // here.
            EXPECT_NE(e.message.find("'reaching' is not one of the environment's robots"), std::string::npos)
                << e.message;
        }
    }
    EXPECT_FALSE(environment.check_collision(arm, {0.5}));
}

TEST(EnvironmentQueries, ACopyOfTheSceneRobotIsCheckedOnItsEntryAndLeavesItWhereItStood) {
    // A copy (as a motion keeps, and as the planner checks its candidates with) has the scene
    // robot's identity and geometry: the world's entry serves it without being rebuilt, and is
    // posed back where the scene's robot stands afterwards.
    auto arm = named_slider("arm");
    Environment environment(arm);
    auto ball = environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(1, 0, 0));
    // Position 0.5 is free and 0.9 collides, so the check_state below can be false only if the
    // entry was posed back after the copy's check.
    environment.update_joint_position(arm, {0.5});
    const auto copy = arm->clone();
    auto& entry = environment.collision->world->robot_links.at(detail::RobotRecords::identity(*arm));
    // Keeps the address of the link storage; finding the same address after the check is the sign
    // that the entry was not rebuilt.
    const auto* links = entry.links.data();
    CollisionDetail detail;
    ASSERT_TRUE(environment.check_collision(copy, {0.9}, detail));
    EXPECT_EQ(detail.link_obstacle, &std::dynamic_pointer_cast<CustomRobot>(copy)->link_obstacles[1])
        << "the detail names the copy's own link";
    EXPECT_EQ(detail.other_obstacle, ball.get());
    EXPECT_EQ(entry.links.data(), links) << "the entry was not rebuilt";
    EXPECT_FALSE(environment.collision->check_state(arm)) << "the entry stands where the scene's robot does";
    EXPECT_FALSE(environment.check_collision(copy, {0.5}));
}

TEST(EnvironmentQueries, AttachmentsSetAfterTheRobotEnteredCount) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    environment.add_obstacle("ball", Sphere(0.1f), Frame::from_translation(1, 0, 0));
    EXPECT_FALSE(environment.check_collision(arm, {0.5}));

    Obstacle tool("tool", Sphere(0.5f));
    tool.robot = arm.get();
    arm->set_end_effector(tool);
    // The search is the first call after the tool is set, so it has to notice the attachment
    // itself. The tool is then set again so that the plain check also meets a fresh one.
    const auto nearby = environment.get_collision_free_joint_position_nearby({0.5}, arm);
    ASSERT_TRUE(nearby);
    // Tool and ball need 0.5 + 0.1 = 0.6 between their centres, so with the ball at 1 the slider
    // has to stay below 0.4.
    EXPECT_LT(nearby->front(), 0.4) << "the search keeps the tool clear of the ball";
    arm->set_end_effector(tool);
    CollisionDetail detail;
    ASSERT_TRUE(environment.check_collision(arm, {0.5}, detail)) << "the tool reaches the ball";
    ASSERT_NE(detail.link_obstacle, nullptr);
    EXPECT_EQ(detail.link_obstacle->name, "tool");

    arm->set_end_effector(std::nullopt);
    EXPECT_FALSE(environment.check_collision(arm, {0.5})) << "a removed tool no longer counts";
    // The same shape now goes on as the item, to show that both kinds of attachment count.
    tool.name = "item";
    arm->set_item(tool);
    EXPECT_TRUE(environment.check_collision(arm, {0.5}));
}

// A Cartesian check solves for joint positions first and returns true both when the solution
// collides and when there is none, so true does not by itself mean contact.
TEST(EnvironmentQueries, CartesianCheck) {
    auto arm = named_slider("arm");
    Environment environment(arm);
    environment.add_obstacle(Sphere(0.1f), Frame::from_translation(1, 0, 0));
    EXPECT_FALSE(environment.check_collision(Frame::from_translation(0.3, 0, 0), std::nullopt));
    EXPECT_TRUE(environment.check_collision(Frame::from_translation(0.95, 0, 0), std::vector<double> {0.9}))
        << "the only solution collides";
    EXPECT_TRUE(environment.check_collision(CartesianWaypoint(Frame::from_translation(0.3, 1.0, 0)))) << "out of reach";

    auto dual = std::make_shared<robots::DualArm>(named_slider("l"), named_slider("r"));
    Environment two_arms(dual);
    expect_env_error([&] { two_arms.check_collision(Frame::Identity(), std::nullopt); },
                     "Cartesian waypoints are currently only supported for single arm robots.");
}

TEST(EnvironmentQueries, NearbySearch) {
    auto arm = make_stack({Obstacle(Sphere(0.05f), Frame::from_translation(0.5, 0, 0)), Obstacle(Sphere(0.01f))});
    arm->name = "arm";
    Environment environment(arm);
    auto post = environment.add_obstacle("post", Cylinder(0.05f, 1.0f), Frame::from_translation(0.5, 0, 0));
    // Contact flags sit in requests stored with each link and outlive a search. A search must
    // therefore leave them off however it ends: with the input already free, with a position
    // found, or with none.
    auto contacts_off = [&] {
        for (const auto& [id, entry] : environment.collision->world->robot_links) {
            for (const auto& link : entry.links) {
                for (std::size_t slot = 0; slot < link.fixed_requests.size(); ++slot) {
                    if (link.fixed_requests[slot].enable_contact) {
                        return false;
                    }
                }
            }
        }
        return true;
    };

    const std::vector<double> free {1.0, 0.0};
    // A free input comes back exactly as given, not as a close neighbour.
    EXPECT_EQ(environment.get_collision_free_joint_position_nearby(free), free);
    EXPECT_TRUE(contacts_off());

    // The first link's ball swings round the base into the post at angle 0.
    const std::vector<double> stuck {0.02, 0.0};
    const auto found = environment.get_collision_free_joint_position_nearby(stuck);
    ASSERT_TRUE(found);
    EXPECT_TRUE(contacts_off());
    EXPECT_FALSE(environment.check_collision(arm, *found));
    // Ball and post touch while their centres are within 0.1. On a circle of radius 0.5 that ends
    // at about 0.2 rad, so 0.3 allows only a short step beyond the nearest free angle.
    EXPECT_LT(std::abs((*found)[0]), 0.3) << "found near the input";

    environment.remove_obstacle(post);
    // A sphere of radius 5 swallows the whole arm at any angle, so the search must end with an
    // empty result.
    environment.add_obstacle("wall", Sphere(5.0f));
    EXPECT_FALSE(environment.get_collision_free_joint_position_nearby(stuck)) << "no way out";
    EXPECT_TRUE(contacts_off());
}

}  // namespace
}  // namespace orvalt::test
