/*
 * Holds the chain robot to its size limits: 64 degrees of freedom, 1024 joints, and children that
 * add to the total of the robot carrying them. The limits are checked where a robot is
 * constructed, where set_child mounts one and where a file is loaded, while assigning to child
 * directly goes past them, which one test uses to build a very long chain. That chain and a deeply
 * nested document also check that depth alone does not exhaust the stack. A last test covers the
 * scaling of joint axes.
 */
#include <pthread.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;
using robots::CustomRobot;

namespace custom_robot_sizes {

// Compares the error's type and its complete message, so rewording a message in the library means
// changing it here too. An exception of another kind is not caught and fails the test.
void expect_robot_error(const std::function<void()>& fn, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.type, "robot");
        EXPECT_EQ(e.message, message);
    }
}

//! Runs fn on a thread of a small stack, where a recursion as deep as a long chain ends the process.
void on_small_stack(void (*fn)()) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 256 KiB over 20,000 robots leaves about 13 bytes for each, too little for even a small stack
    // frame per level.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      // The function travels through the thread's untyped argument, which works
                      // for a plain function pointer; a lambda has to be without captures to
                      // convert to one.
                      reinterpret_cast<void (*)()>(argument)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(fn)),
              0);
    // Waiting here keeps the caller from going on before fn has finished.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace custom_robot_sizes

using namespace custom_robot_sizes;

// 2^40 is 1099511627776. A single argument sets both the degrees of freedom and the joints, so the
// first message shows that the degrees of freedom are checked first. The largest permitted robot
// is built at the end to pin the limits as inclusive.
TEST(CustomRobotSizes, SizesBeyondTheSupportedAreRefusedBeforeAllocation) {
    constexpr std::size_t huge = std::size_t {1} << 40;
    expect_robot_error([] { CustomRobot robot(huge); },
                       "The robot has 1099511627776 degrees of freedom, more than the 64 supported.");
    expect_robot_error([] { CustomRobot robot(65, 65); },
                       "The robot has 65 degrees of freedom, more than the 64 supported.");
    expect_robot_error([] { CustomRobot robot(1, huge); },
                       "The robot has 1099511627776 joints, more than the 1024 supported.");
    expect_robot_error([] { CustomRobot robot(1, 1025); }, "The robot has 1025 joints, more than the 1024 supported.");
    expect_robot_error([] { CustomRobot robot(0, 3); }, "The robot's degrees of freedom must to greater than 0.");
    const CustomRobot largest(64, 1024);
    // 1024 joints separate 1025 links.
    EXPECT_EQ(largest.link_obstacles.size(), 1025u);
}

TEST(CustomRobotSizes, ALongChainOfChildrenIsReleasedWithoutDeepRecursion) {
    // 20,000 robots released one inside another need far more than the thread's 256 KiB.
    on_small_stack([] {
        auto head = std::make_shared<CustomRobot>(1);
        // A raw pointer is enough to walk down the chain, since each robot is owned by the one
        // before it.
        auto* last = head.get();
        for (int i = 0; i < 20000; ++i) {
            auto next = std::make_shared<CustomRobot>(1);
            // Assigned directly because set_child would refuse the chain once it exceeded 64
            // degrees of freedom.
            last->child = next;
            last = next.get();
        }
        last->child = std::make_shared<robots::UniversalUR10e>();
        // Drops the only owner of the first robot while still on the small stack, so the whole
        // chain is released there.
        head.reset();
    });

    // A robot of the chain that is held elsewhere survives with its own children.
    auto head = std::make_shared<CustomRobot>(1);
    auto middle = std::make_shared<CustomRobot>(1);
    auto tail = std::make_shared<CustomRobot>(2);
    head->child = middle;
    middle->child = tail;
    // Watches the last robot without owning it, so expired() tells whether the chain has let go of
    // it.
    std::weak_ptr<CustomRobot> watch_tail = tail;
    tail.reset();
    head.reset();
    // The release of head has to stop at middle, which the local pointer still owns, and leave its
    // child attached.
    ASSERT_FALSE(watch_tail.expired());
    EXPECT_EQ(middle->get_degrees_of_freedom(), 3u);
    middle.reset();
    EXPECT_TRUE(watch_tail.expired());
}

TEST(CustomRobotSizes, ChildrenAreMountedWithinTheSupportedDegreesOfFreedom) {
    auto rail = std::make_shared<CustomRobot>(1);
    rail->name = "rail";
    auto carriage = std::make_shared<CustomRobot>(20);
    carriage->set_child(std::make_shared<robots::UniversalUR10e>());
    rail->set_child(carriage);
    // The total runs through all levels: 1 for the rail, 20 for the carriage and 6 for the arm.
    EXPECT_EQ(rail->get_degrees_of_freedom(), 27u);

    // The rail already carries the carriage, so mounting it there would close a loop. The check
    // has to look through the new child's descendants, not only compare the two robots.
    expect_robot_error([&] { carriage->set_child(rail); }, "The robot '' cannot be a child of itself.");
    expect_robot_error([&] { rail->set_child(rail); }, "The robot 'rail' cannot be a child of itself.");
    auto wide = std::make_shared<CustomRobot>(50);
    // Counting stops as soon as the limit is passed: 50 + 20 is already 70, and the arm below the
    // carriage is left out. This is why the message says at least, unlike the one for 59 + 6 = 65.
    expect_robot_error([&] { wide->set_child(carriage); },
                       "The robot '' with the child robots mounted on it would have at least 70 degrees of freedom, "
                       "more than the 64 supported.");
    auto six = std::make_shared<CustomRobot>(59);
    expect_robot_error([&] { six->set_child(std::make_shared<robots::UniversalUR10e>()); },
                       "The robot '' with the child robots mounted on it would have 65 degrees of freedom, more than "
                       "the 64 supported.");
    // A refused call leaves the robot without a child, as it was before.
    EXPECT_FALSE(six->child);
    rail->set_child(nullptr);
    EXPECT_EQ(rail->get_degrees_of_freedom(), 1u);
}

TEST(CustomRobotSizes, RobotFilesNestingTooManyChildrenAreRefused) {
    using nlohmann::json;
    const auto data = std::filesystem::path(ORVALT_TEST_DATA);
    // Wraps a robot description in that of a linear axis, so each call adds one level and one
    // degree of freedom.
    const auto rail = [](json child) {
        return json {{"model", "custom"},
                     {"file_path", "urdf/linear_axis.urdf"},
                     {"type", "linear_axis"},
                     {"children", json::array({std::move(child)})}};
    };
    json chain {{"model", "universal_ur10e"}};
    // 58 axes and the arm's 6 degrees of freedom come to exactly 64, the largest total permitted.
    for (int i = 0; i < 58; ++i) {
        chain = rail(chain);
    }
    EXPECT_EQ(Robot::load_from_json(chain, data)->get_degrees_of_freedom(), 64u);
    // One more axis makes 65 degrees of freedom but only 60 robots, so the total refuses it and
    // not the limit on the length of the chain.
    chain = rail(chain);
    EXPECT_THROW(Robot::load_from_json(chain, data), OrvaltError);
    // Parsed rather than built: a copy of a document this deep would recurse as deep.
    const std::string open = R"({"model": "custom", "file_path": "urdf/linear_axis.urdf", "type": "linear_axis", )"
                             R"("children": [)";
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += open;
    }
    text += R"({"model": "universal_ur10e"})";
    // Closes the list and the object of each level, in as many rounds as were opened.
    for (int i = 0; i < 100000; ++i) {
        text += "]}";
    }
    try {
        Robot::load_from_json(json::parse(text), data);
        ADD_FAILURE() << "loaded";
    } catch (const OrvaltLoadProjectError& e) {
        EXPECT_EQ(e.message, "The custom robot carries a chain of more than 64 robots, more than the 64 degrees of "
                             "freedom supported.");
    }
}

TEST(CustomRobotSizes, AxesAreScaledToUnitLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double r = 1.0 / std::sqrt(2.0);
    struct Case {
        std::array<double, 3> axis;
        // Empty where the axis has no direction and unit_axis has to return nothing.
        std::optional<std::array<double, 3>> unit;
    };
    // The squares of 1e300 overflow to infinity and those of 1e-300 vanish to zero, so the length
    // cannot come from a plain sum of squares. For (0, -3, 3) the length is about 4.243, which
    // gives ±0.7071.
    const Case cases[] = {
        {{0, 0, 2}, std::array<double, 3> {0, 0, 1}},
        {{0, -3, 3}, std::array<double, 3> {0, -r, r}},
        {{1e300, 1e300, 0}, std::array<double, 3> {r, r, 0}},
        {{1e-300, 0, 0}, std::array<double, 3> {1, 0, 0}},
        {{0, 0, 0}, std::nullopt},
        {{nan, 0, 1}, std::nullopt},
        {{0, inf, 0}, std::nullopt},
        {{1, 0, -inf}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto unit = CustomRobot::unit_axis(c.axis);
        ASSERT_EQ(unit.has_value(), c.unit.has_value()) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
        for (std::size_t k = 0; unit && k < 3; ++k) {
            EXPECT_NEAR((*unit)[k], (*c.unit)[k], 1e-15);
        }
    }
}
