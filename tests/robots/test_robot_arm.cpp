/*
 * Checks the behaviour an arm shows to its callers: its sizes after construction, speed scaling,
 * attached obstacles, base frames, cloning and the refusal of bad joint values. Most tests build a
 * six-joint chain or a bare CustomRobot, change it through its setters and read the state back
 * through getters or frames. Refusals are checked by message where the wording matters to a user,
 * and by exception type elsewhere. The last test goes below the public interface to the identity
 * record that an arm shares with its clones. One test sets the global visualiser pointer and has
 * to clear it again.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "../../robots/robot_records.hpp"
#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

// Six joints give seven link obstacles, since the base link counts too, and nine link frames. The
// two further frames match indices 7 and 8, under which LinkObstacleOrder meets the end effector
// and the item.
TEST(RobotArm, Construction) {
    CustomRobot arm(6);
    EXPECT_EQ(arm.id, 1024u);
    EXPECT_EQ(arm.link_obstacles.size(), 7u);
    EXPECT_EQ(arm.joint_frames.size(), 6u);
    EXPECT_EQ(arm.link_frames.size(), 9u);
    EXPECT_EQ(arm.link_velocities.size(), 9u);
    EXPECT_EQ(arm.link_accelerations.size(), 9u);
    EXPECT_TRUE(arm.link_frames[0].isApprox(Frame::Identity()));
    EXPECT_TRUE(arm.link_velocities[0].isZero());
    EXPECT_FALSE(arm.control_rate);
    try {
        CustomRobot none(0);
        // Reached only if the constructor accepted zero joints, so a missing exception fails the
        // test instead of passing unnoticed.
        ADD_FAILURE();
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.type, "robot");
        EXPECT_EQ(e.message, "The robot's degrees of freedom must to greater than 0.");
    }
}

TEST(RobotArm, SpeedStartsFromTheNominalLimits) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    arm->set_speed(0.25);
    // The second call must not build on the first. With a nominal velocity of 2.0, a factor of 0.5
    // gives 1.0, while compounding both factors would give 0.25.
    arm->set_speed(0.5);
    EXPECT_EQ(arm->get_max_velocity(), std::vector<double>(6, 1.0));
    EXPECT_EQ(arm->get_max_acceleration(), std::vector<double>(6, 5.0));
    EXPECT_EQ(arm->get_max_jerk(), std::vector<double>(6, 50.0));

    // Five nominal jerk values for six joints cannot be scaled joint by joint, so set_speed has to
    // refuse the mismatch.
    arm->nominal_max_jerk.pop_back();
    EXPECT_THROW(arm->set_speed(1.0), OrvaltError);
}

TEST(RobotArm, SpeedFactorOutsideZeroToOneIsRefusedByName) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    // Zero is outside the half-open range and one is inside it. The value that is not a number
    // matters because it compares false with both bounds, so a test written as "below or above"
    // would let it through.
    for (const double factor : {2.0, 1e9, 0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        try {
            arm->set_speed(factor);
            ADD_FAILURE() << factor;
        } catch (const OrvaltError& e) {
            // The expected text uses default stream formatting, so 2.0 appears as "2" and 1e9 as
            // "1e+09". Changing how the message prints numbers breaks this comparison.
            std::ostringstream value;
            value << factor;
            EXPECT_EQ(e.message, "The speed factor must lie in (0, 1], but is " + value.str() + ".");
        }
    }
    // The limits stay as they were.
    arm->set_speed(1.0);
    // Taken at full speed, so a refused factor that was still applied, or applied in part, would
    // show as a difference afterwards.
    const auto nominal = arm->get_max_velocity();
    EXPECT_THROW(arm->set_speed(2.0), OrvaltError);
    EXPECT_EQ(arm->get_max_velocity(), nominal);
}

TEST(RobotArm, LinkObstacleOrder) {
    CustomRobot arm(6);
    std::vector<std::size_t> indices;
    const auto visit = [&](std::size_t i, const Obstacle&) { indices.push_back(i); };
    arm.for_link_obstacle(visit);
    EXPECT_EQ(indices, (std::vector<std::size_t> {0, 1, 2, 3, 4, 5, 6}));

    indices.clear();
    arm.set_item(Obstacle(Sphere(0.1f)));
    arm.for_link_obstacle(visit);
    // The item keeps index 8 even with no end effector attached. Index 7 is skipped rather than
    // reused, so a caller can use the index to tell which part it was given.
    EXPECT_EQ(indices, (std::vector<std::size_t> {0, 1, 2, 3, 4, 5, 6, 8}));

    indices.clear();
    arm.set_end_effector(Obstacle(Box(0.1f, 0.1f, 0.1f)));
    arm.for_link_obstacle(visit);
    EXPECT_EQ(indices, (std::vector<std::size_t> {0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RobotArm, EndEffectorIsStoredWithAndWithoutAVisualiser) {
    Vizant client(true, false, 0.0);
    // With the global pointer set, the setters run with a visualiser present. The obstacle must be
    // stored and removed the same way whether auto_sync is on, as at first, or off, as for the
    // item below.
    global_vizant = &client;
    CustomRobot arm(6);
    arm.set_end_effector(Obstacle(Sphere(0.2f)));
    ASSERT_TRUE(arm.end_effector_obstacle);
    arm.set_end_effector(std::nullopt);
    EXPECT_FALSE(arm.end_effector_obstacle);
    client.auto_sync = false;
    arm.set_item(Obstacle(Sphere(0.3f)));
    EXPECT_TRUE(arm.item_obstacle);
    // The global holds the address of a local object, so it has to be cleared before that object
    // goes out of scope or later tests would follow a dangling pointer.
    global_vizant = nullptr;
}

TEST(RobotArm, ArmWalkAndBase) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    std::shared_ptr<RobotArm> handle = arm;
    // An empty pointer asks for the first arm and the last arm yields null, which is how a caller
    // walks the arms of a robot. A single arm is a walk of one step.
    EXPECT_EQ(arm->get_next_arm(std::shared_ptr<RobotArm> {}), handle);
    EXPECT_EQ(arm->get_next_arm(handle), nullptr);

    const Frame base = Frame::from_euler(1, 2, 3, 0.1, 0.2, 0.3);
    const Frame parent = Frame::from_translation(0, 0, 1) * Frame::Rz(0.5);
    arm->set_base(base, parent);
    // The first link frame includes the parent, whereas base() gives back only the arm's own base,
    // relative to that parent.
    EXPECT_TRUE(arm->get_link_frame(0).isApprox(parent * base));
    EXPECT_TRUE(arm->base().isApprox(base));
    EXPECT_THROW(arm->get_link_frame(arm->link_frames.size()), OrvaltError);

    // A plain copy belongs to no shared pointer until one adopts it.
    CustomRobot copy(*arm);
    EXPECT_THROW(copy.get_next_arm(std::shared_ptr<RobotArm> {}), std::bad_weak_ptr);
}

TEST(RobotArm, CloneOwnsItsObstacles) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    arm->id = 7;
    arm->ik_type = static_cast<std::int32_t>(IKType::Analytic);
    Obstacle tool(Sphere(0.1f));
    tool.robot = arm.get();
    arm->set_end_effector(tool);
    auto clone = std::static_pointer_cast<CustomRobot>(arm->clone());
    // The original is let go before the checks, so the clone has to stand alone. Obstacles carry a
    // raw pointer to their robot, and one copied unchanged would still point at the original.
    arm.reset();

    EXPECT_EQ(clone->id, 7u);
    EXPECT_EQ(clone->ik_type, static_cast<std::int32_t>(IKType::Analytic));
    for (const auto& obstacle : clone->link_obstacles) {
        EXPECT_EQ(obstacle.robot, clone.get());
    }
    EXPECT_EQ(clone->end_effector_obstacle->robot, clone.get());
    EXPECT_EQ(clone->get_next_arm(std::shared_ptr<RobotArm> {}), clone);
}

TEST(RobotArm, JointVectorsOfTheWrongLengthAreRefused) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    try {
        arm->calculate_tcp({0.1, 0.2});
        ADD_FAILURE();
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message, "The joint position [0.1, 0.2] has 2 values, but the robot has 6 degrees of freedom.");
    }
    EXPECT_THROW(arm->calculate_tcp_speed(std::vector<double>(6, 0.0), std::vector<double>(5, 0.0)), OrvaltError);
    // The reference has eight values here, so vectors that are too long are covered as well as the
    // short ones above.
    EXPECT_THROW(arm->inverse_kinematics(Frame::Identity(), std::vector<double>(8, 0.0)), OrvaltError);
}

// A value that is not a number would give frames that are no rigid motion: every entry point
// that takes joint values names the value instead.
TEST(RobotArm, JointValuesThatAreNotFiniteAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> zeros(6, 0.0);
    const std::vector<double> with_nan {0.0, nan, 0.0, 0.0, 0.0, 0.0};
    const std::vector<double> with_inf {0.0, 0.0, 0.0, 0.0, 0.0, -inf};
    // Each kind of inverse kinematics: closed form, Universal Robots, numeric, and a custom robot.
    for (const auto& arm : {RobotArm::from_model("kuka_kr6_r700_sixx"), RobotArm::from_model("universal_ur10e"),
                            RobotArm::from_model("abb_gofa_crb15000_10"),
                            std::static_pointer_cast<RobotArm>(make_opw_chain(opw_large_arm(), pi))}) {
        SCOPED_TRACE(arm->model);
        // The target comes from a reachable pose, so the joint values are the only thing wrong in
        // the inverse kinematics calls below.
        const Frame target = arm->calculate_tcp(zeros);
        // Each entry pairs a call with a fragment of its message. Joints are counted from zero:
        // the bad value in with_nan is the second one and is reported as joint 1.
        const std::vector<std::pair<std::function<void()>, std::string>> calls {
            {[&] { arm->calculate_tcp(with_nan); }, "The joint position [0, nan, 0, 0, 0, 0] holds nan at joint 1"},
            {[&] { arm->calculate_tcp(with_inf); }, "The joint position [0, 0, 0, 0, 0, -inf] holds -inf at joint 5"},
            {[&] { arm->calculate_tcp_speed(zeros, with_nan); }, "The joint velocity [0, nan, 0, 0, 0, 0] holds nan"},
            {[&] { arm->inverse_kinematics(target, with_inf); }, "The reference joint position [0, 0, 0, 0, 0, -inf]"},
            {[&] { inverse_kinematics(*arm, CartesianWaypoint(target, with_nan)); },
             "reference joint position [0, nan"},
            {[&] {
                 // The check accepts whatever it is given, so a refusal here can only come from
                 // the reference itself.
                 arm->_inverse_kinematics(target, with_nan,
                                          kinematics::CheckFunction([](const auto&, auto&) { return true; }));
             },
             "reference joint position [0, nan"},
        };
        for (const auto& [call, expected] : calls) {
            SCOPED_TRACE(expected);
            try {
                call();
                ADD_FAILURE() << "accepted";
            } catch (const OrvaltError& e) {
                EXPECT_NE(e.message.find(expected), std::string::npos) << e.message;
                EXPECT_NE(e.message.find("joint values must be finite."), std::string::npos) << e.message;
            }
        }
    }
}

// Of an arm and its copies put side by side, the arm keeps its identity whichever order they come
// in; each copy becomes an arm of its own, and one arm object given twice stays as it is.
TEST(RobotArm, TheOldestOfOneIdentityKeepsIt) {
    for (const bool original_first : {true, false}) {
        SCOPED_TRACE(original_first);
        auto arm = std::make_shared<CustomRobot>(2);
        const auto identity = detail::RobotRecords::identity(*arm);
        auto copy = std::static_pointer_cast<RobotArm>(arm->clone());
        auto second_copy = std::static_pointer_cast<RobotArm>(copy->clone());
        ASSERT_EQ(detail::RobotRecords::identity(*copy), identity);
        // Here the arm stands last, behind both copies, so a rule that lets the first in the list
        // keep the identity would fail. The other order lists the same arm object at both ends,
        // which must not count as a clash with itself.
        std::vector<std::shared_ptr<RobotArm>> arms {copy, second_copy, arm};
        if (original_first) {
            arms = {arm, second_copy, copy, arm};
        }
        detail::RobotRecords::keep_identities_apart(arms);
        EXPECT_EQ(detail::RobotRecords::identity(*arm), identity);
        EXPECT_NE(detail::RobotRecords::identity(*copy), identity);
        EXPECT_NE(detail::RobotRecords::identity(*second_copy), identity);
        // Giving both copies one new identity would still pass the two checks above, so they are
        // compared with each other too.
        EXPECT_NE(detail::RobotRecords::identity(*copy), detail::RobotRecords::identity(*second_copy));
    }
}
