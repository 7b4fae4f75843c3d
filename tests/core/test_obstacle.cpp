/*
 * Pins down what an Obstacle takes from its shape, what its copies keep, and how it is written to
 * and read from JSON. The first tests build obstacles directly and compare fields, while the JSON
 * tests send them through the json conversion and from_json. Failures are checked by their full
 * text, so a reworded message breaks the table of errors. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

using nlohmann::json;
using orvalt::Obstacle;

namespace {

// A mesh with a path and no geometry, enough where the file name alone decides the obstacle's
// name. The tests never create the files these paths name.
orvalt::Convex referenced(const std::string& path) {
    orvalt::Convex convex;
    convex.file_reference = orvalt::FileReference {path, std::nullopt, false};
    return convex;
}

TEST(Obstacle, ConstructorsAndDefaultNames) {
    const Obstacle box {orvalt::Box {1, 2, 3}};
    EXPECT_EQ(box.name, "box");
    EXPECT_EQ(box.color, "000000");
    EXPECT_EQ(box.origin, orvalt::Frame::Identity());
    EXPECT_TRUE(box.for_visual);
    EXPECT_TRUE(box.for_collision);
    EXPECT_EQ(box.safety_margin, 0.0f);
    // The index pins the order of the shapes in the variant: box is 0, a single mesh 2, a list of
    // meshes 3. Reordering the alternatives breaks these checks.
    EXPECT_EQ(box.collision.index(), 0u);
    EXPECT_EQ(box.robot, nullptr);
    EXPECT_TRUE(box.tags.empty());

    EXPECT_EQ(Obstacle(orvalt::Capsule {1, 2}).name, "capsule");
    EXPECT_EQ(Obstacle(orvalt::Cylinder {1, 2}).name, "cylinder");
    EXPECT_EQ(Obstacle(orvalt::Sphere {1}).name, "sphere");
    EXPECT_EQ(Obstacle(orvalt::DepthMap {{{1, 2}, {3, 4}}, 1, 1}).name, "depth-map");
    EXPECT_EQ(orvalt::DepthMap({{1}}, 1, 1).max_depth, 100.0f);

    EXPECT_EQ(Obstacle(referenced("meshes/base.stl")).name, "base");
    // Just the last extension goes, so "part.final.stl" gives "part.final". A leading dot starts
    // no extension, which keeps ".hidden" whole.
    EXPECT_EQ(Obstacle(referenced("meshes/part.final.stl")).name, "part.final");
    EXPECT_EQ(Obstacle(referenced("meshes/.hidden")).name, ".hidden");
    EXPECT_EQ(Obstacle(orvalt::Convex {}).name, "convex");
    // The first mesh decides the name. It has no file here, so the result is "convex" although the
    // second mesh would give "a".
    EXPECT_EQ(Obstacle(orvalt::ConvexVector {orvalt::Convex {}, referenced("a.stl")}).name, "convex");
    EXPECT_EQ(Obstacle(orvalt::ConvexVector {referenced("a.stl")}).collision.index(), 3u);
    EXPECT_EQ(Obstacle(referenced("a.stl")).collision.index(), 2u);
    // With no first mesh there is nothing to name the obstacle after, hence the exception. Given a
    // name, the same empty list is accepted.
    EXPECT_THROW(Obstacle(orvalt::ConvexVector {}), std::out_of_range);
    EXPECT_EQ(Obstacle("empty", orvalt::ConvexVector {}).name, "empty");

    const Obstacle named {"table", orvalt::Box {1, 1, 1}, orvalt::Frame::z(1), "ff0000", 0.1f};
    EXPECT_EQ(named.name, "table");
    EXPECT_EQ(named.color, "ff0000");
    EXPECT_EQ(named.origin, orvalt::Frame::z(1));
    EXPECT_FLOAT_EQ(named.safety_margin, 0.1f);
}

TEST(Obstacle, CopiesShareTheRobot) {
    Obstacle link {orvalt::Box {1, 1, 1}};
    // Any non-null address will do, since the test just compares the pointer. It points at no real
    // Robot and must not be used as one.
    link.robot = reinterpret_cast<orvalt::Robot*>(&link);
    link.tags = {"link"};
    // Differs from the default of true, so a with_name that built a new obstacle instead of
    // copying this one would be caught.
    link.for_collision = false;
    const Obstacle renamed = link.with_name("a");
    EXPECT_EQ(renamed.name, "a");
    EXPECT_EQ(renamed.robot, link.robot);
    EXPECT_EQ(renamed.tags, link.tags);
    EXPECT_FALSE(renamed.for_collision);
    const Obstacle moved = link.with_origin(orvalt::Frame::x(2));
    EXPECT_EQ(moved.origin, orvalt::Frame::x(2));
    EXPECT_EQ(moved.name, link.name);
}

TEST(ObstacleJson, RoundTripsEveryShape) {
    orvalt::Convex mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Four faces over the four vertices close a tetrahedron, with the corners ordered so that the
    // normals point outwards.
    mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const Obstacle obstacles[] = {
        Obstacle {"box", orvalt::Box {1, 2, 3}, orvalt::Frame::from_euler(1, 2, 3, 0.1, 0.2, 0.3), "ff0000", 0.1f},
        Obstacle {orvalt::Capsule {0.1f, 0.5f}},
        Obstacle {mesh},
        Obstacle {"parts", orvalt::ConvexVector {mesh}},
        Obstacle {orvalt::Cylinder {0.2f, 0.7f}},
        Obstacle {orvalt::DepthMap {{{1, 2, 3}, {4, 5, 6}}, 2, 3}},
        Obstacle {orvalt::Sphere {0.5f}},
    };
    for (const auto& obstacle : obstacles) {
        // Tags and for_visual are moved off their defaults, so a reader that skips them fails.
        // for_collision stays true, which shows up a mix-up of the two flags.
        Obstacle copy = obstacle;
        copy.tags = {"t", "k=v"};
        copy.for_visual = false;
        const json j = copy;
        EXPECT_EQ(j["class"], "obstacle");
        Obstacle read;
        orvalt::from_json(j, read);
        EXPECT_EQ(read.name, copy.name);
        EXPECT_EQ(read.origin, copy.origin);
        EXPECT_EQ(read.tags, copy.tags);
        EXPECT_EQ(read.color, copy.color);
        EXPECT_EQ(read.for_visual, false);
        EXPECT_EQ(read.for_collision, true);
        EXPECT_EQ(read.safety_margin, copy.safety_margin);
        // The index tells just the kind of shape. Its dimensions are covered by writing the result
        // again and comparing the text.
        ASSERT_EQ(read.collision.index(), copy.collision.index()) << j.dump();
        EXPECT_EQ(json(read).dump(), j.dump());
    }
    // The margin is a float: 0.1f widened to double is 0.10000000149011612, and that is what gets
    // written.
    EXPECT_EQ(json(obstacles[0])["safety_margin"].dump(), "0.10000000149011612");
    EXPECT_EQ(json(obstacles[3])["collision"].size(), 1u);
    EXPECT_FALSE(json(obstacles[3]).contains("visual"));
}

TEST(ObstacleJson, ShapeSources) {
    const json origin = orvalt::Frame::Identity();
    Obstacle sphere;
    // The shape's keys may stand beside "type" with no "collision" object. Reading derives no name
    // from the shape, unlike the constructors, so it stays empty.
    orvalt::from_json(json {{"type", "sphere"}, {"radius", 0.5}, {"origin", origin}}, sphere);
    EXPECT_EQ(std::get<orvalt::Sphere>(sphere.collision).radius, 0.5f);
    EXPECT_EQ(sphere.name, "");
    EXPECT_EQ(sphere.color, "000000");
    EXPECT_TRUE(sphere.for_visual && sphere.for_collision);

    Obstacle box;
    orvalt::from_json(json {{"type", "box"},
                            {"origin", origin},
                            {"collision", {{"x", 1}, {"y", 2}, {"z", 3}}},
                            {"visual", {{"x", 4}, {"y", 5}, {"z", 6}}}},
                      box);
    // With both geometries present "collision" wins: x is 1, not the 4 under "visual".
    EXPECT_EQ(std::get<orvalt::Box>(box.collision).x, 1.0f);
}

TEST(ObstacleJson, Errors) {
    const json origin = orvalt::Frame::Identity();
    struct Case {
        json value;
        std::string message;
    };
    // Type names are case-sensitive, and a missing one is reported as 'unknown'. The row with
    // "visual" set to 3 fails inside that value, as it is used when "collision" is absent. 1e300
    // is a valid double but beyond the float range, so it is refused rather than turned into
    // infinity.
    const Case cases[] = {
        {json {{"type", "Box"}, {"origin", origin}, {"x", 1}, {"y", 1}, {"z", 1}},
         "Could not deserialize object of type 'Box' [orvalt.exception.environment]"},
        {json {{"origin", origin}}, "Could not deserialize object of type 'unknown' [orvalt.exception.environment]"},
        {json {{"type", 3}, {"origin", origin}}, "[json.exception.type_error.302] type must be string, but is number"},
        {json {{"type", "depth_map"}, {"origin", origin}, {"depths", {{1}}}, {"x", 1}, {"y", 1}},
         "[json.exception.out_of_range.403] key 'max_depth' not found"},
        {json {{"type", "box"}, {"origin", origin}, {"visual", 3}},
         "[json.exception.type_error.304] cannot use at() with number"},
        {json {{"type", "sphere"}, {"origin", origin}, {"radius", "big"}},
         "[json.exception.type_error.302] type must be number, but is string"},
        {json {{"type", "sphere"}, {"radius", 1}}, "[json.exception.out_of_range.403] key 'origin' not found"},
        {json {{"type", "sphere"}, {"radius", 1e300}, {"origin", origin}},
         "The value '1e+300' of 'radius' is out of range. [orvalt.exception.obstacle]"},
        {json::array(), "[json.exception.type_error.306] cannot use value() with array"},
    };
    for (const auto& [value, message] : cases) {
        Obstacle target;
        try {
            orvalt::from_json(value, target);
            ADD_FAILURE() << value.dump();
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), message) << value.dump();
        }
    }
}

TEST(ObstacleJson, ValuelessGeometryCannotBeWritten) {
    struct Throws {
        Throws() = default;
        Throws(const Throws&) { throw 1; }
        operator orvalt::DepthMap() const { throw 1; }
    };
    Obstacle obstacle {orvalt::Box {1, 1, 1}};
    try {
        // emplace destroys the box before it builds the new shape. The conversion then throws,
        // which leaves the variant holding nothing.
        obstacle.collision.emplace<orvalt::DepthMap>(Throws {});
    } catch (int) {
    }
    ASSERT_TRUE(obstacle.collision.valueless_by_exception());
    try {
        json j = obstacle;
        ADD_FAILURE();
    } catch (const orvalt::OrvaltError& error) {
        // message is the bare text, without the bracketed suffix that what() carries in the table
        // of errors.
        EXPECT_EQ(error.message, "Could not serialize object of unknown type.");
    }
}

}  // namespace
