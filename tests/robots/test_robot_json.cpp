/*
 * Checks how robots are made from model names and from JSON, and how a DualArm joins two arms into
 * one robot. Two test models are entered in the model tables while static objects are initialised,
 * and the tests then create them by name like catalogue models. The JSON tests mostly write a
 * robot, load it and write it again, so a field that is written but not read back shows up as a
 * difference. The dual-arm tests follow names, numbers, joint values and base frames from the pair
 * down to its two arms.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "arms.hpp"
#include "project_error.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;
using robots::DualArm;
namespace fs = std::filesystem;

namespace {

// Passed to the loaders together with each JSON entry, whose file_path values, such as
// "urdf/arm6.urdf", are relative.
const fs::path data = ORVALT_TEST_DATA;

// Stand-ins for catalogue models, registered the way model source files register themselves.
std::shared_ptr<RobotArm> make_test_arm() {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    arm->model = "test_opw_arm";
    arm->name = "Test OPW Arm";
    arm->control_rate = 250.0;
    return arm;
}

std::shared_ptr<DualArm> make_test_dual_arm() {
    auto robot = std::make_shared<DualArm>(make_test_arm(), make_test_arm());
    robot->model = "test_dual_arm";
    robot->name = "Test Dual Arm";
    // The names are set after construction because the DualArm constructor adds a suffix to the
    // names of the arms it is given, as JoinsTwoArms shows.
    robot->left->name = "Left";
    robot->right->name = "Right";
    return robot;
}

// The initialiser is there for its side effect. The second model is registered only if the first
// was accepted, so one flag tells the tests whether both are available.
const bool registered = robots::register_arm_model("test_opw_arm", &make_test_arm) &&
                        robots::register_dual_arm_model("test_dual_arm", &make_test_dual_arm);

json arm_json(const RobotArm& arm) {
    json j;
    arm.to_json(j);
    return j;
}

}  // namespace

TEST(RobotJson, ModelTable) {
    ASSERT_TRUE(registered);
    // The id is already taken, so a second registration returns false, and the model must still be
    // available afterwards.
    EXPECT_FALSE(robots::register_arm_model("test_opw_arm", &make_test_arm));
    EXPECT_EQ(RobotArm::from_model("test_opw_arm")->model, "test_opw_arm");
    EXPECT_EQ(Robot::from_model("test_dual_arm")->model, "test_dual_arm");
}

// An unknown id is followed by the ids that would have worked in its place, sorted: the arm models
// where only an arm can be made, the dual-arm models too where any robot can.
TEST(RobotJson, UnknownModelListsTheValidOnes) {
    ASSERT_TRUE(registered);
    const auto arms = robots::arm_model_ids();
    auto any_robot = arms;
    for (const auto& id : robots::dual_arm_model_ids()) {
        // Dual-arm ids are appended after the arm ids, so the joined list has to be sorted again
        // before it can match the order in the message.
        any_robot.push_back(id);
    }
    std::sort(any_robot.begin(), any_robot.end());
    EXPECT_TRUE(std::is_sorted(arms.begin(), arms.end()));
    // Each row names a list, an id and whether the id belongs there. A dual-arm id must be missing
    // from the arm list, because RobotArm::from_model cannot make it.
    for (const auto& [ids, id, listed] : {std::tuple {&arms, "universal_ur10e", true},
                                          {&arms, "test_opw_arm", true},
                                          {&arms, "test_dual_arm", false},
                                          {&any_robot, "test_dual_arm", true},
                                          {&any_robot, "abb_yumi_irb14000", true}}) {
        EXPECT_EQ(std::find(ids->begin(), ids->end(), id) != ids->end(), listed) << id;
    }
    // Rebuilds the full message, so the ids, their order and the punctuation are all compared. For
    // the ids a and b it ends in "Valid models: a, b."
    const auto unknown = [](const std::string& id, const std::vector<std::string>& ids) {
        std::string message = "Unknown robot model '" + id + "'. Valid models: ";
        for (std::size_t i = 0; i < ids.size(); ++i) {
            message += (i > 0 ? ", " : "") + ids[i];
        }
        return message + ".";
    };
    // Differs from a registered id only in upper and lower case, so the lookup must be
    // case-sensitive.
    expect_project_error([] { RobotArm::from_model("Test_OPW_Arm"); }, unknown("Test_OPW_Arm", arms));
    expect_project_error([] { RobotArm::from_model("test_dual_arm"); }, unknown("test_dual_arm", arms));
    expect_project_error([] { Robot::from_model("ur10e"); }, unknown("ur10e", any_robot));
    expect_project_error(
        [] {
            // This name is valid for Robot::load_from_json, which builds a pair from two children,
            // but an arm loader has to refuse it like an unknown id.
            RobotArm::load_from_json(json {{"model", "dual_arm"}}, data);
        },
        unknown("dual_arm", arms));
    expect_project_error([] { Robot::load_from_json(json {{"model", "ur10e"}}, data); }, unknown("ur10e", any_robot));
}

TEST(RobotJson, ArmRoundTrip) {
    auto arm = RobotArm::from_model("test_opw_arm");
    arm->name = "Cell arm";
    arm->tags = {"left", "speed=2"};
    arm->position = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    // Slowed down before writing, so the file has to carry the nominal limits as well as the
    // current ones. After loading, the velocity is 1.0, and going back to full speed must give 2.0
    // rather than stay at 1.0.
    arm->set_speed(0.5);
    arm->set_base(Frame::from_euler(1, 2, 0, 0, 0, 0.5), Frame::Identity());
    arm->set_flange_to_tcp(Frame::from_translation(0, 0, 0.2));
    arm->set_end_effector(Obstacle("gripper", Box(0.1f, 0.1f, 0.2f)));
    arm->set_item(Obstacle("part", Sphere(0.05f)));
    const json j = arm_json(*arm);
    EXPECT_EQ(j["class"], "robot");
    EXPECT_EQ(j["degrees_of_freedom"], 6);
    EXPECT_EQ(j["base"], j["origin"]);

    const auto loaded = RobotArm::load_from_json(j, data);
    // Comparing the whole JSON covers the name, tags, position, frames and obstacles at once,
    // without a check for each.
    EXPECT_EQ(arm_json(*loaded), j);
    EXPECT_EQ(loaded->get_max_velocity(), std::vector<double>(6, 1.0));
    loaded->set_speed(1.0);
    EXPECT_EQ(loaded->get_max_velocity(), std::vector<double>(6, 2.0));

    // "origin" wins over "base".
    json both = j;
    // Only "base" is changed, so the two keys now disagree and the loaded frame shows which one
    // was used.
    both["base"] = Frame::from_translation(9, 9, 9);
    EXPECT_TRUE(RobotArm::load_from_json(both, data)->base().isApprox(arm->base()));
}

TEST(RobotJson, LoaderErrors) {
    // An array has no keys at all, and it gets the same message as an object without "model".
    expect_project_error([] { RobotArm::load_from_json(json::array(), data); }, "No model name given for robot.");
    expect_project_error([] { Robot::load_from_json(json {{"name", "x"}}, data); }, "No model name given for robot.");
    // A model that is present but not a string is reported by the JSON library's own exception,
    // not by a project error.
    EXPECT_THROW(Robot::load_from_json(json {{"model", 5}}, data), json::type_error);
    expect_project_error(
        [] {
            Robot::load_from_json(
                json {{"model", "custom"}, {"file_path", "urdf/arm6.urdf"}, {"end_link_names", json::array()}}, data);
        },
        "End link names for custom robot are empty.");
    // One child and three children are both refused. The three are plain numbers, so the expected
    // message also relies on the count being checked before a child is read.
    for (const auto& children : {json::array({json::object()}), json::array({1, 2, 3})}) {
        expect_project_error(
            [&] {
                Robot::load_from_json(json {{"model", "dual_arm"}, {"children", children}}, data);
            },
            "The dual arm robot does not have two child robots.");
    }

    json j = arm_json(*RobotArm::from_model("test_opw_arm"));
    // Two joint values, and below seven jerk limits, do not fit an arm of six joints. Loading must
    // fail rather than leave vectors of the wrong length in the robot.
    j["joint_position"] = {0.0, 0.0};
    EXPECT_THROW(RobotArm::load_from_json(j, data), OrvaltError);
    j = arm_json(*RobotArm::from_model("test_opw_arm"));
    j["max_jerk"] = std::vector<double>(7, 1.0);
    EXPECT_THROW(RobotArm::load_from_json(j, data), OrvaltError);
}

TEST(RobotJson, CustomRobotsLoadBack) {
    const json entry {{"model", "custom"},
                      {"file_path", "urdf/linear_axis.urdf"},
                      {"type", "linear_axis"},
                      {"name", "Rail"},
                      {"children", json::array({json {{"model", "test_opw_arm"}, {"name", "Rider"}}})}};
    const auto robot = std::static_pointer_cast<CustomRobot>(Robot::load_from_json(entry, data));
    EXPECT_EQ(robot->name, "Rail");
    ASSERT_TRUE(robot->child);
    EXPECT_EQ(robot->child->name, "Rider");
    // The rail adds one joint to the six of the arm riding on it, so the child's joints count
    // towards the whole robot.
    EXPECT_EQ(robot->get_degrees_of_freedom(), 7u);

    json written;
    robot->to_json(written);
    const auto again = std::static_pointer_cast<CustomRobot>(Robot::load_from_json(written, data));
    json rewritten;
    again->to_json(rewritten);
    // The first output is compared with the second, not with the hand-written entry, since writing
    // a robot may add fields the entry left out.
    EXPECT_EQ(rewritten, written);
    ASSERT_TRUE(again->child);
    EXPECT_EQ(again->child->name, "Rider");

    json without_children = entry;
    // An empty list of children means no child; it is not an error, unlike the empty list of end
    // links above.
    without_children["children"] = json::array();
    EXPECT_FALSE(std::static_pointer_cast<CustomRobot>(Robot::load_from_json(without_children, data))->child);

    // The chain ends at the first end link.
    const json two_ends {{"model", "custom"}, {"file_path", "urdf/arm6.urdf"}, {"end_link_names", {"link3", "flange"}}};
    // Taking "flange" instead would give a longer chain, so three joints show that "link3" was
    // chosen.
    EXPECT_EQ(std::static_pointer_cast<CustomRobot>(Robot::load_from_json(two_ends, data))->number_joints, 3u);
}

TEST(DualArmRobot, JoinsTwoArms) {
    auto left = make_redundant_chain();
    auto right = make_opw_chain(opw_large_arm(), pi);
    // Equal names on purpose: the suffixes added by the constructor are what tells the arms apart.
    // The pair's own name is built from the names without suffixes.
    left->name = right->name = "X";
    right->control_rate = 500.0;
    DualArm robot(left, right);
    EXPECT_EQ(robot.name, "DualArm: X - X");
    EXPECT_EQ(left->name, "X (Left)");
    EXPECT_EQ(right->name, "X (Right)");
    EXPECT_EQ(left->id, 1024u);
    EXPECT_EQ(right->id, 1025u);
    EXPECT_EQ(robot.get_degrees_of_freedom(), 13u);
    // Only the right arm was given a control rate, and the pair must not pass that off as a rate
    // for both.
    EXPECT_FALSE(robot.get_control_rate());

    std::vector<double> q(13);
    for (std::size_t i = 0; i < q.size(); ++i) {
        q[i] = 0.05 * static_cast<double>(i);
    }
    // The joint values lie in one array, the left arm's seven first and the right arm's six after
    // them. The right arm therefore starts at q[7], which is 0.35, and a wrong offset would move
    // its TCP.
    robot.forward_position(q.data());
    const std::vector<double> right_q(q.begin() + 7, q.end());
    EXPECT_TRUE(right->tcp_position().isApprox(right->calculate_tcp(right_q)));

    std::shared_ptr<RobotArm> none;
    EXPECT_EQ(robot.get_next_arm(none), left);
    EXPECT_EQ(robot.get_next_arm(std::shared_ptr<RobotArm>(left)), right);
    EXPECT_EQ(robot.get_next_arm(std::shared_ptr<RobotArm>(right)), nullptr);

    const Frame right_base = Frame::from_translation(0, -0.3, 0);
    right->set_base(right_base, Frame::Identity());
    const Frame base = Frame::from_translation(1, 0, 0.5), parent = Frame::Rz(0.3);
    robot.set_base(base, parent);
    // Moving the pair leaves the right arm's own base unchanged, as it is relative to the pair.
    // Only the resulting link frame moves, composed in the order parent, pair, arm.
    EXPECT_TRUE(right->base().isApprox(right_base));
    EXPECT_TRUE(right->get_link_frame(0).isApprox(parent * base * right_base));

    robot.set_speed(0.5);
    EXPECT_EQ(robot.get_max_velocity(), std::vector<double>(13, 1.0));
}

TEST(DualArmRobot, CloneKeepsTheNumbersOfItsArms) {
    // An environment renumbers robots and arms; a clone stands in for the robot in its
    // collision world and must keep those numbers.
    DualArm robot(make_redundant_chain(), make_opw_chain(opw_large_arm(), pi));
    // These numbers differ from the 1024 and 1025 that construction gives the arms, so a clone
    // that merely built a new pair would fail.
    robot.id = 1030;
    robot.left->id = 1040;
    robot.right->id = 1041;
    const auto clone = std::static_pointer_cast<DualArm>(robot.clone());
    EXPECT_EQ(clone->id, 1030u);
    EXPECT_EQ(clone->left->id, 1040u);
    EXPECT_EQ(clone->right->id, 1041u);
    EXPECT_NE(clone->left, robot.left);
}

TEST(DualArmRobot, TheSameArmTwiceIsRefused) {
    auto arm = make_opw_chain(opw_large_arm(), pi);
    EXPECT_THROW(DualArm(arm, arm), OrvaltError);
    EXPECT_THROW(DualArm(arm, nullptr), OrvaltError);
}

TEST(DualArmRobot, JsonKeepsItsOwnBase) {
    auto robot = make_test_dual_arm();
    // Under this name the loader builds the pair from its two children instead of looking up a
    // registered pair, so the children must carry models it can find.
    robot->model = "dual_arm";
    robot->tags = {"cell"};
    robot->left->position = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    // Set before the pair's base, because set_base on an arm places it under the parent passed in.
    // Done afterwards with an identity parent, it would drop the pair's base from the arm's link
    // frame.
    robot->right->set_base(Frame::from_translation(0, -0.4, 0), Frame::Identity());
    robot->set_base(Frame::from_translation(2, 0, 1), Frame::Identity());
    json j;
    robot->to_json(j);
    EXPECT_FALSE(j.contains("class"));
    EXPECT_EQ(j["children"].size(), 2u);

    const auto loaded = std::static_pointer_cast<DualArm>(Robot::load_from_json(j, data));
    json again;
    loaded->to_json(again);
    EXPECT_EQ(again, j);
    EXPECT_TRUE(loaded->base().isApprox(robot->base()));
    // Loading has to chain the frames again: a pair at (2, 0, 1) with its right arm at (0, -0.4,
    // 0) puts that arm's first link at (2, -0.4, 1).
    EXPECT_TRUE(loaded->right->get_link_frame(0).isApprox(robot->right->get_link_frame(0)));
    EXPECT_EQ(loaded->left->position, robot->left->position);
}

TEST(DualArmRobot, CatalogueDualArmFromJsonAndClone) {
    auto robot = make_test_dual_arm();
    // The registered function makes a fresh pair, so a position found after loading must have come
    // from the JSON.
    robot->right->position = {0.6, 0.5, 0.4, 0.3, 0.2, 0.1};
    json j;
    robot->to_json(j);
    const auto loaded = std::static_pointer_cast<DualArm>(Robot::load_from_json(j, data));
    EXPECT_EQ(loaded->model, "test_dual_arm");
    EXPECT_EQ(loaded->right->position, robot->right->position);

    const auto clone = std::static_pointer_cast<DualArm>(robot->clone());
    EXPECT_EQ(clone->model, "test_dual_arm");
    EXPECT_EQ(clone->name, "Test Dual Arm");
    EXPECT_NE(clone->left, robot->left);
    // The plain name shows that the clone does not keep the suffix a newly joined pair would add.
    EXPECT_EQ(clone->left->name, "Left");
    EXPECT_EQ(clone->right->id, 1025u);
}

TEST(Robot, TellsASingleArmAsADynamicCastDoes) {
    const std::shared_ptr<Robot> arm = make_test_arm();
    const std::shared_ptr<Robot> custom = std::make_shared<CustomRobot>(3);
    const std::shared_ptr<Robot> catalogue = Robot::from_model("universal_ur10e");
    const std::shared_ptr<Robot> dual = make_test_dual_arm();
    // The list holds built, custom and catalogue arms, a pair, and clones of several of them,
    // since a clone has to answer as_arm for itself and not return the original.
    for (const auto& robot : {arm, custom, catalogue, arm->clone(), catalogue->clone(), dual, dual->clone()}) {
        EXPECT_EQ(robot->as_arm(), dynamic_cast<const RobotArm*>(robot.get())) << robot->model;
    }
    // The loop only shows that the two ways agree. This line and the next fix the answers
    // themselves: null for a pair, an arm for the clone of a catalogue arm.
    EXPECT_EQ(dual->as_arm(), nullptr);
    EXPECT_NE(catalogue->clone()->as_arm(), nullptr);
}
