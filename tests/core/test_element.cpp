/*
 * Checks how an element finds its tags and how elements and cameras pass through JSON. Tags are
 * plain strings in which the first equals sign parts key from value, and keys match whatever their
 * letter case. Elements hold old tags before a good read, so a reader that appends or skips a
 * missing key is caught. Camera intrinsics are read from a nested or a flat layout but written
 * nested.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/camera.hpp>
#include <orvalt/core/element.hpp>
#include <orvalt/core/exceptions.hpp>

using nlohmann::json;
using orvalt::Element;

namespace {

Element with_tags(std::vector<std::string> tags) {
    Element e;
    e.tags = std::move(tags);
    return e;
}

TEST(Element, TagsAndParameters) {
    // Both tags have the same key once case is ignored; the first in the list supplies the value.
    const Element speed = with_tags({"Speed=Fast", "speed=slow"});
    EXPECT_EQ(speed.get_parameter("SPEED"), "Fast");
    EXPECT_TRUE(speed.has_tag("speed"));

    const Element label = with_tags({"speed"});
    EXPECT_TRUE(label.has_tag("Speed"));
    // A bare tag is present but has no value, which differs from "speed=", whose value is the
    // empty string.
    EXPECT_EQ(label.get_parameter("speed"), std::nullopt);

    EXPECT_EQ(with_tags({"speed="}).get_parameter("speed"), "");
    EXPECT_EQ(with_tags({"a=b=c"}).get_parameter("a"), "b=c");
    EXPECT_FALSE(with_tags({"speedy", "max_speed=1"}).has_tag("speed"));
    EXPECT_TRUE(with_tags({"SPEED"}).has_tag("speed"));

    // The empty key follows the same rules: "" and "=x" both carry it, while "x" does not.
    EXPECT_TRUE(with_tags({""}).has_tag(""));
    EXPECT_TRUE(with_tags({"=x"}).has_tag(""));
    EXPECT_FALSE(with_tags({"x"}).has_tag(""));
    EXPECT_EQ(with_tags({"x", "=y"}).get_parameter(""), "y");
}

TEST(Element, Json) {
    Element e;
    e.name = "table";
    e.origin = orvalt::Frame::from_translation(1, 2, 3);
    e.tags = {"b", "a"};
    json j;
    Element::to_json(j, e);
    const std::string text = j.dump();
    // The default json object sorts its keys, so this alphabetical order holds whatever order the
    // writer adds them in.
    EXPECT_LT(text.find("\"name\""), text.find("\"origin\""));
    EXPECT_LT(text.find("\"origin\""), text.find("\"tags\""));

    Element read;
    read.tags = {"old"};
    Element::from_json(j, read);
    EXPECT_EQ(read.name, "table");
    EXPECT_EQ(read.tags, e.tags);
    EXPECT_EQ(read.origin, orvalt::Frame::Identity());  // left to the derived reader

    Element empty;
    empty.tags = {"old"};
    // Missing keys are no error: they reset name and tags to empty.
    Element::from_json(json::object(), empty);
    EXPECT_EQ(empty.name, "");
    EXPECT_TRUE(empty.tags.empty());

    struct Bad {
        json value;
        int id;
    };
    // The library reports 306 when value() is called on something other than an object, and 302
    // when a value has the wrong type, including a wrong element inside the tags array.
    const Bad bad[] = {
        {json::array(), 306}, {json {{"name", 3}}, 302}, {json {{"tags", "a"}}, 302}, {json {{"tags", {1, 2}}}, 302}};
    for (const auto& [value, id] : bad) {
        Element target;
        try {
            Element::from_json(value, target);
            ADD_FAILURE() << value.dump();
        } catch (const json::exception& error) {
            EXPECT_EQ(error.id, id) << value.dump();
        }
    }
}

TEST(Camera, IntrinsicsMatrixAndJson) {
    const orvalt::Intrinsics intrinsics {500, 510, 320, 240, 640, 480};
    Eigen::Matrix3d expected;
    // Eigen fills the matrix row by row, so the optical centre ends up in the last column.
    expected << 500, 0, 320, 0, 510, 240, 0, 0, 1;
    EXPECT_EQ(intrinsics.as_matrix(), expected);

    const orvalt::Camera camera {"realsense", "front", orvalt::Frame::from_translation(0, 0, 1), intrinsics};
    const json j = camera;
    EXPECT_EQ(j["class"], "camera");
    // Comparing the dumped text tells an integer (640) from a floating-point number (500.0), which
    // a comparison by value would not.
    EXPECT_EQ(j["intrinsics"]["width"].dump(), "640");
    EXPECT_EQ(j["intrinsics"]["focal_length_x"].dump(), "500.0");

    orvalt::Camera read;
    orvalt::from_json(j, read);
    EXPECT_EQ(read.name, "front");
    EXPECT_EQ(read.model, "realsense");
    EXPECT_EQ(read.origin, camera.origin);
    EXPECT_EQ(read.intrinsics.height, 480);
    EXPECT_EQ(read.intrinsics.optical_center_y, 240);
}

TEST(Camera, FlatIntrinsicsAndErrors) {
    json flat = {{"name", "c"},
                 {"origin", orvalt::Frame::Identity()},
                 {"focal_length_x", 1},
                 {"focal_length_y", 2},
                 {"optical_center_x", 3},
                 {"optical_center_y", 4},
                 {"width", 5},
                 {"height", 6}};
    orvalt::Camera camera;
    orvalt::from_json(flat, camera);
    // The model may be missing, unlike the origin and height removed below.
    EXPECT_EQ(camera.model, "");
    EXPECT_EQ(camera.intrinsics.width, 5);
    EXPECT_EQ(camera.intrinsics.focal_length_y, 2);
    const json written = camera;
    EXPECT_TRUE(written.contains("intrinsics"));
    EXPECT_FALSE(written.contains("width"));

    json no_origin = flat;
    no_origin.erase("origin");
    EXPECT_THROW(orvalt::from_json(no_origin, camera), json::out_of_range);
    json no_height = flat;
    no_height.erase("height");
    EXPECT_THROW(orvalt::from_json(no_height, camera), json::out_of_range);
    // The first two lie outside the range of a 32-bit int and 6.5 is not whole; none may be
    // silently truncated.
    for (const json& width : {json(1e20), json(-3e9), json(6.5)}) {
        json bad_width = flat;
        bad_width["width"] = width;
        EXPECT_THROW(orvalt::from_json(bad_width, camera), orvalt::OrvaltError) << width.dump();
    }
}

}  // namespace
