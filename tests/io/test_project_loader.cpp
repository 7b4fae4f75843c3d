// Project documents: the cell fixture (robots of every kind, obstacles of every shape, meshes by file,
// waypoints, cameras and motions) loads into the same scene as one built by hand; malformed documents
// are refused with messages that name the element; uid references, duplicates and the mesh base
// directory behave as documented.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/projects.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/dual_arm.hpp>

#include "project_testing.hpp"
#include "temporary_home.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;

namespace {

Frame at(double x, double y, double z) { return Frame::from_translation(x, y, z); }

// Expected and loaded values are compared through their JSON, so a field that to_json leaves out
// is not checked. The unqualified call finds the overload for T by argument-dependent lookup.
template <class T>
json as_json(const T& value) {
    json j;
    to_json(j, value);
    return j;
}

// Robots write themselves through the member to_json, so they get their own helper beside as_json.
// The same limit holds: the comparison sees what the robot writes and nothing else.
json robot_json(const Robot& robot) {
    json j;
    robot.to_json(j);
    return j;
}

// Builds a new robot on each call, so a caller may change the result freely. "ur", "gp" and
// "urdf_arm" are matched by name; any other name, a misspelt one included, falls through to the
// dual arm "twin".
std::shared_ptr<Robot> hand_built_robot(const std::string& name) {
    if (name == "ur") {
        auto ur = RobotArm::from_model("universal_ur10e");
        ur->name = "ur";
        return ur;
    }
    if (name == "gp") {
        auto gp = RobotArm::from_model("yaskawa_gp12");
        gp->name = "gp";
        gp->set_base(at(4, 0, 0), Frame::Identity());
        // The same joint values as the waypoint "gp_home" in the scene test, with -0.5 on the
        // fifth joint.
        gp->position = {0.0, 0.0, 0.0, 0.0, -0.5, 0.0};
        return gp;
    }
    if (name == "urdf_arm") {
        auto arm = robots::CustomRobot::load_from_urdf_file(data_directory / "urdf/arm6.urdf", "base_link", "flange");
        arm->name = "urdf_arm";
        arm->model = "custom";
        arm->set_base(at(0, 4, 0), Frame::Identity());
        return arm;
    }
    // Both arms stand at x = -4, at y = 0.6 and y = -0.6, so their bases are 1.2 apart. Each is
    // named and placed before the dual arm is made from the pair.
    auto left = RobotArm::from_model("universal_ur5e");
    left->name = "left";
    left->set_base(at(-4, 0.6, 0), Frame::Identity());
    auto right = RobotArm::from_model("universal_ur5e");
    right->name = "right";
    right->set_base(at(-4, -0.6, 0), Frame::Identity());
    auto twin = std::make_shared<robots::DualArm>(left, right);
    twin->name = "twin";
    return twin;
}

//! The cell's obstacles in the order of the document; meshes are read relative to the data directory.
std::vector<Obstacle> hand_built_obstacles() {
    // Convex::base_path is static and shared by the whole test program. The old value is kept here
    // and put back before the return; otherwise the data directory would stay set for whatever
    // runs next.
    const auto saved = Convex::base_path;
    Convex::base_path = data_directory;
    // One mesh file can give several convex parts, so the result is a vector. The mark is set by
    // hand on each part's file_reference, which must exist because it is dereferenced unchecked.
    const auto project_meshes = [](const std::string& file, std::optional<float> scale) {
        auto parts = Convex::load_from_file(data_directory / file, scale);
        for (auto& part : parts) {
            part.file_reference->is_project_file = true;
        }
        return parts;
    };
    // The order is part of the expectation: the scene test compares by index, and the edits below
    // reach "ball", "wedge", "parts" and "floor_scan" as 3, 5, 6 and 7. Inserting an entry means
    // renumbering them. "cube" takes the first part of its file as a single convex, while "parts"
    // takes the whole vector.
    std::vector<Obstacle> obstacles {
        Obstacle("table", Box {1.0f, 0.6f, 0.05f}, at(8, 0, 0.4), "a0a0a0"),
        Obstacle("post", Capsule {0.05f, 0.8f}, at(8, 2, 0.4)),
        Obstacle("pipe", Cylinder {0.1f, 1.0f}, at(8, -2, 0.5), "000000", 0.02f),
        Obstacle("ball", Sphere {0.2f}, at(10, 0, 1)),
        Obstacle("cube", project_meshes("meshes/cube_ascii.stl", 0.5f).front(), at(10, 2, 0)),
        Obstacle("wedge", Convex(), at(10, -2, 0)),
        Obstacle("parts", project_meshes("meshes/two_parts.obj", std::nullopt), at(12, 0, 0)),
        Obstacle("floor_scan", DepthMap {{{1.0, 1.1}, {1.2, 1.3}}, 0.5f, 0.5f}, at(12, 2, 2)),
        Obstacle("ghost_child", Sphere {0.05f}, at(12, -2, 0.5)),
    };
    obstacles[3].tags = {"fragile"};
    // The wedge was listed with an empty Convex and is filled here. std::get throws if entry 5
    // holds another shape, which catches a shifted index.
    auto& wedge = std::get<Convex>(obstacles[5].collision);
    wedge.vertices = {{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}, {0.0, 0.2, 0.0}, {0.0, 0.0, 0.2}};
    // The four faces of a tetrahedron whose edges from vertex 0 are 0.2 long. Each triple leaves
    // out one vertex: {0, 1, 2} omits 3, and {1, 2, 3} omits 0.
    wedge.triangles = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    // Only the visual is replaced; the collision parts keep the references marked by
    // project_meshes.
    obstacles[6].visual = FileReference {"meshes/two_parts.obj", 1.0f, false};
    std::get<DepthMap>(obstacles[7].collision).max_depth = 2.0f;
    Convex::base_path = saved;
    return obstacles;
}

// Sets the joint position and the name alone; anything else in the waypoint stays as its
// constructor left it.
Waypoint named(const std::string& name, const std::vector<double>& position) {
    Waypoint waypoint(position);
    waypoint.name = name;
    return waypoint;
}

}  // namespace

// Compares robots, obstacles, waypoints, cameras and motions in turn with hand-built counterparts.
// The motions come last because their expected values reuse the waypoint map and the robots of the
// loaded scene.
TEST(ProjectLoader, TheCellLoadsAsTheSceneBuiltByHand) {
    TemporaryHome home("orvalt-project-loader-test");
    const auto planner = Planner::load_from_json(cell_project(), data_directory);
    const auto& scene = *planner->environment;

    EXPECT_EQ(planner->name, "cell");
    EXPECT_DOUBLE_EQ(planner->delta_time, 0.004);
    // An exact comparison with a float literal: 0.01f is not equal to the double 0.01, so the
    // margin has to come back at float precision.
    EXPECT_EQ(scene.safety_margin(), 0.01f);

    ASSERT_EQ(scene.robots.size(), 4u);
    for (const std::string name : {"ur", "gp", "urdf_arm", "twin"}) {
        EXPECT_EQ(robot_json(*scene.get_robot(name)), robot_json(*hand_built_robot(name))) << name;
    }

    const auto obstacles = hand_built_obstacles();
    // Must be an ASSERT, since the loop below indexes the scene's list with the expected list's
    // positions. The nine entries include "ghost_child" but not "ghost", so an extra obstacle
    // would already fail here.
    ASSERT_EQ(scene.obstacles.size(), obstacles.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        EXPECT_EQ(as_json(*scene.obstacles[i]), as_json(obstacles[i])) << obstacles[i].name;
    }
    // "ghost" itself stays out of the scene although its child "ghost_child" was found in the list
    // above: leaving out an obstacle does not leave out its children.
    EXPECT_THROW(scene.get_obstacle("ghost"), OrvaltError);

    // The sixteen values run column by column, so the translation (0.6, 0.3, 0.5) sits at indices
    // 12 to 14. The rotation is a half turn about x: the y and z axes are both reversed, and the
    // tool's z axis points down.
    CartesianWaypoint place(Frame::from_matrix({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0.6, 0.3, 0.5, 1}));
    place.name = "place";
    // The loaded point is expected to have an origin equal to its position, so the hand-built one
    // is given the same.
    place.origin = place.position;
    const std::map<std::string, PointOrRegion> waypoints {
        {"home", named("home", {0.0, -1.5, 1.5, 0.0, 0.0, 0.0})},
        {"pick", named("pick", {1.0, -1.5, 1.5, 0.0, 0.0, 0.0})},
        {"via", named("via", {0.5, -1.3, 1.3, 0.0, 0.0, 0.0})},
        {"place", place},
        {"gp_home", named("gp_home", {0.0, 0.0, 0.0, 0.0, -0.5, 0.0})},
        {"gp_up", named("gp_up", {0.5, 0.0, 0.0, 0.0, -0.5, 0.0})},
        {"above_table", named("above_table", {0.0, -1.2, 1.2, 0.0, 0.0, 0.0})},
    };
    // Equal sizes, together with finding each expected name below, show that the scene holds no
    // further waypoint.
    ASSERT_EQ(scene.waypoints.size(), waypoints.size());
    for (const auto& [name, point] : waypoints) {
        EXPECT_EQ(as_json(scene.get_waypoint(name)), as_json(point)) << name;
    }

    ASSERT_EQ(scene.cameras.size(), 1u);
    // The first two intrinsics differ slightly, 600 and 601, so exchanging them on loading would
    // show in the comparison.
    EXPECT_EQ(as_json(*scene.get_camera("overview")),
              as_json(Camera("d435", "overview", at(0, 0, 3), Intrinsics(600, 601, 320, 240, 640, 480))));

    // Taken from the loaded scene rather than built by hand, because the checks at the end compare
    // these pointers with the ones stored in the motions.
    const auto ur = scene.get_robot("ur");
    const auto gp = scene.get_robot("gp");
    Motion pick("pick", ur, waypoints.at("home"), waypoints.at("pick"));
    Motion pick_via("pick_via", ur, waypoints.at("home"), waypoints.at("pick"));
    pick_via.waypoints = {named("via", {0.5, -1.3, 1.3, 0.0, 0.0, 0.0})};
    pick_via.path_length_loss_weight = 0.2;
    pick_via.linear_approach = LinearSection {at(0, 0, -0.05), 0.5};
    // The tool offset goes on a clone. Setting it on gp would change the scene's own robot and
    // break the last check of this test, which expects its flange_to_tcp to be the identity. The
    // static cast relies on "gp" being a RobotArm.
    auto custom_gp = std::static_pointer_cast<RobotArm>(gp->clone());
    custom_gp->set_flange_to_tcp(at(0, 0, 0.1));
    Motion gp_lift("gp_lift", custom_gp, waypoints.at("gp_home"), waypoints.at("gp_up"));

    ASSERT_EQ(planner->motions.size(), 3u);
    // The braced list copies the three motions, so later changes to pick, pick_via or gp_lift
    // would not reach the loop. The JSON comparison covers their content; which robot object they
    // hold is checked separately below.
    for (const Motion& expected : {pick, pick_via, gp_lift}) {
        const auto loaded = std::get<Motion>(planner->get_motion(expected.name));
        EXPECT_EQ(as_json(loaded), as_json(expected)) << expected.name;
    }
    // Without "custom_robot" a motion moves the scene's robot itself; with it, a private copy.
    const auto stored_pick = std::get<Motion>(planner->motions.at("pick"));
    // Comparing shared pointers compares addresses, so an equal copy of the robot would fail. Both
    // robot and caller_robot must be the scene's object.
    EXPECT_EQ(stored_pick.robot, ur);
    EXPECT_EQ(stored_pick.caller_robot, ur);
    const auto stored_lift = std::get<Motion>(planner->motions.at("gp_lift"));
    EXPECT_NE(stored_lift.robot, gp);
    EXPECT_NE(stored_lift.caller_robot, gp);
    // The private copy carries the offset of 0.1 along z; the scene's robot must not have picked
    // it up.
    EXPECT_TRUE(std::static_pointer_cast<RobotArm>(gp)->flange_to_tcp.isApprox(Frame::Identity()));
}

// Each case damages a fresh copy of the valid cell in one respect and expects the load to fail
// with the given text, so a failure points to that one change.
TEST(ProjectLoader, MalformedProjectsAreRefusedNamingWhatIsWrong) {
    TemporaryHome home("orvalt-project-loader-test");
    // The change receives the whole document and may even replace it, as the "not an object" case
    // does with an array. With whole_message false, only the start of the message is compared,
    // which leaves the wording after it open.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string message;
        bool whole_message;
    };
    const std::vector<Case> cases {
        {"no environment", [](json& p) { p.erase("environment"); }, "There is no environment defined in the project.",
         true},
        {"not an object", [](json& p) { p = json::array(); }, "There is no environment defined in the project.", true},
        {"no robots", [](json& p) { p["environment"].erase("robots"); }, "There is no robot inside the environment.",
         true},
        {"empty robots", [](json& p) { p["environment"]["robots"] = json::array(); },
         "There is no robot inside the environment.", true},
        {"two robots of one name", [](json& p) { p["environment"]["robots"][1]["name"] = "ur"; },
         "The robots at robots[0] and robots[1] are both named 'ur'; robot names in a project must be unique.", true},
        {"child without class", [](json& p) { p["environment"]["obstacles"][8]["children"][0].erase("class"); },
         "Unknown element class ''.", true},
        {"unknown class", [](json& p) { p["environment"]["cameras"][0]["class"] = "lamp"; },
         "Unknown element class 'lamp'.", true},
        {"for_collision not a boolean", [](json& p) { p["environment"]["obstacles"][1]["for_collision"] = "no"; },
         "Error while loading obstacle 'post' from the project: 'for_collision' must be a boolean, not a string.",
         true},
        {"obstacle with a wrong size", [](json& p) { p["environment"]["obstacles"][3]["visual"]["radius"] = "big"; },
         "Error while loading obstacle 'ball' from the project:", false},
        {"unnamed point", [](json& p) { p["environment"]["waypoints"][2].erase("name"); },
         "Error while loading point at waypoints[2] from the project: 'name' is missing.", true},
        {"nested point without a name", [](json& p) { p["environment"]["obstacles"][0]["children"][0].erase("name"); },
         "Error while loading point at obstacles[0].children[0] from the project:", false},
        {"children not a list", [](json& p) { p["environment"]["obstacles"][0]["children"] = 1; },
         "The \"children\" of the obstacle 'table' must be a list, not number.", true},
        {"obstacles not a list", [](json& p) { p["environment"]["obstacles"] = json::object(); },
         "The \"obstacles\" of the environment must be a list, not object.", true},
        {"missing waypoint uid", [](json& p) { p["environment"]["motions"][0]["goal"] = "w_nowhere"; },
         "For motion 'pick', could not find a waypoint with uid 'w_nowhere'.", true},
        {"missing uid of an unnamed motion",
         [](json& p) {
             // Without a name the motion is reported as '?'.
             p["environment"]["motions"][1].erase("name");
             // "w_via" exists and "w_lost" does not, so the message has to name the uid that
             // failed and not simply the first in the list. Two plain strings in braces make a
             // JSON array here, not an object.
             p["environment"]["motions"][1]["waypoints"] = {"w_via", "w_lost"};
         },
         "For motion '?', could not find a waypoint with uid 'w_lost'.", true},
        {"nested waypoints are not searched", [](json& p) { p["environment"]["motions"][0]["start"] = "w_table"; },
         "For motion 'pick', could not find a waypoint with uid 'w_table'.", true},
        {"missing robot uid", [](json& p) { p["environment"]["motions"][2]["robot"] = "r_none"; },
         "For motion 'gp_lift', could not find a robot with uid 'r_none'.", true},
        {"motion without start", [](json& p) { p["environment"]["motions"][0].erase("start"); },
         "Error while loading motion 'pick' from the project: 'start' is missing.", true},
        {"motion with a wrong weight",
         [](json& p) { p["environment"]["motions"][0]["path_length_loss_weight"] = "heavy"; },
         "Error while loading motion 'pick' from the project:", false},
        {"margin not a number", [](json& p) { p["environment"]["security_margin"] = "wide"; },
         "Error while loading the environment's \"security_margin\" from the project:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case; otherwise the damage of earlier cases would pile up and an
        // earlier error could hide the expected one.
        json project = cell_project();
        c.change(project);
        const auto load = [&] { Planner::load_from_json(project, data_directory); };
        expect_project_error(load, c.message, c.whole_message ? MessageMatch::Whole : MessageMatch::Start);
    }

    // A custom robot without a "robot" needs the only robot of the scene.
    json project = cell_project();
    // The cell has four robots, so there is no single one to fall back on once motion 2,
    // "gp_lift", loses its reference.
    project["environment"]["motions"][2].erase("robot");
    expect_project_error([&] { Planner::load_from_json(project, data_directory); },
                         "Error while loading motion 'gp_lift' from the project: ", MessageMatch::Start);
}

// Checks that an error inside a robot entry is prefixed with the robot's name and uid, and that
// loading from memory and from a file give the same text.
TEST(ProjectLoader, BadRobotEntriesNameTheEntryAndTheField) {
    TemporaryHome home("orvalt-project-loader-test");
    // robots[1] is the GP12 'gp' of uid 'r_gp', robots[2] the URDF arm, robots[3] the dual arm.
    const std::string gp = "Error while loading robot 'gp' (uid 'r_gp') from the project: ";
    // Here the change receives the "robots" array alone, not the document, so r[1] is the second
    // robot. A prefix match serves the unknown model, whose message goes on to list the valid
    // ones.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string message;
        MessageMatch match;
    };
    const std::vector<Case> cases {
        {"joint position too short",
         [](json& r) {
             // Two values for six joints. They are printed in short form, so 0.0 appears as 0 and
             // the message shows [0, 0.1].
             r[1]["joint_position"] = {0.0, 0.1};
         },
         gp + "The robot's \"joint_position\" [0, 0.1] has 2 values, but the robot has 6 degrees of freedom.",
         MessageMatch::Whole},
        {"joint position too long", [](json& r) { r[1]["joint_position"] = std::vector<double>(7, 0.0); },
         gp + "The robot's \"joint_position\" [0, 0, 0, 0, 0, 0, 0] has 7 values, but the robot has 6 degrees of "
              "freedom.",
         MessageMatch::Whole},
        {"joint position a string", [](json& r) { r[1]["joint_position"] = "up"; },
         gp + "'joint_position' must be an array, not a string.", MessageMatch::Whole},
        {"joint position of strings", [](json& r) { r[1]["joint_position"] = std::vector<std::string>(6, "0"); },
         gp + "'joint_position' must be a number, not a string.", MessageMatch::Whole},
        {"limit too short", [](json& r) { r[1]["max_velocity"] = {1.0}; },
         gp + "The robot's \"max_velocity\" [1] has 1 values, but the robot has 6 degrees of freedom.",
         MessageMatch::Whole},
        {"numeric model", [](json& r) { r[1]["model"] = 12; }, gp + "'model' must be a string, not a number.",
         MessageMatch::Whole},
        {"unknown model", [](json& r) { r[1]["model"] = "yaskawa_gp13"; },
         gp + "Unknown robot model 'yaskawa_gp13'. Valid models: ", MessageMatch::Start},
        {"missing model", [](json& r) { r[1].erase("model"); }, gp + "No model name given for robot.",
         MessageMatch::Whole},
        {"custom robot without its file", [](json& r) { r[2].erase("file_path"); },
         "Error while loading robot 'urdf_arm' (uid 'r_urdf') from the project: 'file_path' is missing.",
         MessageMatch::Whole},
        {"unnamed robot with a wrong base",
         [](json& r) {
             // With the name gone the entry is located by its index, robots[1], while the uid is
             // still reported. The numeric base then supplies the error itself.
             r[1].erase("name");
             r[1]["base"] = 3;
         },
         "Error while loading robot at robots[1] (uid 'r_gp') from the project: 'base' must be an array, not a "
         "number.",
         MessageMatch::Whole},
        {"arm of a dual arm with a short joint position",
         [](json& r) { r[3]["children"][0]["joint_position"] = {1.0}; },
         "Error while loading robot 'twin' (uid 'r_twin') from the project: The robot's \"joint_position\" [1] has 1 "
         "values, but the robot has 6 degrees of freedom.",
         MessageMatch::Whole},
    };
    // Lies in the temporary home and is written again for each case, so a load reads the text of
    // the current case.
    const auto file = home.path / "bad_robot.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json project = cell_project();
        c.change(project["environment"]["robots"]);
        expect_project_error([&] { Planner::load_from_json(project, data_directory); }, c.message, c.match);
        // A project file reports the same.
        write_file(file, project.dump());
        // The document has now passed through dump and the parser; the expected text and match are
        // those of the load from memory.
        expect_project_error([&] { Planner::load_from_json_file(file, data_directory); }, c.message, c.match);
    }
}

// Adds a second waypoint, camera and motion under names already taken. Waypoints and cameras keep
// the first entry, motions the last. Each duplicate differs in one value, which tells afterwards
// which of the two was kept.
TEST(ProjectLoader, FirstElementOfANameStaysAndLaterMotionsReplace) {
    TemporaryHome home("orvalt-project-loader-test");
    json project = cell_project();
    auto& environment = project["environment"];
    // A copy, not a reference: the edits leave the original entry alone, and the later push_back
    // into the same array cannot invalidate it.
    auto other_home = environment["waypoints"][0];
    other_home["uid"] = "w_other_home";
    // The first joint is 0.3 where the original has 0.0; the checks below tell the two apart by
    // this value.
    other_home["position"] = {0.3, -1.5, 1.5, 0.0, 0.0, 0.0};
    environment["waypoints"].push_back(other_home);
    auto other_camera = environment["cameras"][0];
    other_camera["model"] = "zivid";
    environment["cameras"].push_back(other_camera);
    auto other_pick = environment["motions"][0];
    other_pick["goal"] = "w_via";
    environment["motions"].push_back(other_pick);
    // A uid of the later waypoint still finds it, though its name keys the earlier one.
    environment["motions"][1]["start"] = "w_other_home";
    // Of two waypoints with one uid, motions take the first.
    auto second_pick = environment["waypoints"][1];
    // Guards the fixture's order: the case depends on entry 1 having the uid "w_pick", which the
    // copy keeps while its name and position change.
    ASSERT_EQ(second_pick["uid"], "w_pick");
    second_pick["name"] = "second_pick";
    second_pick["position"] = {0.7, -1.5, 1.5, 0.0, 0.0, 0.0};
    environment["waypoints"].push_back(second_pick);

    const auto planner = Planner::load_from_json(project, data_directory);
    EXPECT_EQ(std::get<Waypoint>(planner->environment->get_waypoint("home")).position[0], 0.0);
    EXPECT_EQ(planner->environment->get_camera("overview")->model, "d435");
    // The replaced "pick" now ends at "via", the goal of the motion appended last.
    EXPECT_EQ(std::get<Waypoint>(std::get<Motion>(planner->motions.at("pick")).goal).name, "via");
    // 0.3 belongs to the waypoint with uid "w_other_home". Its name "home" leads to the earlier
    // entry with 0.0, so motions must resolve uids from the document's list and not through the
    // scene's names.
    EXPECT_EQ(std::get<Waypoint>(std::get<Motion>(planner->motions.at("pick_via")).start).position[0], 0.3);
    // 1.0 is the first entry with uid "w_pick"; 0.7 would mean that the second had been taken.
    EXPECT_EQ(std::get<Waypoint>(std::get<Motion>(planner->motions.at("pick_via")).goal).position[0], 1.0);
}

TEST(ProjectLoader, UidLookupsFindOnlyTopLevelEntriesOfTheList) {
    // The first entry has no uid and must be passed over without an error. The next two share "x"
    // and differ in n, so n = 1 shows that the search stops at the first match.
    const json list = {{{"name", "a"}}, {{"uid", "x"}, {"n", 1}}, {{"uid", "x"}, {"n", 2}}};
    EXPECT_EQ(get_by_uid("x", list).at("n"), 1);
    // A null value, an empty array and a list without the uid all end in the same error: a missing
    // list counts as nothing found.
    for (const json& elements : {json(), json::array(), list}) {
        try {
            get_by_uid("y", elements);
            ADD_FAILURE() << "found y";
        } catch (const OrvaltMissingUUIDError& e) {
            // Both the uid field and what() hold the bare uid, which leaves the caller to add the
            // context, such as the name of the motion.
            EXPECT_EQ(e.uid, "y");
            EXPECT_STREQ(e.what(), "y");
        }
    }
    // An element that is not an object, here the number 1, raises the JSON library's type error
    // and is not reported as a missing uid.
    EXPECT_THROW(get_by_uid("x", json::array({1})), json::type_error);
}

TEST(ProjectLoader, TheMeshDirectoryIsTheCallersAgainAfterLoading) {
    TemporaryHome home("orvalt-project-loader-test");
    const auto saved = Convex::base_path;
    // A value that differs from the data directory passed to the load, so finding it unchanged
    // afterwards shows that the load left or restored the caller's setting.
    Convex::base_path = "/callers/meshes";
    Planner::load_from_json(cell_project(), data_directory);
    EXPECT_EQ(Convex::base_path, "/callers/meshes");

    json broken = cell_project();
    // An unresolved goal makes the load end in an exception, so the path must also be right when
    // the function is left by a throw.
    broken["environment"]["motions"][0]["goal"] = "w_nowhere";
    EXPECT_THROW(Planner::load_from_json(broken, data_directory), OrvaltLoadProjectError);
    EXPECT_EQ(Convex::base_path, "/callers/meshes");
    // Puts back the value from before the test, since the static outlives it.
    Convex::base_path = saved;
}

TEST(ProjectLoader, ElementsAddOneByOneWithTheirChildren) {
    // Starts from an environment with one robot and no project document, so the elements below
    // enter through add_element_to_environment alone.
    auto environment = std::make_shared<Environment>(hand_built_robot("ur"));
    // Three levels: the shelf, a camera on it, and a sphere below the camera. The shelf has
    // for_collision false and must stay out, yet its descendants must be added. The lens leaves
    // for_collision unset and still becomes an obstacle.
    const json tree = {{"class", "obstacle"},
                       {"name", "shelf"},
                       {"type", "box"},
                       {"for_collision", false},
                       {"x", 1.0},
                       {"y", 1.0},
                       {"z", 1.0},
                       {"origin", Frame::Identity()},
                       {"children",
                        {{{"class", "camera"},
                          {"name", "shelf_camera"},
                          {"origin", Frame::Identity()},
                          {"focal_length_x", 1.0},
                          {"focal_length_y", 1.0},
                          {"optical_center_x", 1.0},
                          {"optical_center_y", 1.0},
                          {"width", 2},
                          {"height", 2},
                          {"children",
                           {{{"class", "obstacle"},
                             {"name", "lens"},
                             {"type", "sphere"},
                             {"radius", 0.01},
                             {"origin", Frame::Identity()}}}}}}}};
    add_element_to_environment(environment, tree);
    EXPECT_THROW(environment->get_obstacle("shelf"), OrvaltError);
    EXPECT_EQ(environment->get_obstacle("lens")->name, "lens");
    EXPECT_EQ(environment->get_camera("shelf_camera")->intrinsics.width, 2);

    // Nesting deeper than any call stack is walked without recursion.
    json deep = {{"class", "point"},  {"name", "bottom"},  {"type", "waypoint"},   {"space", "joint"},
                 {"position", {0.0}}, {"velocity", {0.0}}, {"acceleration", {0.0}}};
    // Wraps the point in 100000 obstacles from the inside out. Moving deep into the parent and
    // back avoids copying the growing tree at each step, which would make the cost quadratic.
    for (int i = 0; i < 100000; ++i) {
        json parent = {{"class", "obstacle"}, {"for_collision", false}, {"children", json::array()}};
        parent["children"].push_back(std::move(deep));
        deep = std::move(parent);
    }
    add_element_to_environment(environment, deep);
    // The innermost point must arrive in the scene, which shows that the walk reached the bottom
    // and did not stop at some depth.
    EXPECT_EQ(environment->waypoints.count("bottom"), 1u);
}

// The settings are environment variables of the whole process, so they are set before the loads
// and removed at the end; left in place, they would also affect later tests.
TEST(ProjectLoader, ARefusedTelemetrySettingIsNamedAsSuch) {
    TemporaryHome home("orvalt-project-loader-test");
    ::setenv("ORVALT_TELEMETRY", "1", 1);
    ::setenv("ORVALT_TELEMETRY_DAEMON", "/bin/true", 1);
    ::setenv("ORVALT_TELEMETRY_ACCOUNT", "key-7f3a", 1);
    ::setenv("ORVALT_API_KEY", "key-7f3a", 1);
    const json robot = {{"uid", "r"}, {"name", "arm"}, {"model", "universal_ur10e"}};
    // The same refusal is expected with and without a delta_time in the environment, so the error
    // must not depend on that field.
    for (const json& environment : {json {{"robots", {robot}}}, json {{"robots", {robot}}, {"delta_time", 0.004}}}) {
        SCOPED_TRACE(environment.dump());
        try {
            Planner::load_from_json({{"environment", environment}}, data_directory);
            ADD_FAILURE() << "loaded";
        } catch (const OrvaltLoadProjectError& e) {
            EXPECT_TRUE(e.message.starts_with("The telemetry setting ORVALT_TELEMETRY_ACCOUNT is refused: "))
                << e.message;
            // The message names the variable but must not repeat its value, which is also the
            // value of the API key set above.
            EXPECT_EQ(e.message.find("key-7f3a"), std::string::npos) << e.message;
        }
    }
    for (const char* name :
         {"ORVALT_TELEMETRY", "ORVALT_TELEMETRY_DAEMON", "ORVALT_TELEMETRY_ACCOUNT", "ORVALT_API_KEY"}) {
        ::unsetenv(name);
    }
}
