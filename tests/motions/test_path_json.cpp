/*
 * Checks the JSON form of a Path: the keys it writes, the defaults used when reading, exact round
 * trips and the errors for malformed documents. Small helpers read a document into a new path,
 * compare two paths field by field, and change or remove one key of a valid document. Stored
 * lengths are taken as they are, while the normal of an arc is brought to unit length. A failed
 * read must leave the target path as it was.
 */
#include <orvalt/motions/path.hpp>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using nlohmann::json;
using orvalt::test::at;
using orvalt::test::orvalt_message;
using orvalt::test::turned;

namespace {

const json identity = json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]");
// Frames are written as 16 numbers, column by column, so the translation sits at indices 12 to 14
// and the 2 here is a shift along x.
const json moved_x = json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0,1]");

Path read(const json& j) {
    Path path;
    path.from_json(j);
    return path;
}

// Field by field, exactly.
void expect_same(const Path& read, const Path& written) {
    EXPECT_EQ(read.length, written.length);
    // A fatal assertion needs a function that returns void, and it leaves only this helper, not
    // the calling test. It is fatal because the loop indexes both lists up to the same count.
    ASSERT_EQ(read.segments.size(), written.segments.size());
    for (std::size_t i = 0; i < written.segments.size(); ++i) {
        const PathSegment* a = read.segments[i].get();
        const PathSegment* b = written.segments[i].get();
        EXPECT_EQ(a->length, b->length) << i;
        // The written segment decides which type is expected, and the read one must then cast to
        // the same type.
        if (const auto* line = dynamic_cast<const LinearPath*>(b)) {
            const auto* other = dynamic_cast<const LinearPath*>(a);
            ASSERT_NE(other, nullptr) << i;
            EXPECT_TRUE(other->start == line->start) << i;
            EXPECT_TRUE(other->goal == line->goal) << i;
        } else {
            // Whatever is not linear is taken to be circular, so a further segment type would need
            // a branch of its own here.
            const auto* arc = dynamic_cast<const CircularPath*>(b);
            const auto* other = dynamic_cast<const CircularPath*>(a);
            ASSERT_NE(other, nullptr) << i;
            EXPECT_EQ(other->radius, arc->radius) << i;
            EXPECT_TRUE(other->start == arc->start) << i;
            EXPECT_EQ(other->theta, arc->theta) << i;
            EXPECT_EQ(other->center, arc->center) << i;
            EXPECT_EQ(other->normal, arc->normal) << i;
            EXPECT_EQ(other->keep_tool_to_surface_orientation, arc->keep_tool_to_surface_orientation) << i;
        }
    }
}

TEST(PathJson, WrittenForm) {
    const Path path = Path {std::make_shared<LinearPath>(Frame::Identity(), at(2, 0, 0))} +
                      Path {std::make_shared<CircularPath>(at(2, 0, 0), M_PI, std::array<double, 3> {1, 0, 0},
                                                           std::array<double, 3> {0, 0, 1}, true)};
    json j;
    path.to_json(j);
    // The arc starts at (2,0,0) about the centre (1,0,0), so its radius is 1 and half a turn has
    // length pi. The radius is not passed to the constructor but follows from those two points.
    // The path length is the sum of both segments.
    const json expected = {
        {"class", "path"},
        {"length", 2 + M_PI},
        {"segments",
         {{{"type", "linear"}, {"length", 2.0}, {"start", identity}, {"goal", moved_x}},
          {{"type", "circular"},
           {"length", M_PI},
           {"radius", 1.0},
           {"start", moved_x},
           {"theta", M_PI},
           {"center", {1.0, 0.0, 0.0}},
           {"normal", {0.0, 0.0, 1.0}},
           {"keep_tool_to_surface_orientation", true}}}},
    };
    EXPECT_EQ(j, expected);

    json empty;
    Path {}.to_json(empty);
    // With no segments the key is still present but holds null, not an empty array, and reading
    // must accept that form.
    EXPECT_EQ(empty, (json {{"class", "path"}, {"length", 0.0}, {"segments", nullptr}}));
    EXPECT_TRUE(read(empty).segments.empty());

    // A segment writes into an existing object and keeps its other keys.
    json extra = {{"note", 1}};
    LinearPath {}.to_json(extra);
    EXPECT_EQ(extra.at("note"), 1);
}

TEST(PathJson, RoundTripKeepsEveryField) {
    for (bool keep : {false, true}) {
        // Five waypoints with three bends give lines and arcs alternating, with values that have
        // no short decimal form, so lost digits would show up.
        const Path path =
            Path::from_waypoints({turned(0, 0, 0, 0.1), turned(0.3, 0.1, 0.2, 0.7), turned(0.5, -0.2, 0.3, -0.4),
                                  turned(0.9, 0.4, 0.1, 1.3), turned(1.2, 0.4, 0.1, 0.2)},
                                 std::nullopt, keep);
        json j;
        path.to_json(j);
        const Path back = read(json::parse(j.dump()));
        expect_same(back, path);
        json again;
        back.to_json(again);
        // Writing the path that was read must give identical text, so repeated saving and loading
        // does not let the numbers drift.
        EXPECT_EQ(again.dump(), j.dump());
    }
}

TEST(PathJson, DefaultsAndStoredValues) {
    // The arc gives only its type and start, and the line leaves out its length, so the checks
    // below show what stands in for missing keys.
    const json j = {
        {"length", 7.5},
        {"segments",
         {{{"type", "circular"}, {"start", moved_x}}, {{"type", "linear"}, {"start", identity}, {"goal", moved_x}}}},
    };
    const Path path = read(j);
    EXPECT_EQ(path.length, 7.5);  // taken as stored, not summed
    // A cast to a reference throws if the segment has another type, so no null check is needed.
    const auto& arc = dynamic_cast<const CircularPath&>(*path.segments[0]);
    EXPECT_EQ(arc.length, 0.0);
    EXPECT_EQ(arc.radius, 0.0);
    EXPECT_EQ(arc.theta, 0.0);
    EXPECT_EQ(arc.center, (std::array<double, 3> {0, 0, 0}));
    // The default axis is x rather than zero, because an axis of zero length would have no
    // direction.
    EXPECT_EQ(arc.normal, (std::array<double, 3> {1, 0, 0}));
    EXPECT_FALSE(arc.keep_tool_to_surface_orientation);
    // The frames are 2 apart, yet the length stays at 0. A document without lengths thus gives
    // segments that claim to be empty.
    EXPECT_EQ(path.segments[1]->length, 0.0);  // not recomputed from the frames
    // The path's own length may be missing too and is then zero, whereas the segments key is
    // required even when it holds null.
    EXPECT_EQ(read(json {{"segments", nullptr}}).length, 0.0);
}

// Takes the document by value, so the edit lands on a copy and one valid document can serve many
// cases.
json with(json j, const json::json_pointer& pointer, const json& value) {
    j[pointer] = value;
    return j;
}

json without(json j, const json::json_pointer& pointer) {
    // Erases by key name in the parent, which works when the parent is an object; an array element
    // cannot be removed this way.
    j[pointer.parent_pointer()].erase(pointer.back());
    return j;
}

TEST(PathJson, BadDocumentsNameTheKey) {
    // Holds one line and one arc, so either kind of segment can be damaged by a single edit.
    json valid;
    (Path {std::make_shared<LinearPath>(Frame::Identity(), at(2, 0, 0))} +
     Path {std::make_shared<CircularPath>(at(2, 0, 0), at(1, 1, 0), std::array<double, 3> {1, 0, 0}, false)})
        .to_json(valid);
    // This frame has 15 numbers. Reading asks for index 15 and fails inside the JSON library,
    // whereas one of 17 numbers is refused by the path's own size check, so the two messages
    // differ in form.
    const auto short_frame = json::parse("[1,0,0,0, 0,1,0,0, 0,0,1,0, 2,0,0]");
    auto long_frame = identity;
    long_frame.push_back(1);
    auto infinite_frame = identity;
    // Infinity is put into the parsed array afterwards, since JSON text cannot express it.
    infinite_frame[3] = INFINITY;
    using P = json::json_pointer;
    struct Case {
        json document;
        std::string message;
    };
    // Each document differs from the valid one in a single place, apart from the last, which is no
    // object at all. Most errors name the offending key; a segment that is a plain number fails as
    // soon as a key is looked up in it, so its message can only mention the type.
    const Case cases[] = {
        {without(valid, P("/segments")), "key 'segments' not found"},
        {without(valid, P("/segments/0/start")), "key 'start' not found"},
        {without(valid, P("/segments/0/goal")), "key 'goal' not found"},
        {without(valid, P("/segments/1/type")), "key 'type' not found"},
        {with(valid, P("/length"), "1"), "type must be number, but is string (reading 'length')"},
        {with(valid, P("/length"), NAN), "path: The value 'nan' of 'length' is not finite."},
        {with(valid, P("/segments/1/radius"), -INFINITY), "path: The value '-inf' of 'radius' is not finite."},
        {with(valid, P("/segments/1/theta"), true), "type must be number, but is boolean (reading 'theta')"},
        {with(valid, P("/segments/1/keep_tool_to_surface_orientation"), 1),
         "type must be boolean, but is number (reading 'keep_tool_to_surface_orientation')"},
        {with(valid, P("/segments/1/center"), {1, 2}), "path: 'center' has 2 values, while it needs 3."},
        {with(valid, P("/segments/1/normal"), {1, 2, 3, 4}), "path: 'normal' has 4 values, while it needs 3."},
        {with(valid, P("/segments/1/normal"), {1, "2", 3}), "type must be number, but is string (reading 'normal')"},
        {with(valid, P("/segments/1/normal/2"), NAN), "path: The value 'nan' at index 2 of 'normal' is not finite."},
        {with(valid, P("/segments/0/start"), short_frame), "array index 15 is out of range (reading 'start')"},
        {with(valid, P("/segments/0/goal"), long_frame), "path: 'goal' has 17 values, while a frame has 16."},
        {with(valid, P("/segments/0/goal"), infinite_frame),
         "path: The value 'inf' at index 3 of 'goal' is not finite."},
        {with(valid, P("/segments/0/start"), "frame"), "type must be array, but is string (reading 'start')"},
        {with(valid, P("/segments/1/type"), "spline"),
         "path: The path segment at index 1 has the unknown type 'spline'; it must be 'linear' or 'circular'."},
        {with(valid, P("/segments/1/type"), 3), "type must be string, but is number (reading 'type')"},
        {with(valid, P("/segments"), json::object()), "type must be array, but is object (reading 'segments')"},
        {with(valid, P("/segments"), 5), "type must be array, but is number (reading 'segments')"},
        {with(valid, P("/segments/0"), 5), "cannot use at() with number"},
        {json::array(), "type must be object, but is array (reading 'path')"},
    };
    for (const auto& c : cases) {
        // Reading the unedited document first shows that it is accepted, so the later error stems
        // from the edit.
        Path path = read(valid);
        // The copy shares its segments with the path, so equal pointers after the failure mean
        // that the old list is still in place.
        const Path before = path;
        std::string message = "no error";
        try {
            path.from_json(c.document);
        } catch (const OrvaltError& error) {
            message = error.type + ": " + error.message;
        } catch (const json::exception& error) {
            message = error.what();
        }
        // The JSON library adds a prefix with its own error number, so the expected text is
        // searched for within the message.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Nothing read before the failure reaches the path.
        EXPECT_EQ(path.segments, before.segments) << c.message;
        EXPECT_EQ(path.length, before.length) << c.message;
    }
}

TEST(PathJson, CircularNormalIsReadAsAUnitAxis) {
    const auto arc_with_normal = [](const json& normal) {
        // Centre, radius and length are left to their defaults, so only the normal varies between
        // the two documents.
        return json {{"segments", {{{"type", "circular"}, {"start", moved_x}, {"theta", 1.0}, {"normal", normal}}}}};
    };
    const Path path = read(arc_with_normal({0, 0, 2}));
    // (0,0,2) has length 2, and dividing by it gives exactly (0,0,1), which allows a comparison
    // without tolerance.
    EXPECT_EQ(dynamic_cast<const CircularPath&>(*path.segments[0]).normal, (std::array<double, 3> {0, 0, 1}));
    // Dividing by a length of zero would fill the axis with NaN, so a zero normal is refused,
    // while a missing one falls back to the default axis.
    EXPECT_EQ(orvalt_message([&] {
                  read(arc_with_normal({0, 0, 0}));
              }),
              "path: The 'normal' [0,0,0] of a circular path is not a vector of finite, non-zero length.");
}

}  // namespace
