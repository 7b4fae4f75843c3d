/*
 * Checks three questions about points and regions: whether a configuration lies within a target,
 * whether two targets are equal, and which state a target yields. Joints and poses are compared
 * through forward kinematics, so those cases depend on the robot passed in. Equality allows a
 * small tolerance on points but tells their kinds apart. The state is the target's own point or a
 * given point that lies within the target, and otherwise nothing.
 */
#include <orvalt/motions/point_resolution.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/robot.hpp>

using namespace orvalt;
using Vector = std::vector<double>;

namespace {

const Vector joints {0.3, -1.2, 1.4, -0.5, 1.1, 0.2};

struct Scene {
    std::shared_ptr<RobotArm> arm = RobotArm::from_model("universal_ur10e");
    std::shared_ptr<robots::DualArm> dual = std::make_shared<robots::DualArm>(RobotArm::from_model("universal_ur10e"),
                                                                              RobotArm::from_model("universal_ur10e"));
    // Computed with arm, which therefore has to be declared before it: members are initialised in
    // the order of declaration.
    Frame tcp = arm->calculate_tcp(joints);

    CartesianRegion box_around_tcp() const {
        CartesianRegion region({-0.01, -0.01, -0.01, 0, 0}, {0.01, 0.01, 0.01, 0, 0});
        // Takes the position of the tcp but not its rotation, so the box of 0.01 to either side
        // keeps the axes of the frame in which the tcp is given.
        region.origin = Frame::from_translation(tcp.translation().x(), tcp.translation().y(), tcp.translation().z());
        return region;
    }
};

TEST(ConfigWithin, TargetAgainstConfigKinds) {
    Scene s;
    // Differs from joints in the last entry alone, 0.3 instead of 0.2.
    const Vector moved {0.3, -1.2, 1.4, -0.5, 1.1, 0.3};
    const CartesianWaypoint pose(s.tcp);
    const MultiRobotPoint multi {{"a", joints}};
    // The parentheses matter: Vector(6, -3.0) is six entries of -3, while braces would make a
    // vector of the two numbers 6 and -3.
    const Region box(Vector(6, -3.0), Vector(6, 3.0));
    struct Case {
        std::string name;
        PointOrRegion target;
        Point config;
        std::shared_ptr<Robot> robot;
        bool within;
    };
    // A pose is matched with joints by way of a single arm, so a dual arm or no robot gives false
    // even for the right joints. Pose against pose and a joint region against joints need no
    // robot. A joint target means at rest, so the same position with a velocity of 0.1 is not
    // within it. Multi-robot points are not within anything here, not even themselves.
    const std::vector<Case> cases {
        {"joints in joints", joints, joints, s.arm, true},
        {"joints at rest, config moving", joints, Waypoint(joints, Vector(6, 0.1)), s.arm, false},
        {"joints against other joints", joints, moved, s.arm, false},
        {"joints against pose", joints, pose, s.arm, false},
        {"waypoint against joints", Waypoint(joints), joints, s.arm, true},
        {"pose against its joints", pose, joints, s.arm, true},
        {"pose against other joints", pose, Waypoint(moved), s.arm, false},
        {"pose against joints of a dual arm", pose, joints, s.dual, false},
        {"pose against joints without robot", pose, joints, nullptr, false},
        {"pose against pose", pose, pose, nullptr, true},
        {"region contains joints", box, joints, nullptr, true},
        {"region against pose", box, pose, s.arm, false},
        {"cartesian box contains joints", s.box_around_tcp(), joints, s.arm, true},
        {"cartesian box against joints far off", s.box_around_tcp(), Vector(6, 0.0), s.arm, false},
        {"cartesian box contains pose", s.box_around_tcp(), pose, nullptr, true},
        {"multi-robot target", multi, joints, s.arm, false},
        {"multi-robot config", joints, multi, s.arm, false},
        {"multi-robot in multi-robot", multi, multi, s.dual, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PointImpl::is_config_within(c.robot, c.target, c.config), c.within);
    }
}

TEST(PointEquality, ExactPointsAndRegions) {
    const Region region({0, 0}, {1, 1});
    Region wider = region;
    wider.max_position = {1, 2};
    Region faster = region;
    faster.max_velocity = {1, 1};
    Region named = region;
    // The name takes no part in equality, so this copy still equals the region.
    named.name = "other";
    Region unbounded = region;
    // NaN compares unequal even to itself, so this region is expected to differ from itself.
    unbounded.max_position = {1, std::nan("")};

    CartesianRegion box({-1, -1, -1, 0, 0}, {1, 1, 1, 0, 0});
    CartesianRegion longer = box;
    longer.max_position.x = 2;
    CartesianRegion turned = box;
    turned.max_position.gamma = 0.5;
    CartesianRegion moved = box;
    moved.origin = Frame::from_translation(0, 0, 1);

    const MultiRobotPoint multi {{"left", Vector {1, 2}},
                                 {"right", CartesianWaypoint(Frame::from_translation(1, 0, 0))}};
    MultiRobotPoint other_value = multi;
    other_value["left"] = Vector {1, 3};
    MultiRobotPoint other_kind = multi;
    // Holds the same joint values as the vector it replaces; the kind alone makes the two points
    // differ.
    other_kind["left"] = Waypoint({1, 2});
    MultiRobotPoint other_name {{"left", Vector {1, 2}},
                                {"Right", CartesianWaypoint(Frame::from_translation(1, 0, 0))}};
    MultiRobotPoint close = multi;
    close["left"] = Vector {1, 2 + 1e-8};

    struct Case {
        std::string name;
        PointOrRegion a;
        PointOrRegion b;
        bool equal;
    };
    // Joint values 1e-7 apart are still equal and 2e-7 apart no longer, while a pose may be
    // shifted by 0.5e-4. Multi-robot points need the same names, in the same case, and the same
    // kind under each name; the tolerance then applies to the values.
    const std::vector<Case> cases {
        {"joint vector and waypoint", Vector {1, 2}, Waypoint({1, 2}), false},
        {"joint vectors within tolerance", Vector {1, 2}, Vector {1, 2 + 1e-7}, true},
        {"joint vectors beyond tolerance", Vector {1, 2}, Vector {1, 2 + 2e-7}, false},
        {"waypoints differing in velocity", Waypoint({1, 2}), Waypoint({1, 2}, {0, 1}), false},
        {"cartesian within tolerance", CartesianWaypoint(Frame::from_translation(0, 0, 0)),
         CartesianWaypoint(Frame::from_translation(0.5e-4, 0, 0)), true},
        {"same region", region, named, true},
        {"regions differing in position bound", region, wider, false},
        {"regions differing in velocity bound", region, faster, false},
        {"region with a bound that is not a number", unbounded, unbounded, false},
        {"same cartesian region", box, CartesianRegion(box), true},
        {"cartesian regions differing in bound", box, longer, false},
        {"cartesian regions differing in orientation limit", box, turned, false},
        {"cartesian regions on different frames", box, moved, false},
        {"joint and cartesian region", region, box, false},
        {"same multi-robot point", multi, MultiRobotPoint(multi), true},
        {"multi-robot points within tolerance", multi, close, true},
        {"multi-robot points differing in a value", multi, other_value, false},
        {"multi-robot points differing in a kind", multi, other_kind, false},
        {"multi-robot points differing in a name", multi, other_name, false},
        {"multi-robot points differing in size", multi, MultiRobotPoint {{"left", Vector {1, 2}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PointImpl::is_equal(c.a, c.b), c.equal);
        // Equality has to give the same answer with the two sides swapped.
        EXPECT_EQ(PointImpl::is_equal(c.b, c.a), c.equal);
    }
    EXPECT_TRUE(PointImpl::is_equal(Point(multi), Point(close)));
    EXPECT_FALSE(PointImpl::is_equal(Point(multi), Point(other_value)));
}

TEST(State, OwnOrGivenPoint) {
    Scene s;
    const Region box({0, 0}, {1, 1});
    // A region is no single state, so without a given point there is nothing to return.
    EXPECT_FALSE(PointImpl::get_state(s.arm, box, std::nullopt));
    EXPECT_FALSE(PointImpl::get_state(s.arm, CartesianRegion(), std::nullopt));

    const auto own = PointImpl::get_state(s.arm, Vector {1, 2}, std::nullopt);
    ASSERT_TRUE(own);
    EXPECT_EQ(std::get<Vector>(*own), Vector({1, 2}));

    // The second value lies exactly on the upper bound 1, which still counts as inside; 1.5 below
    // does not.
    const auto inside = PointImpl::get_state(s.arm, box, Point(Vector {0.5, 1}));
    ASSERT_TRUE(inside);
    EXPECT_EQ(std::get<Vector>(*inside), Vector({0.5, 1}));
    EXPECT_FALSE(PointImpl::get_state(s.arm, box, Point(Vector {0.5, 1.5})));

    // The given joints reach the pose, so they are accepted, and the result holds the joints, not
    // the pose of the target.
    const auto pose = PointImpl::get_state(s.arm, CartesianWaypoint(s.tcp), Point(joints));
    ASSERT_TRUE(pose);
    EXPECT_TRUE(std::holds_alternative<Vector>(*pose));
}

}  // namespace
