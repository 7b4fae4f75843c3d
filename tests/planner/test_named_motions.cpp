// Named motions: the table's replace-with-warning rule, planning each stored kind by name with its
// own entry point, and the plain start-to-goal entry points.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_buffer.hpp"

#include "free_arm.hpp"
#include "joint_checks.hpp"

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

using namespace orvalt;

namespace {

using test::expect_near;

// Each test builds its own scene, whose planner starts with an empty table of motions; the table
// sizes checked below rely on that.
struct NamedMotionScene : test::ArmScene {
    NamedMotionScene() : test::ArmScene("orvalt-named-motions-test") {}
};

using test::LineBuffer;

// The search goes on one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa". An empty part would be found text.size() + 1 times.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

}  // namespace

TEST(NamedMotions, ALaterMotionOfTheSameNameReplacesTheEarlierAfterOneWarning) {
    NamedMotionScene scene;
    // The worker may flush the stream after the line the test waits for: it must outlive the test.
    static LineBuffer buffer;
    static std::ostream stream {&buffer};
    // The log's output and level are global. Both are put back before the first check; an ASSERT
    // added ahead of that could return early and leave later tests writing to this buffer.
    std::ostream* const saved_out = log::log_printer.out;
    const log::Level saved_level = log::level;
    log::log_printer.out = &stream;
    log::level = log::Level::Warn;

    const Motion motion("pick", scene.arm, Waypoint(scene.start), Waypoint(scene.goal));
    scene.planner->add_motion(motion);
    // Adding the very same motion again counts as a replacement too, so the three motions named
    // 'pick' give two warnings: one here and one for the LinearMotion.
    scene.planner->add_motion(motion);
    scene.planner->add_motion(LinearMotion("pick", scene.arm, scene.start, scene.goal));
    scene.planner->add_motion(Motion("place", scene.arm, Waypoint(scene.goal), Waypoint(scene.start)));
    // A worker writes the log, so this line serves as an end mark: once it has arrived, the
    // warnings logged before it can be counted.
    log::warn("planner", "named motions done");
    const std::string text = buffer.wait_for("named motions done");
    log::level = saved_level;
    log::log_printer.out = saved_out;

    const std::string warning =
        "A __different__ motion with the name 'pick' is already loaded and will be overwritten.";
    EXPECT_EQ(count(text, warning), 2u) << text;
    EXPECT_EQ(count(text, "'place'"), 0u) << text;
    EXPECT_EQ(scene.planner->motions.size(), 2u);
    // The index is the place of the kind in AnyMotion: 1 for the LinearMotion added last, 3 for a
    // Motion. Reordering the variant's alternatives changes these numbers.
    EXPECT_EQ(scene.planner->get_motion("pick").index(), 1u);
    EXPECT_EQ(scene.planner->get_motion("place").index(), 3u);

    try {
        scene.planner->get_motion("drop");
        FAIL() << "no error for an unknown name";
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "planner");
        EXPECT_EQ(error.message, "Could not find motion with name 'drop'.");
    }
}

TEST(NamedMotions, AnUnknownNameIsReturnedAndChangesNothing) {
    NamedMotionScene scene;
    scene.planner->add_motion(Motion("pick", scene.arm, Waypoint(scene.start), Waypoint(scene.goal)));
    // A start is passed along with the unknown name, and the comparison is exact: the failed call
    // must leave the arm where it was.
    const auto before = scene.arm->position;
    const auto result = scene.planner->plan(std::string("drop"), Point {scene.start});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, PlanningError::MotionNotFound.code);
    EXPECT_EQ(result.error().description, "Couln't find motion with name: 'drop'.");
    EXPECT_EQ(scene.planner->motions.size(), 1u);
    EXPECT_EQ(scene.arm->position, before);
}

TEST(NamedMotions, OnlyAPointToPointMotionTakesTheStartGiven) {
    NamedMotionScene scene;
    std::vector<double> low = scene.start;
    std::vector<double> high = scene.start;
    // The region reaches 0.1 to either side of the start in each joint. The start given later
    // shifts joint 0 by 0.05, so it lies inside the region yet differs enough from scene.start to
    // tell which of the two was used.
    for (std::size_t d = 0; d < low.size(); ++d) {
        low[d] -= 0.1;
        high[d] += 0.1;
    }
    const Motion region("region", scene.arm, Region(low, high), Waypoint(scene.goal));
    scene.planner->add_motion(region);
    const Frame tcp = scene.arm->calculate_tcp(scene.start);
    // The translation stands left of the pose, so the line rises 0.1 along z of the base frame,
    // not of the tool.
    scene.planner->add_motion(LinearMotion("line", scene.arm, scene.start,
                                           CartesianWaypoint(Frame::from_translation(0, 0, 0.1) * tcp, scene.start)));
    scene.planner->add_motion(LowLevelMotion("low", scene.arm, Waypoint(scene.start), Waypoint(scene.goal)));

    std::vector<double> inside = scene.start;
    inside[0] += 0.05;
    const Point elsewhere {Waypoint(inside)};

    // The given start takes the place of the region, while the goal, which is not given, stays the
    // stored one.
    const auto from_region = scene.planner->plan(std::string("region"), elsewhere);
    ASSERT_TRUE(from_region) << from_region.error().description;
    expect_near(from_region->positions.front(), inside, 1e-12);
    expect_near(from_region->positions.back(), scene.goal, 1e-6);
    // The stored motion keeps its own region start.
    const auto stored = scene.planner->get_motion("region");
    ASSERT_EQ(stored.index(), 3u);
    EXPECT_FALSE(std::get<Motion>(stored) != region);

    // Both kinds plan from their stored start although another is given: using that one would put
    // joint 0 off by 0.05, far above the tolerance.
    for (const std::string name : {"line", "low"}) {
        SCOPED_TRACE(name);
        const auto result = scene.planner->plan(name, elsewhere, Point {scene.goal});
        ASSERT_TRUE(result) << result.error().description;
        expect_near(result->positions.front(), scene.start, 1e-9);
    }
    const auto line = scene.planner->plan(std::string("line"));
    ASSERT_TRUE(line) << line.error().description;
    const Frame end = scene.arm->calculate_tcp(line->positions.back());
    EXPECT_LT((end.translation() - (Frame::from_translation(0, 0, 0.1) * tcp).translation()).norm(), 1e-6);
}

TEST(NamedMotions, PathFollowingAndBimanualMotionsArePlannedByTheirOwnEntryPoints) {
    NamedMotionScene scene;
    const Frame from = scene.arm->calculate_tcp(scene.start);
    const Frame to = Frame::from_translation(0.1, 0, 0) * from;
    PathFollowingMotion follow("follow", scene.arm, Path(std::make_shared<LinearPath>(from, to)), 0.2);
    follow.reference_config = scene.start;
    scene.planner->add_motion(follow);

    // EXPECT_NO_THROW is a statement, so its result goes into a variable declared outside. The
    // optional stays empty if the call throws.
    std::optional<std::expected<Trajectory, PlanningError>> by_name;
    EXPECT_NO_THROW(by_name = scene.planner->plan(std::string("follow"), Point {scene.goal}));
    ASSERT_TRUE(by_name.has_value());
    ASSERT_TRUE(*by_name) << by_name->error().description;
    const auto direct = scene.planner->plan(follow);
    ASSERT_TRUE(direct) << direct.error().description;
    // The start passed with the name was scene.goal; equal positions show that it had no effect.
    // The comparison is exact, so planning this motion twice must give the same samples without a
    // seed being set.
    EXPECT_EQ((*by_name)->positions, direct->positions);

    auto left = std::make_shared<robots::UniversalUR10e>();
    auto right = std::make_shared<robots::UniversalUR10e>();
    right->origin = Frame::from_translation(0, 2.0, 0);
    auto dual = std::make_shared<robots::DualArm>(left, right);
    dual->name = "dual";
    Planner planner(dual);
    const BimanualMotion both("both", dual, MultiRobotPoint {{left->name, scene.start}, {right->name, scene.start}},
                              MultiRobotPoint {{left->name, scene.goal}, {right->name, scene.goal}});
    planner.add_motion(both);
    std::optional<std::expected<Trajectory, PlanningError>> bimanual;
    EXPECT_NO_THROW(bimanual = planner.plan(std::string("both")));
    ASSERT_TRUE(bimanual.has_value());
    const auto expected = planner.plan(both);
    // Success is not required: the call by name has to end as the direct one does, and on failure
    // with the same error code.
    ASSERT_EQ(bimanual->has_value(), expected.has_value());
    if (!expected) {
        EXPECT_EQ(bimanual->error().code, expected.error().code);
    }
}

TEST(NamedMotions, TwoPointsPlanAnUnnamedMotionOfTheOnlyRobot) {
    NamedMotionScene scene;
    scene.planner->set_seed(3);
    const auto vectors = scene.planner->plan(scene.start, scene.goal);
    ASSERT_TRUE(vectors) << vectors.error().description;
    EXPECT_EQ(vectors->motion, "");
    expect_near(vectors->positions.front(), scene.start, 1e-12);
    expect_near(vectors->positions.back(), scene.goal, 1e-6);
    // Planning leaves the arm at the last sample, and the unnamed motion is not added to the
    // table.
    EXPECT_EQ(scene.arm->position, vectors->positions.back());
    EXPECT_TRUE(scene.planner->motions.empty());

    // The seed is set again so that both calls draw the same random numbers; the exact comparison
    // of the positions depends on it.
    scene.planner->set_seed(3);
    const auto wrapped = scene.planner->plan(PointOrRegion {scene.start}, PointOrRegion {scene.goal});
    ASSERT_TRUE(wrapped) << wrapped.error().description;
    EXPECT_EQ(wrapped->positions, vectors->positions);

    // A Cartesian goal is resolved on the same robot.
    const CartesianWaypoint pose(scene.arm->calculate_tcp(scene.goal), scene.goal);
    const auto cartesian = scene.planner->plan(Waypoint(scene.start), pose);
    ASSERT_TRUE(cartesian) << cartesian.error().description;
    const Frame end = scene.arm->calculate_tcp(cartesian->positions.back());
    // The tool is compared and not the joints, since other joint values than scene.goal may reach
    // the same pose.
    EXPECT_LT((end.translation() - pose.position.translation()).norm(), 1e-6);
}
