/*
 * Tests how points and regions are written to JSON and read back, as plain types and through the
 * Point and PointOrRegion variants. The sample functions build filled values, which go through
 * JSON and back, and the expect_same overloads compare them field by field. For the variants, the
 * type, space and points keys decide which alternative is read. Later tests edit a written value
 * and expect an untouched target, a json exception or a message naming the faulty field.
 */
#include <orvalt/motions/points.hpp>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "motion_tests.hpp"

using namespace orvalt;
using nlohmann::json;
using Vector = std::vector<double>;

using orvalt::test::orvalt_message;

namespace {

// Frames are compared with ==, so a round trip must bring back the same numbers.
void expect_same_element(const Element& a, const Element& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_TRUE(a.origin == b.origin);
    EXPECT_EQ(a.tags, b.tags);
}

void expect_same(const Waypoint& a, const Waypoint& b) {
    expect_same_element(a, b);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_EQ(a.acceleration, b.acceleration);
}

void expect_same(const CartesianWaypoint& a, const CartesianWaypoint& b) {
    expect_same_element(a, b);
    EXPECT_TRUE(a.position == b.position);
    EXPECT_TRUE(a.velocity == b.velocity);
    EXPECT_TRUE(a.acceleration == b.acceleration);
    EXPECT_EQ(a.reference_config, b.reference_config);
}

void expect_same(const Region& a, const Region& b) {
    expect_same_element(a, b);
    EXPECT_EQ(a.min_position, b.min_position);
    EXPECT_EQ(a.max_position, b.max_position);
    EXPECT_EQ(a.min_velocity, b.min_velocity);
    EXPECT_EQ(a.max_velocity, b.max_velocity);
    EXPECT_EQ(a.min_acceleration, b.min_acceleration);
    EXPECT_EQ(a.max_acceleration, b.max_acceleration);
}

// Returns a bool rather than checking inside, so that a failure is reported at the caller's line,
// which names the bound.
bool same_bound(const CartesianRegionBound& a, const CartesianRegionBound& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.gamma == b.gamma && a.alpha == b.alpha;
}

void expect_same(const CartesianRegion& a, const CartesianRegion& b) {
    expect_same_element(a, b);
    EXPECT_TRUE(same_bound(a.min_position, b.min_position));
    EXPECT_TRUE(same_bound(a.max_position, b.max_position));
    EXPECT_TRUE(same_bound(a.min_velocity, b.min_velocity));
    EXPECT_TRUE(same_bound(a.max_velocity, b.max_velocity));
    EXPECT_TRUE(same_bound(a.min_acceleration, b.min_acceleration));
    EXPECT_TRUE(same_bound(a.max_acceleration, b.max_acceleration));
    EXPECT_EQ(a.reference_config, b.reference_config);
}

void expect_same(const Vector& a, const Vector& b) { EXPECT_EQ(a, b); }

// Equal sizes plus each name of a being found in b show that the key sets match, so b is not
// walked separately. The index check comes before std::get, which would throw on a different
// alternative. A failed ASSERT leaves only this helper, so the calling test goes on.
void expect_same(const MultiRobotPoint& a, const MultiRobotPoint& b) {
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, value] : a) {
        ASSERT_TRUE(b.contains(name)) << name;
        ASSERT_EQ(value.index(), b.at(name).index()) << name;
        std::visit([&](const auto& left) { expect_same(left, std::get<std::decay_t<decltype(left)>>(b.at(name))); },
                   value);
    }
}

// Visits a and takes the same type out of b, so overload resolution picks the matching
// expect_same. As above, equal indices keep std::get from throwing.
template <class Variant>
void expect_same_variant(const Variant& a, const Variant& b) {
    ASSERT_EQ(a.index(), b.index());
    std::visit([&](const auto& left) { expect_same(left, std::get<std::decay_t<decltype(left)>>(b)); }, a);
}

Waypoint sample_waypoint() {
    // One third has no exact binary form, and 1e-9 and 5e300 lie far apart in scale, so printing
    // with too few digits would show up. The origin stays at its default because a joint waypoint
    // does not get it back from JSON.
    Waypoint w(Vector {0.1, -0.2, 1.0 / 3.0}, Vector {1e-9, 2.0, -3.5}, Vector {4.0, 5e300, -6.0});
    w.name = "joint goal";
    w.tags = {"goal", "speed=0.5"};
    return w;
}

CartesianWaypoint sample_cartesian() {
    // Position, velocity and acceleration all differ, so swapped fields cannot go unnoticed.
    CartesianWaypoint w(Frame::from_euler(0.4, -0.1, 0.7, 0.3, -1.2, 2.9), Frame::from_translation(0.1, 0.2, 0.3),
                        Frame::from_euler(0.0, 0.0, 1.0, 0.0, 0.1, 0.0), Vector {0.5, -0.5, 0.25});
    w.name = "grasp";
    w.tags = {"Pick"};
    w.origin = Frame::from_euler(1.0, 2.0, 3.0, 0.1, 0.2, 0.3);
    return w;
}

Region sample_region() {
    Region r({-1.0, -2.0}, {1.0, 2.0}, {-0.1, -0.2}, {0.1, 0.2}, {-3.0, -4.0}, {3.0, 4.0});
    r.name = "zone";
    r.tags = {"a"};
    return r;
}

CartesianRegion sample_cartesian_region() {
    // The six bounds all differ and the origin is not identity, so a mixed-up key makes the
    // comparison fail.
    CartesianRegion r({-0.1, -0.2, -0.3, -0.4, -0.5}, {0.1, 0.2, 0.3, 0.4, 0.5}, {-1.0, -1.0, -1.0, 0.0, 0.0},
                      {1.0, 1.0, 1.0, 0.0, 0.0}, {-2.0, -2.0, -2.0, 0.1, 0.2}, {2.0, 2.0, 2.0, 0.3, 0.4},
                      Vector {0.0, 1.0});
    r.name = "bin";
    r.origin = Frame::from_euler(0.5, 0.6, 0.0, 0.0, 0.0, 1.0);
    return r;
}

MultiRobotPoint sample_multi_robot_point() {
    // Three different kinds of entry. The bare joint vector is the one that changes its kind when
    // read back.
    MultiRobotPoint point;
    point.emplace("Left", Vector {0.1, 0.2});
    point.emplace("Right", sample_cartesian());
    point.emplace("Middle", sample_waypoint());
    return point;
}

}  // namespace

TEST(PointJson, TypeRoundTripsKeepEveryField) {
    const auto w = sample_waypoint();
    expect_same(json(w).get<Waypoint>(), w);
    const auto c = sample_cartesian();
    expect_same(json(c).get<CartesianWaypoint>(), c);
    const auto r = sample_region();
    expect_same(json(r).get<Region>(), r);
    const auto cr = sample_cartesian_region();
    expect_same(json(cr).get<CartesianRegion>(), cr);
    // Through text as well, where the numbers have to survive printing.
    expect_same(json::parse(json(c).dump()).get<CartesianWaypoint>(), c);
    expect_same(json::parse(json(w).dump()).get<Waypoint>(), w);
    const auto m = sample_multi_robot_point();
    const MultiRobotPoint read = json::parse(json(m).dump()).get<MultiRobotPoint>();
    ASSERT_EQ(read.size(), 3u);
    // A joint vector comes back as a waypoint at rest.
    expect_same(std::get<Waypoint>(read.at("Left")), Waypoint(Vector {0.1, 0.2}));
    expect_same(std::get<CartesianWaypoint>(read.at("Right")), sample_cartesian());
    expect_same(std::get<Waypoint>(read.at("Middle")), sample_waypoint());
}

TEST(PointJson, VariantRoundTripsKeepEveryField) {
    // A bare joint vector is left out, because it is written as a waypoint and read as one, so its
    // index would change. The default-built values cover empty joint vectors and absent reference
    // configurations.
    const std::vector<PointOrRegion> values = {
        sample_waypoint(),   sample_cartesian(), sample_region(),   sample_cartesian_region(),
        CartesianWaypoint(), Region(),           CartesianRegion(),
    };
    for (const auto& value : values) {
        PointOrRegion read;
        from_json(json::parse(json(value).dump()), read);
        expect_same_variant(read, value);
    }
    for (const Point& value : std::vector<Point> {sample_waypoint(), sample_cartesian()}) {
        Point read;
        from_json(json::parse(json(value).dump()), read);
        expect_same_variant(read, value);
    }
    // Multi-robot points with only waypoints come back whole in both variants.
    MultiRobotPoint waypoints;
    waypoints.emplace("a", sample_waypoint());
    waypoints.emplace("b", sample_cartesian());
    Point point;
    from_json(json(Point {waypoints}), point);
    expect_same_variant(point, Point {waypoints});
    PointOrRegion point_or_region;
    from_json(json(PointOrRegion {waypoints}), point_or_region);
    expect_same_variant(point_or_region, PointOrRegion {waypoints});
    // Equal JSON from both variants means that a point written by one can be read by the other.
    EXPECT_EQ(json(Point {waypoints}), json(PointOrRegion {waypoints}));
}

TEST(PointJson, ExactTexts) {
    // The library keeps object keys in alphabetical order, so whole texts can be compared. The
    // bare vector is written as a full waypoint with zero velocity and acceleration of the same
    // length, and a frame as 16 numbers in one array.
    EXPECT_EQ(json(Point {Vector {0.1, 0.2}}).dump(),
              R"({"acceleration":[0.0,0.0],"class":"point","name":"",)"
              R"("origin":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0],)"
              R"("position":[0.1,0.2],"space":"joint","tags":[],"type":"waypoint","velocity":[0.0,0.0]})");
    // The four bounds that were not given are written as zeros, not left out.
    EXPECT_EQ(json(PointOrRegion {Region({0.0}, {1.0})}).dump(),
              R"({"class":"point","max_acceleration":[0.0],"max_position":[1.0],"max_velocity":[0.0],)"
              R"("min_acceleration":[0.0],"min_position":[0.0],"min_velocity":[0.0],"name":"",)"
              R"("origin":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0],)"
              R"("space":"joint","tags":[],"type":"region"})");
    const json bound = json(CartesianRegion())["min_position"];
    EXPECT_EQ(bound.dump(), R"({"alpha":0.0,"gamma":0.0,"x":0.0,"y":0.0,"z":0.0})");

    MultiRobotPoint arms;
    arms.emplace("Left", Vector {0.1});
    arms.emplace("Right", CartesianWaypoint());
    // The outer object holds just type, class and points. The space belongs to each entry, since
    // one arm may use joints and another a pose.
    const json j = Point {arms};
    EXPECT_EQ(j["type"], "waypoint");
    EXPECT_EQ(j["class"], "point");
    EXPECT_FALSE(j.contains("space"));
    EXPECT_EQ(j["points"]["Left"]["space"], "joint");
    EXPECT_EQ(j["points"]["Left"]["class"], "point");
    EXPECT_EQ(j["points"]["Right"]["space"], "cartesian");
    EXPECT_FALSE(j["points"]["Right"].contains("reference_config"));
    EXPECT_EQ(j.size(), 3u);
    Point read;
    from_json(j, read);
    const auto& map = std::get<MultiRobotPoint>(read);
    EXPECT_TRUE(std::holds_alternative<Waypoint>(map.at("Left")));
    EXPECT_TRUE(std::holds_alternative<CartesianWaypoint>(map.at("Right")));
}

TEST(PointJson, DiscriminatorsChooseTheKind) {
    const json joint = json(Point {sample_waypoint()});
    const json region = json(PointOrRegion {sample_region()});
    struct Case {
        std::string name;
        json value;
        std::size_t point_index;            // kind the Point reader gives; 0 for unchanged
        std::size_t point_or_region_index;  // the same for the PointOrRegion reader
    };
    // Takes the object by value, so the shared base values stay unchanged for the next case.
    auto with = [](json j, const char* key, json value) {
        j[key] = std::move(value);
        return j;
    };
    // For a waypoint, points is decisive by its mere presence: even null gives the multi-robot
    // kind at index 3. A region with points is still read as a region. The names are
    // case-sensitive, and a type that is a number is treated as unknown instead of throwing.
    const std::vector<Case> cases = {
        {"joint", joint, 1, 1},
        {"points wins over space", with(joint, "points", json::object()), 3, 3},
        {"points of any value", with(joint, "points", nullptr), 3, 3},
        {"capital type", with(joint, "type", "Waypoint"), 0, 0},
        {"capital space", with(joint, "space", "Joint"), 0, 0},
        {"type of another kind", with(joint, "type", 1), 0, 0},
        {"region", region, 0, 4},
        {"region with points", with(region, "points", json::object()), 0, 4},
    };
    for (const auto& c : cases) {
        // Index 0 is a bare joint vector, which a joint waypoint is not read back as, so finding
        // {9.0} there means the target was not touched.
        Point point {Vector {9.0}};
        from_json(c.value, point);
        EXPECT_EQ(point.index(), c.point_index) << c.name;
        if (c.point_index == 0) {
            EXPECT_EQ(std::get<Vector>(point), (Vector {9.0})) << c.name;
        }
        PointOrRegion point_or_region {Vector {9.0}};
        from_json(c.value, point_or_region);
        EXPECT_EQ(point_or_region.index(), c.point_or_region_index) << c.name;
    }
}

TEST(PointJson, OriginsAndReferenceConfigs) {
    json cartesian = sample_cartesian();
    cartesian.erase("origin");
    // Without an origin key, a Cartesian waypoint takes its own position as origin.
    EXPECT_TRUE(cartesian.get<CartesianWaypoint>().origin == sample_cartesian().position);

    Waypoint placed = sample_waypoint();
    placed.origin = Frame::x(1.0);
    // Joint waypoints and joint regions come back with the identity origin, whatever was set
    // before writing.
    EXPECT_TRUE(json(placed).get<Waypoint>().origin == Frame::Identity());
    Region placed_region = sample_region();
    placed_region.origin = Frame::x(1.0);
    EXPECT_TRUE(json(placed_region).get<Region>().origin == Frame::Identity());

    json region = sample_cartesian_region();
    // The origin is written under two keys, but reading goes by frame_origin: once that is erased,
    // the result is identity although origin is still present.
    EXPECT_EQ(region["frame_origin"], region["origin"]);
    region.erase("frame_origin");
    EXPECT_TRUE(region.get<CartesianRegion>().origin == Frame::Identity());

    CartesianWaypoint no_reference = sample_cartesian();
    no_reference.reference_config.reset();
    const json written = no_reference;
    EXPECT_FALSE(written.contains("reference_config"));
    EXPECT_FALSE(written.get<CartesianWaypoint>().reference_config);
    CartesianRegion region_without = sample_cartesian_region();
    region_without.reference_config.reset();
    EXPECT_FALSE(json(region_without).contains("reference_config"));
    // An absent optional key leaves the field as it was.
    CartesianWaypoint target;
    target.reference_config = Vector {7.0};
    // Reads into an existing object, because get would start from a fresh one and could not show
    // this.
    from_json(written, target);
    EXPECT_EQ(target.reference_config, (Vector {7.0}));
}

TEST(PointJson, MultiRobotEntries) {
    // A region is not a waypoint, so its entry keeps its name but holds an empty joint vector. The
    // nested multi-robot point is dropped, which leaves two of the three entries.
    json j = {{"type", "waypoint"},
              {"points",
               {{"region", json(PointOrRegion {sample_region()})},
                {"nested", json(Point {sample_multi_robot_point()})},
                {"arm", json(Point {Vector {1.0}})}}}};
    Point read;
    from_json(j, read);
    const auto& map = std::get<MultiRobotPoint>(read);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(std::get<Vector>(map.at("region")), Vector {});
    EXPECT_FALSE(map.contains("nested"));
    EXPECT_EQ(std::get<Waypoint>(map.at("arm")).position, (Vector {1.0}));

    MultiRobotPoint from_array;
    // Array entries have no names, so their index becomes the key.
    from_json(json {{"points", {json(Point {Vector {1.0}}), json(Point {Vector {2.0}})}}}, from_array);
    EXPECT_EQ(std::get<Waypoint>(from_array.at("0")).position, (Vector {1.0}));
    EXPECT_EQ(std::get<Waypoint>(from_array.at("1")).position, (Vector {2.0}));

    MultiRobotPoint from_null;
    // Null counts as no entries, unlike the number below, which throws.
    from_json(json {{"points", nullptr}}, from_null);
    EXPECT_TRUE(from_null.empty());

    // An entry already in the map stays.
    MultiRobotPoint existing;
    existing.emplace("0", Vector {5.0});
    from_json(json {{"points", {json(Point {Vector {1.0}})}}}, existing);
    EXPECT_EQ(std::get<Vector>(existing.at("0")), (Vector {5.0}));

    EXPECT_THROW(from_json(json {{"points", 3}}, existing), json::type_error);
    // The entry has a space but no type, and the exception for the missing key reaches the caller.
    EXPECT_THROW(from_json(json {{"points", {{"a", {{"space", "joint"}}}}}}, existing), json::out_of_range);
}

TEST(PointJson, LibraryErrors) {
    // These errors come from the JSON library itself: a missing required key gives out_of_range
    // and a value of the wrong kind gives type_error. Code that catches only OrvaltError will not
    // see them.
    const json joint = json(Point {sample_waypoint()});
    Point point;
    PointOrRegion point_or_region;
    json no_type = joint;
    no_type.erase("type");
    EXPECT_THROW(from_json(no_type, point), json::out_of_range);
    json no_space = joint;
    no_space.erase("space");
    EXPECT_THROW(from_json(no_space, point), json::out_of_range);
    json region_no_space = json(PointOrRegion {sample_region()});
    region_no_space.erase("space");
    EXPECT_THROW(from_json(region_no_space, point_or_region), json::out_of_range);
    EXPECT_THROW(from_json(json::array(), point), json::type_error);

    for (const char* key : {"position", "velocity", "acceleration"}) {
        json missing = joint;
        missing.erase(key);
        EXPECT_THROW(from_json(missing, point), json::out_of_range) << key;
    }
    json wrong = joint;
    wrong["position"] = {"a"};
    EXPECT_THROW(from_json(wrong, point), json::type_error);
    // A failing variant reader leaves its target as it was.
    point = Vector {4.0};
    EXPECT_THROW(from_json(wrong, point), json::type_error);
    EXPECT_EQ(std::get<Vector>(point), (Vector {4.0}));

    // All five parts are required, even the angles. Whole numbers are converted to double.
    json bound = {{"x", 1}, {"y", 2}, {"z", 3}, {"gamma", 4}};
    EXPECT_THROW((void)bound.get<CartesianRegionBound>(), json::out_of_range);
    bound["alpha"] = 5;
    const auto read = bound.get<CartesianRegionBound>();
    EXPECT_EQ(read.x, 1.0);
    EXPECT_EQ(read.alpha, 5.0);

    json short_frame = sample_cartesian();
    // Removing the last of 16 numbers makes the read at index 15 fail in the library. A frame that
    // is too long gets a message of its own, tested below.
    short_frame["velocity"].erase(15);
    EXPECT_THROW((void)short_frame.get<CartesianWaypoint>(), json::out_of_range);
}

TEST(PointJson, InconsistentContentIsRefused) {
    const double nan = std::nan("");
    struct Case {
        std::string name;
        json value;
        std::string message;
    };
    auto with = [](json j, const char* key, json value) {
        j[key] = std::move(value);
        return j;
    };
    const json joint = json(sample_waypoint());
    const json cartesian = json(sample_cartesian());
    const json region = json(sample_region());
    const json cartesian_region = json(sample_cartesian_region());
    json long_frame = cartesian["position"];
    long_frame.push_back(0.0);
    json nan_frame = cartesian["position"];
    // The non-finite numbers exist only in memory: JSON text has no form for them and dump would
    // write null, so these cases must not go through text.
    nan_frame[13] = nan;
    json nan_bound = cartesian_region["max_velocity"];
    nan_bound["gamma"] = INFINITY;
    // Lengths are measured against position or min_position: one velocity value beside three
    // positions gives the first message. For arrays the message names the key and index, but for a
    // Cartesian bound it names only the part, such as gamma.
    const std::vector<Case> cases = {
        {"short velocity", with(joint, "velocity", {1.0}), "point: 'velocity' has 1 values, while 'position' has 3."},
        {"long acceleration", with(joint, "acceleration", {1.0, 2.0, 3.0, 4.0}),
         "point: 'acceleration' has 4 values, while 'position' has 3."},
        {"non-finite position", with(joint, "position", {0.0, nan, 0.0}),
         "point: The value 'nan' at index 1 of 'position' is not finite."},
        {"long frame", with(cartesian, "position", long_frame),
         "point: 'position' has 17 values, while a frame has 16."},
        {"non-finite frame", with(cartesian, "acceleration", nan_frame),
         "point: The value 'nan' at index 13 of 'acceleration' is not finite."},
        {"non-finite origin", with(cartesian, "origin", nan_frame),
         "point: The value 'nan' at index 13 of 'origin' is not finite."},
        {"non-finite reference", with(cartesian, "reference_config", {INFINITY}),
         "point: The value 'inf' at index 0 of 'reference_config' is not finite."},
        {"region bounds of other lengths", with(region, "max_position", {1.0}),
         "point: 'max_position' has 1 values, while 'min_position' has 2."},
        {"region velocity bounds of other lengths", with(region, "min_velocity", json::array()),
         "point: 'min_velocity' has 0 values, while 'min_position' has 2."},
        {"non-finite region bound", with(region, "max_acceleration", {1.0, -INFINITY}),
         "point: The value '-inf' at index 1 of 'max_acceleration' is not finite."},
        {"non-finite Cartesian bound", with(cartesian_region, "max_velocity", nan_bound),
         "point: The value 'inf' of 'gamma' is not finite."},
        {"long region frame", with(cartesian_region, "frame_origin", long_frame),
         "point: 'frame_origin' has 17 values, while a frame has 16."},
    };
    for (const auto& c : cases) {
        PointOrRegion target {Vector {4.0}};
        // The variant reader needs type and space to choose an alternative, so they are set here
        // from the shape of the content. A min_position marks a region, and it is an array only
        // for joints.
        json tagged = c.value;
        if (tagged.contains("min_position")) {
            tagged["type"] = "region";
            tagged["space"] = tagged["min_position"].is_array() ? "joint" : "cartesian";
        } else {
            tagged["type"] = "waypoint";
            // Frames have 16 numbers and the joint sample has 3. The comparison is >= because the
            // long frame case has 17 and must still be read as Cartesian.
            tagged["space"] = tagged["position"].is_array() && tagged["position"].size() >= 16 ? "cartesian" : "joint";
        }
        EXPECT_EQ(orvalt_message([&] { from_json(tagged, target); }), c.message) << c.name;
        // Refused content must not reach the target, not even in part, so {4.0} has to survive the
        // exception.
        EXPECT_EQ(std::get<Vector>(target), (Vector {4.0})) << c.name;
    }
}
