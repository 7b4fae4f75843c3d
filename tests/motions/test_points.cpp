/*
 * Checks the constructors and is_within tests of joint and Cartesian waypoints and regions, mostly
 * through tables of named cases run in a loop. A value is compared either with another waypoint of
 * its own space or, for Cartesian goals, with a joint waypoint whose tool pose planar_arm
 * supplies. Waypoints match within a small tolerance, while region bounds are inclusive and have
 * none. The tables also pin down not-a-number input, which passes the joint checks but fails the
 * Cartesian ones.
 */
#include <orvalt/motions/points.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/custom_robot.hpp>

#include "motion_tests.hpp"

using namespace orvalt;
using Vector = std::vector<double>;
using orvalt::test::orvalt_message;

namespace {

// Two revolute joints about z with 1 m links along x: a planar arm whose tool centre point is
// known without its kinematics.
std::shared_ptr<robots::CustomRobot> planar_arm() {
    // Two degrees of freedom but three joints: the last one is fixed and only carries the tool at
    // the end of the second link. The link and joint arrays therefore have three entries and the
    // position limits two.
    auto robot = std::make_shared<robots::CustomRobot>(2, 3);
    robot->link_translations = {Frame::Identity(), Frame::from_translation(1.0, 0.0, 0.0),
                                Frame::from_translation(1.0, 0.0, 0.0)};
    robot->joint_axes = {{0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}, {0.0, 0.0, 1.0}};
    robot->joint_types = {robots::CustomRobot::JointType::Revolute, robots::CustomRobot::JointType::Revolute,
                          robots::CustomRobot::JointType::Fixed};
    // The two maps must mirror each other, and -1 marks the fixed joint as having no degree of
    // freedom.
    robot->map_joints_to_dofs = {0, 1, -1};
    robot->map_dofs_to_joints = {0, 1};
    robot->min_position = {-3.0, -3.0};
    robot->max_position = {3.0, 3.0};
    return robot;
}

// Multiplying from the left shifts the frame along the world axes. On the right, the shift would
// follow the frame's own turned axes.
Frame moved(const Frame& frame, double x, double y, double z) { return Frame::from_translation(x, y, z) * frame; }

}  // namespace

TEST(Waypoint, ConstructorsFill) {
    EXPECT_TRUE(Waypoint().position.empty());
    // A number in parentheses is a length, while braces hold values: Waypoint(3) has three zero
    // joints, but a braced list becomes the positions themselves.
    const Waypoint zeros(3);
    EXPECT_EQ(zeros.position, Vector(3, 0.0));
    EXPECT_EQ(zeros.velocity, Vector(3, 0.0));
    EXPECT_EQ(zeros.acceleration, Vector(3, 0.0));
    const Waypoint listed {1.0, 2.0};
    EXPECT_EQ(listed.position, (Vector {1.0, 2.0}));
    EXPECT_EQ(listed.velocity, Vector(2, 0.0));
    const Waypoint with_velocity(Vector {1.0, 2.0}, Vector {3.0, 4.0});
    EXPECT_EQ(with_velocity.velocity, (Vector {3.0, 4.0}));
    EXPECT_EQ(with_velocity.acceleration, Vector(2, 0.0));
    const Waypoint full(Vector {1.0}, Vector {2.0}, Vector {3.0});
    EXPECT_EQ(full.acceleration, (Vector {3.0}));
    // The reader refuses these lengths, so the constructors do too.
    EXPECT_EQ(orvalt_message([] {
                  Waypoint(Vector {1.0, 2.0}, Vector {3.0});
              }),
              "point: 'velocity' has 1 values, while 'position' has 2.");
    // An empty velocity next to a given acceleration is an error, not a request for zeros.
    EXPECT_EQ(orvalt_message([] { Waypoint(Vector {1.0}, Vector {}, Vector {3.0}); }),
              "point: 'velocity' has 0 values, while 'position' has 1.");
    EXPECT_EQ(orvalt_message([] {
                  Waypoint(Vector {1.0}, Vector {2.0}, Vector {3.0, 4.0});
              }),
              "point: 'acceleration' has 2 values, while 'position' has 1.");
    EXPECT_EQ(full.name, "");
    EXPECT_TRUE(full.origin == Frame::Identity());
}

TEST(Waypoint, IsWithinCases) {
    struct Case {
        std::string name;
        Waypoint a;
        Waypoint b;
        bool within;
    };
    const double nan = std::nan("");
    // The constructors refuse these lengths; the fields can still be set apart.
    const auto with_velocity = [](const Vector& position, const Vector& velocity) {
        Waypoint waypoint(position);
        waypoint.velocity = velocity;
        return waypoint;
    };
    // The joint tolerance is at least 1e-7 and below 2e-7. Not-a-number passes because ordering
    // comparisons with it are false, so its difference never counts as too large.
    const std::vector<Case> cases = {
        {"zeros and list", Waypoint(3), Waypoint {0.0, 0.0, 0.0}, true},
        {"empty", Waypoint(), Waypoint(), true},
        {"other length", Waypoint {0.0, 0.0}, Waypoint(3), false},
        {"1e-7 apart", Waypoint {0.0}, Waypoint {1e-7}, true},
        {"2e-7 apart", Waypoint {0.0}, Waypoint {2e-7}, false},
        {"velocity apart", Waypoint(Vector {0.0}, Vector {0.0}), Waypoint(Vector {0.0}, Vector {1e-6}), false},
        {"acceleration apart", Waypoint(Vector {0.0}, Vector {0.0}, Vector {0.0}),
         Waypoint(Vector {0.0}, Vector {0.0}, Vector {-1e-6}), false},
        {"not a number passes", Waypoint {nan}, Waypoint {0.0}, true},
        {"velocity length differs", with_velocity({0.0}, {0.0, 0.0}), Waypoint {0.0}, false},
        // Shorter vectors than the position are compared over their own lengths, never beyond.
        {"short velocity on both", with_velocity({0.0, 1.0}, {}), with_velocity({0.0, 1.0}, {}), true},
    };
    for (const auto& c : cases) {
        // Run both ways round, because it must not matter which side is longer or holds the
        // not-a-number.
        EXPECT_EQ(c.a.is_within(c.b), c.within) << c.name;
        EXPECT_EQ(c.b.is_within(c.a), c.within) << c.name;
    }
}

TEST(Waypoint, Append) {
    Waypoint a(Vector {1.0, 2.0}, Vector {3.0, 4.0}, Vector {5.0, 6.0});
    a.name = "left";
    a.append(Waypoint());
    EXPECT_EQ(a.position, (Vector {1.0, 2.0}));
    a.append(Waypoint(Vector {7.0}, Vector {8.0}, Vector {9.0}));
    EXPECT_EQ(a.position, (Vector {1.0, 2.0, 7.0}));
    EXPECT_EQ(a.velocity, (Vector {3.0, 4.0, 8.0}));
    EXPECT_EQ(a.acceleration, (Vector {5.0, 6.0, 9.0}));
    EXPECT_EQ(a.name, "left");
    // Here the source grows while it is being read. A plain insert of a vector's own range would
    // use iterators that the growth invalidates, so the result must be the original three joints
    // twice.
    a.append(a);
    EXPECT_EQ(a.position, (Vector {1.0, 2.0, 7.0, 1.0, 2.0, 7.0}));
}

TEST(CartesianWaypoint, ConstructorsAndIsWithin) {
    const Frame pose = Frame::from_euler(0.5, -0.2, 0.3, 0.1, 0.2, 0.3);
    // A joint vector as second argument is the reference configuration, while frames in that place
    // are velocity and acceleration. Identity stands for rest.
    const CartesianWaypoint a(pose, Vector {1.0, 2.0});
    EXPECT_TRUE(a.velocity == Frame::Identity());
    EXPECT_TRUE(a.acceleration == Frame::Identity());
    EXPECT_EQ(a.reference_config, (Vector {1.0, 2.0}));
    EXPECT_FALSE(CartesianWaypoint().reference_config);
    const CartesianWaypoint b(pose, Frame::x(0.1), Frame::y(0.2));
    EXPECT_TRUE(b.acceleration == Frame::y(0.2));
    EXPECT_FALSE(b.reference_config);

    struct Case {
        std::string name;
        CartesianWaypoint other;
        bool within;
    };
    // Unlike a, this one has no reference configuration, so the case also shows that the reference
    // is ignored.
    CartesianWaypoint renamed(pose);
    renamed.name = "other";
    renamed.tags = {"x"};
    renamed.origin = Frame::x(5.0);
    // A shift of 0.5e-4 passes, while a shift or turn of 2e-4 fails. The turn is multiplied from
    // the right, so it leaves the translation alone and tests the rotation by itself.
    const std::vector<Case> cases = {
        {"same", CartesianWaypoint(pose), true},
        {"other name, origin, tags and reference", renamed, true},
        {"moved 0.5e-4", CartesianWaypoint(moved(pose, 0.5e-4, 0.0, 0.0)), true},
        {"moved 2e-4", CartesianWaypoint(moved(pose, 0.0, 2e-4, 0.0)), false},
        {"turned 2e-4", CartesianWaypoint(pose * Frame::Rz(2e-4)), false},
        {"velocity apart", CartesianWaypoint(pose, Frame::x(1.0)), false},
        {"acceleration apart", CartesianWaypoint(pose, Frame::Identity(), Frame::z(1e-3)), false},
        {"not a number", CartesianWaypoint(moved(pose, std::nan(""), 0.0, 0.0)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(a.is_within(c.other), c.within) << c.name;
    }
}

TEST(CartesianWaypoint, IsWithinAgainstAnArm) {
    const auto arm = planar_arm();
    const Vector q {0.3, -0.4};
    const Frame tcp = arm->calculate_tcp(q);
    // The second link points at the sum of both joints, 0.3 - 0.4 = -0.1, which gives the second
    // cosine and sine. This checks the arm itself before the waypoint tests rely on it.
    EXPECT_NEAR(tcp.translation().x(), std::cos(0.3) + std::cos(-0.1), 1e-12);
    EXPECT_NEAR(tcp.translation().y(), std::sin(0.3) + std::sin(-0.1), 1e-12);

    EXPECT_TRUE(CartesianWaypoint(tcp).is_within(Waypoint(q), arm));
    // Turning the second joint by 0.1 rad moves the tool about 0.1 m, far over the tolerance.
    EXPECT_FALSE(CartesianWaypoint(tcp).is_within(Waypoint {0.3, -0.3}, arm));
    // The arm's state is at rest, so a waypoint that moves is never reached.
    EXPECT_FALSE(CartesianWaypoint(tcp, Frame::x(0.1)).is_within(Waypoint(q), arm));
    EXPECT_THROW(CartesianWaypoint(tcp).is_within(Waypoint(q), nullptr), OrvaltError);
    EXPECT_THROW(CartesianWaypoint(tcp).is_within(Waypoint {0.0}, arm), OrvaltError);
}

TEST(Region, IsWithinCases) {
    struct Case {
        std::string name;
        Region region;
        Waypoint waypoint;
        bool within;
    };
    // Only positions are compared: a velocity of 3.0 passes although the region's velocity bounds
    // were filled with zeros. A position just 1e-9 outside a bound fails. Joints beyond the
    // region's length are free, but a waypoint shorter than the region does not match.
    const std::vector<Case> cases = {
        {"empty region", Region(), Waypoint(), true},
        {"empty region, any waypoint", Region(), Waypoint {5.0, -5.0}, true},
        {"inclusive bounds", Region({0.0, 0.0}, {1.0, 1.0}), Waypoint {1.0, 0.0}, true},
        {"extra joint untested", Region({0.0, 0.0}, {1.0, 1.0}), Waypoint {0.5, 0.5, 7.0}, true},
        {"any velocity", Region({0.0}, {1.0}), Waypoint(Vector {0.5}, Vector {3.0}), true},
        {"below", Region({0.0, 0.0}, {1.0, 1.0}), Waypoint {0.5, -1e-9}, false},
        {"above", Region({0.0, 0.0}, {1.0, 1.0}), Waypoint {1.0 + 1e-9, 0.5}, false},
        {"not a number is never outside", Region({0.0}, {1.0}), Waypoint {std::nan("")}, true},
        // Inputs that break the data model give false instead of reading past the end.
        {"short waypoint", Region({0.0, 0.0}, {1.0, 1.0}), Waypoint {0.5}, false},
        {"short upper bound", Region({0.0, 0.0}, {1.0}), Waypoint {0.5, 0.5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.region.is_within(c.waypoint), c.within) << c.name;
    }
    const Region filled({0.0, 0.0}, {1.0, 1.0});
    EXPECT_EQ(filled.min_velocity, Vector(2, 0.0));
    EXPECT_EQ(filled.max_acceleration, Vector(2, 0.0));
    const Region with_velocity({0.0}, {1.0}, {-1.0}, {1.0});
    EXPECT_EQ(with_velocity.max_velocity, (Vector {1.0}));
    EXPECT_EQ(with_velocity.min_acceleration, (Vector {0.0}));
}

TEST(CartesianRegion, IsWithinCases) {
    // The region frame sits at (1, 0, 0) and is turned a quarter about z, so its x axis points
    // along world y and its y axis along world -x. The box below therefore covers world x from
    // 0.99 to 1.01 and world y from 0.02 to 0.1.
    const Frame frame = Frame::from_translation(1.0, 0.0, 0.0) * Frame::Rz(std::numbers::pi / 2);
    const CartesianRegionBound zero {};
    CartesianRegion box({0.02, -0.01, -0.1, 0.0, 0.0}, {0.1, 0.01, 0.1, 0.0, 0.0});
    box.origin = frame;
    // Copied after the origin is set, so the copy has the turned frame too.
    CartesianRegion moving = box;
    moving.min_velocity = {-1.0, -2.0, -3.0, 0.0, 0.0};
    moving.max_velocity = {1.0, 2.0, 3.0, 0.0, 0.0};
    // Zero lies outside the z range of 0.5 to 1, so a waypoint at rest cannot be inside this
    // region. The cases use 0.7 to pass and 0.4 to fail.
    moving.min_acceleration = {-1.0, -1.0, 0.5, 0.0, 0.0};
    moving.max_acceleration = {1.0, 1.0, 1.0, 0.0, 0.0};
    CartesianRegion turned_limits = box;
    // These put each lower angle limit above its upper one, which no angle could meet, so a match
    // proves the angles are skipped.
    turned_limits.min_position.gamma = 5.0;
    turned_limits.max_position.alpha = -5.0;

    struct Case {
        std::string name;
        const CartesianRegion& region;
        CartesianWaypoint waypoint;
        bool within;
    };
    const Frame inside = Frame::from_translation(1.0, 0.05, 0.0) * Frame::Rx(1.0);
    // The world velocity cases tell the axes apart. (0.5, 1.5, 2.5) fits the world limits of 1, 2
    // and 3, but in the region frame its x part would be 1.5 and fail. (1.5, 0.5, 0.5) breaks the
    // world x limit, though it would fit in the region frame.
    const std::vector<Case> cases = {
        {"inside, any orientation", box, CartesianWaypoint(inside), true},
        {"outside", box, CartesianWaypoint(Frame::from_translation(1.05, 0.0, 0.0)), false},
        {"on the bound", box, CartesianWaypoint(Frame::from_translation(1.0, 0.1, 0.1)), true},
        {"moving in a resting box", box, CartesianWaypoint(inside, Frame::x(0.1)), false},
        {"gamma and alpha take no part", turned_limits, CartesianWaypoint(inside), true},
        // Velocity bounds are on the world axes although the region frame is turned.
        {"world velocity", moving,
         CartesianWaypoint(inside, Frame::from_translation(0.5, 1.5, 2.5), Frame::from_translation(0.0, 0.0, 0.7)),
         true},
        {"world velocity too large", moving,
         CartesianWaypoint(inside, Frame::from_translation(1.5, 0.5, 0.5), Frame::from_translation(0.0, 0.0, 0.7)),
         false},
        {"acceleration per component", moving,
         CartesianWaypoint(inside, Frame::Identity(), Frame::from_translation(0.0, 0.0, 0.7)), true},
        {"acceleration below", moving,
         CartesianWaypoint(inside, Frame::Identity(), Frame::from_translation(0.0, 0.0, 0.4)), false},
        {"not a number", box, CartesianWaypoint(Frame::from_translation(1.0, std::nan(""), 0.0)), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.region.is_within(c.waypoint), c.within) << c.name;
    }

    // Built from a frame alone, the region is a single point with zero-sized bounds: a turn of 2
    // rad still matches, but 1e-9 along z does not.
    const CartesianRegion point(Frame::from_translation(0.3, 0.2, 0.1));
    EXPECT_EQ(point.min_position.x, 0.0);
    EXPECT_FALSE(point.reference_config);
    EXPECT_TRUE(point.is_within(CartesianWaypoint(Frame::from_translation(0.3, 0.2, 0.1) * Frame::Ry(2.0))));
    EXPECT_FALSE(point.is_within(CartesianWaypoint(Frame::from_translation(0.3, 0.2, 0.1 + 1e-9))));
    EXPECT_TRUE(CartesianRegion(zero, zero, Vector {1.0}).reference_config.has_value());
}

TEST(CartesianRegion, IsWithinAgainstAnArm) {
    const auto arm = planar_arm();
    const Vector q {0.0, 0.0};  // tool centre point at (2, 0, 0)
    CartesianRegion region({1.9, -0.1, -0.1, 0.0, 0.0}, {2.1, 0.1, 0.1, 0.0, 0.0});
    EXPECT_TRUE(region.is_within(Waypoint(q), arm));
    // With the first joint at 0.5 the straight arm reaches about (1.76, 0.96), outside the box in
    // x and y.
    EXPECT_FALSE(region.is_within(Waypoint {0.5, 0.0}, arm));
    // Rest must lie within the velocity bounds.
    region.min_velocity.x = 0.1;
    // The range 0.1 to 1 excludes zero, and the joint waypoint is compared as a tool at rest.
    region.max_velocity.x = 1.0;
    EXPECT_FALSE(region.is_within(Waypoint(q), arm));
    EXPECT_THROW(region.is_within(Waypoint(q), nullptr), OrvaltError);
}
