/*
 * Tests how a motion of any kind is read from JSON into one variant. The tests write a concrete
 * motion, read it into a variant that already holds something, and then check the index of the
 * alternative and its content. The variant is filled beforehand on purpose: a successful read has
 * to replace the old motion, and a refused one has to leave it as it was.
 */
#include <orvalt/motions/any_motion.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/robot.hpp>

using namespace orvalt;
using nlohmann::json;
using Vector = std::vector<double>;

namespace {

// The call to to_json is unqualified, so the overload follows from the type of the motion and one
// helper serves each kind.
template <class Kind>
json written(const Kind& motion) {
    json j;
    to_json(j, motion);
    return j;
}

// Serves as the previous content of a variant. No read in these tests is expected to give index 0,
// so a read that did nothing is noticed.
BimanualMotion bimanual() {
    auto left = RobotArm::from_model("universal_ur10e");
    auto right = RobotArm::from_model("universal_ur5e");
    return BimanualMotion("both", left, right, MultiRobotPoint {{left->name, Vector(6, 0.0)}},
                          MultiRobotPoint {{left->name, Vector(6, 0.5)}});
}

// The tests below compare against bare index numbers, so reordering the variant would change their
// meaning. The extra parentheses keep the commas of the template arguments from splitting the
// macro arguments.
TEST(AnyMotion, AlternativesKeepTheirIndices) {
    EXPECT_EQ((std::is_same_v<std::variant_alternative_t<0, AnyMotion>, BimanualMotion>), true);
    EXPECT_EQ((std::is_same_v<std::variant_alternative_t<1, AnyMotion>, LinearMotion>), true);
    EXPECT_EQ((std::is_same_v<std::variant_alternative_t<2, AnyMotion>, LowLevelMotion>), true);
    EXPECT_EQ((std::is_same_v<std::variant_alternative_t<3, AnyMotion>, Motion>), true);
    EXPECT_EQ((std::is_same_v<std::variant_alternative_t<4, AnyMotion>, PathFollowingMotion>), true);
}

TEST(AnyMotion, EachWrittenKindReadsBackAsItself) {
    auto arm = RobotArm::from_model("universal_ur10e");

    LinearMotion linear("line", arm, Waypoint(Vector(6, 0.1)), Waypoint(Vector(6, 0.2)));
    linear.ignore_collisions = false;
    AnyMotion read = bimanual();
    motions::from_json(written(linear), read);
    ASSERT_EQ(read.index(), 1u);
    const auto& line = std::get<LinearMotion>(read);
    EXPECT_EQ(line.name, "line");
    EXPECT_EQ(line.robot, nullptr);
    EXPECT_FALSE(line.ignore_collisions);
    // The read motion has no robot while the written one has an arm, so this also requires that
    // the comparison disregards the robot.
    EXPECT_FALSE(line != linear);

    LowLevelMotion low("low", arm, Waypoint(Vector(6, 0.0)), Waypoint(Vector(6, 1.0)));
    low.intermediate_positions = {Vector(6, 0.3)};
    low.minimum_duration = 2.5;
    // Reading into a variant that holds a bimanual motion replaces it.
    read = bimanual();
    motions::from_json(written(low), read);
    ASSERT_EQ(read.index(), 2u);
    EXPECT_FALSE(std::get<LowLevelMotion>(read) != low);
    EXPECT_EQ(std::get<LowLevelMotion>(read).robot, nullptr);

    const Motion joint("joint", arm, Waypoint(Vector(6, 0.0)), Waypoint(Vector(6, 1.0)));
    // The variant still holds the low-level motion here, so this read also has to switch
    // alternatives.
    motions::from_json(written(joint), read);
    ASSERT_EQ(read.index(), 3u);
    EXPECT_FALSE(std::get<Motion>(read) != joint);
    EXPECT_EQ(std::get<Motion>(read).robot, nullptr);

    // The same alternative is assigned in place.
    const Motion other("other", nullptr, Vector(6, 0.5), Vector(6, 0.25));
    motions::from_json(written(other), read);
    ASSERT_EQ(read.index(), 3u);
    EXPECT_EQ(std::get<Motion>(read).name, "other");
}

TEST(AnyMotion, TypesOtherThanLinearOrLowLevelReadAsMotion) {
    json j = written(Motion("m", nullptr, Vector {0.0}, Vector {1.0}));
    // The match is exact and case-sensitive: a capital letter, an unknown name and values that are
    // not strings at all fall back to the plain motion without an error.
    for (const json& type : {json("Linear"), json(1), json(nullptr), json::array({"linear"}), json("joint")}) {
        j["type"] = type;
        AnyMotion read = bimanual();
        motions::from_json(j, read);
        EXPECT_EQ(read.index(), 3u) << type.dump();
    }
}

TEST(AnyMotion, RefusedInputLeavesTheHeldMotion) {
    // The variant has an alternative for this kind, yet reading its JSON is expected to be
    // refused.
    const json path_following = written(PathFollowingMotion("p", nullptr, Path {}, 0.1));
    json missing_start = written(Motion("m", nullptr, Vector {0.0}, Vector {1.0}));
    missing_start.erase("start");
    struct Case {
        json input;
        bool type_error;
    };
    // Objects that cannot be read raise out_of_range, and values that are not objects raise
    // type_error. The last entry is a bare string, not an object of that type.
    const std::vector<Case> cases {
        {json::object(), false},     {path_following, false}, {missing_start, false},
        {json::array({1, 2}), true}, {json("linear"), true},
    };
    for (const auto& c : cases) {
        // A fresh motion for each case. The input without a start has a usable type, so the read
        // fails only later, and even then the held motion must survive.
        AnyMotion held = LinearMotion("kept", Vector {1.0}, Vector {2.0});
        if (c.type_error) {
            EXPECT_THROW(motions::from_json(c.input, held), json::type_error) << c.input.dump();
        } else {
            EXPECT_THROW(motions::from_json(c.input, held), json::out_of_range) << c.input.dump();
        }
        ASSERT_EQ(held.index(), 1u);
        EXPECT_EQ(std::get<LinearMotion>(held).name, "kept");
    }
    AnyMotion held = bimanual();
    try {
        motions::from_json(json::object(), held);
        // Reached only if nothing was thrown. The explicit try block gives access to the message,
        // which must name the missing key.
        ADD_FAILURE() << "an object without \"type\" was read";
    } catch (const json::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("'type'"), std::string::npos) << error.what();
    }
    EXPECT_EQ(held.index(), 0u);
}

}  // namespace
