/*
 * Checks how a PathFollowingMotion takes over its robot and path, which fields decide inequality,
 * and how it is written to and read from JSON. The constructor keeps the caller's robot pointer
 * beside a separate robot object, while path segments stay shared. Reading updates an existing
 * motion in place: the name is required, absent optional fields keep their values, and a document
 * that fails leaves the checked fields as they were. Several tests compare segment pointers, which
 * tells an untouched path from one rebuilt with equal values.
 */
#include <orvalt/motions/path_following_motion.hpp>

#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/robots/robot.hpp>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using nlohmann::json;
using orvalt::test::at;

namespace {

Path square() {
    // Four waypoints without a return to the first give three sides of 0.2 and two rounded
    // corners, so five segments. A new call builds new segment objects, and two results have equal
    // lengths but different pointers.
    return Path::from_waypoints({at(0.5, 0, 0.3), at(0.7, 0, 0.3), at(0.7, 0.2, 0.3), at(0.5, 0.2, 0.3)}, 0.05, true);
}

TEST(PathFollowingMotion, Construction) {
    const auto arm = Robot::from_model("universal_ur10e");
    const Path path = square();
    const PathFollowingMotion motion {"weld", arm, path, 0.05};
    EXPECT_EQ(motion.caller_robot, arm);
    ASSERT_NE(motion.robot, nullptr);
    // The motion works with a robot of its own: the same model, but not the caller's object, which
    // stays reachable through caller_robot.
    EXPECT_NE(motion.robot, arm);
    EXPECT_EQ(motion.robot->model, "universal_ur10e");
    EXPECT_EQ(motion.path.segments, path.segments);  // shared, not copied
    EXPECT_EQ(motion.velocity, 0.05);
    // At construction the feasible velocity starts out equal to the requested one; later changes
    // to either field are independent.
    EXPECT_EQ(motion.feasible_velocity, 0.05);
    EXPECT_TRUE(motion.soft_failure);
    EXPECT_TRUE(motion.check_collision);
    EXPECT_FALSE(motion.reference_config);

    // A motion without a robot and with an empty path is valid, and both robot pointers then stay
    // null.
    const PathFollowingMotion bare {"bare", nullptr, Path {}, 0.1};
    EXPECT_EQ(bare.robot, nullptr);
    EXPECT_EQ(bare.caller_robot, nullptr);
    json j;
    to_json(j, bare);
    // The absent robot and reference_config are left out rather than written as null, and
    // feasible_velocity is not written. An empty path does write its segments as null.
    EXPECT_EQ(j, (json {{"name", "bare"},
                        {"velocity", 0.1},
                        {"soft_failure", true},
                        {"check_collision", true},
                        {"path", {{"class", "path"}, {"length", 0.0}, {"segments", nullptr}}}}));
}

TEST(PathFollowingMotion, Inequality) {
    const PathFollowingMotion base {"weld", nullptr, square(), 0.05};
    struct Case {
        const char* change;
        // Lambdas without captures convert to a plain function pointer, so each case can carry its
        // own change to the motion.
        void (*apply)(PathFollowingMotion&);
        bool unequal;
    };
    const Case cases[] = {
        {"nothing", [](PathFollowingMotion&) {}, false},
        {"check_collision", [](PathFollowingMotion& m) { m.check_collision = false; }, false},
        {"reference_config",
         [](PathFollowingMotion& m) {
             m.reference_config = {{0.1, 0.2}};
         },
         false},
        {"robot", [](PathFollowingMotion& m) { m.robot = Robot::from_model("universal_ur10e"); }, false},
        {"segments of the same length", [](PathFollowingMotion& m) { m.path = square(); }, false},
        {"name", [](PathFollowingMotion& m) { m.name = "welds"; }, true},
        {"velocity", [](PathFollowingMotion& m) { m.velocity = 0.06; }, true},
        {"soft_failure", [](PathFollowingMotion& m) { m.soft_failure = false; }, true},
        {"feasible_velocity", [](PathFollowingMotion& m) { m.feasible_velocity = 0.01; }, true},
        {"path length", [](PathFollowingMotion& m) { m.path.length += 1e-9; }, true},
        {"NaN velocity", [](PathFollowingMotion& m) { m.velocity = std::nan(""); }, true},
    };
    for (const auto& c : cases) {
        PathFollowingMotion changed = base;
        c.apply(changed);
        // Each case alters one field of a fresh copy, so the result can be put down to that field.
        // The comparison is exact, as a path length off by 1e-9 already counts, and it is tried
        // both ways round. The feasible velocity takes part although it is not stored in JSON, so
        // a motion read back can differ from the one written.
        EXPECT_EQ(changed != base, c.unequal) << c.change;
        EXPECT_EQ(base != changed, c.unequal) << c.change;
    }
}

TEST(PathFollowingMotion, JsonRoundTrip) {
    PathFollowingMotion motion {"weld", Robot::from_model("universal_ur10e"), square(), 0.05};
    // These flags are set against their defaults of true, so a reader that ignored them would be
    // noticed.
    motion.soft_failure = false;
    motion.check_collision = false;
    motion.reference_config = {{0.1, -1.2, 1.3, 0.4, 1.5, 0.0}};
    json j;
    to_json(j, motion);
    EXPECT_TRUE(j.contains("robot"));
    EXPECT_EQ(j.at("robot").at("model"), "universal_ur10e");

    // The target starts with other values than the document, which shows what reading replaces and
    // what it leaves alone.
    PathFollowingMotion read {"", nullptr, Path {}, 0.5};
    // Going through text rather than handing over the JSON object also covers number formatting
    // and parsing.
    from_json(json::parse(j.dump()), read);
    EXPECT_EQ(read.name, "weld");
    EXPECT_EQ(read.velocity, 0.05);
    EXPECT_FALSE(read.soft_failure);
    EXPECT_FALSE(read.check_collision);
    EXPECT_EQ(read.reference_config, motion.reference_config);
    EXPECT_EQ(read.robot, nullptr);          // the robot is never read
    EXPECT_EQ(read.feasible_velocity, 0.5);  // nor brought into line with the velocity read
    json again;
    // The path is written out again and compared as JSON, because inequality of paths would miss
    // differences within the segments.
    read.path.to_json(again);
    EXPECT_EQ(again, j.at("path"));
    EXPECT_EQ(again.at("segments").size(), motion.path.segments.size());
}

TEST(PathFollowingMotion, ReadingKeepsAbsentFields) {
    PathFollowingMotion motion {"old", nullptr, square(), 0.5};
    motion.reference_config = {{1.0}};
    const auto segments = motion.path.segments;
    // The document holds just the required name and one optional field. The velocity changes to
    // 0.2 while the feasible velocity stays at 0.5, since reading does not link the two.
    from_json(json {{"name", "new"}, {"velocity", 0.2}}, motion);
    EXPECT_EQ(motion.name, "new");
    EXPECT_EQ(motion.velocity, 0.2);
    EXPECT_EQ(motion.feasible_velocity, 0.5);
    EXPECT_EQ(motion.reference_config, (std::optional<std::vector<double>> {{1.0}}));
    // Equal pointers show that the old path was left in place, not read again or replaced by an
    // empty one.
    EXPECT_EQ(motion.path.segments, segments);
    EXPECT_TRUE(motion.soft_failure);
}

TEST(PathFollowingMotion, BadDocumentsLeaveTheMotion) {
    struct Case {
        json document;
        std::string message;
    };
    // Several documents begin with a valid name and fail on a later key, so values have to be held
    // back until everything has been read. NaN and infinity are put straight into the JSON
    // objects, because JSON text has no way to write them.
    const Case cases[] = {
        {json {{"velocity", 0.1}}, "key 'name' not found"},
        {json {{"name", 3}}, "type must be string, but is number (reading 'name')"},
        {json {{"name", "x"}, {"velocity", "fast"}}, "type must be number, but is string (reading 'velocity')"},
        {json {{"name", "x"}, {"velocity", NAN}}, "motion: The value 'nan' of 'velocity' is not finite."},
        {json {{"name", "x"}, {"soft_failure", 1}}, "type must be boolean, but is number (reading 'soft_failure')"},
        {json {{"name", "x"}, {"check_collision", "no"}},
         "type must be boolean, but is string (reading 'check_collision')"},
        {json {{"name", "x"}, {"reference_config", {0.1, INFINITY}}},
         "motion: The value 'inf' at index 1 of 'reference_config' is not finite."},
        {json {{"name", "x"}, {"reference_config", 0.1}},
         "type must be array, but is number (reading 'reference_config')"},
        {json {{"name", "x"}, {"path", {{"length", 1.0}}}}, "key 'segments' not found"},
        {json::array(), "type must be object, but is array"},
    };
    for (const auto& c : cases) {
        PathFollowingMotion motion {"old", nullptr, square(), 0.5};
        const auto segments = motion.path.segments;
        std::string message = "no error";
        // Two kinds of error can come out: the library's own for unusable values, and the JSON
        // library's for missing keys and wrong types.
        try {
            from_json(c.document, motion);
        } catch (const OrvaltError& error) {
            message = error.type + ": " + error.message;
        } catch (const json::exception& error) {
            message = error.what();
        }
        // Only part of the text is looked for, since the JSON library puts its own error prefix in
        // front. If nothing is thrown, the initial "no error" matches none of the cases.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(motion.name, "old") << c.message;
        EXPECT_EQ(motion.velocity, 0.5) << c.message;
        EXPECT_EQ(motion.path.segments, segments) << c.message;
    }
}

}  // namespace
