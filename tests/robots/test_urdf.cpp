/*
 * Loads robots from URDF descriptions and compares the resulting kinematics, limits, collision
 * obstacles and error texts with written-out values. Fixtures under ORVALT_TEST_DATA serve the
 * larger cases; the tests on UrdfFiles instead assemble XML from small string helpers, write it to
 * a temporary directory and load it from there. Refused descriptions are expected as an
 * OrvaltError, usually with its exact type and message, so rewording a message in the loader fails
 * here. Since the helper for whole robots reuses one file name, a description has to be loaded
 * before the next one is written. The last test calls the number parser directly.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <variant>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/custom_robot.hpp>

using namespace orvalt;
using robots::CustomRobot;
using JointType = CustomRobot::JointType;
namespace fs = std::filesystem;

namespace {

const fs::path urdf_data = fs::path(ORVALT_TEST_DATA) / "urdf";

// Small one-off descriptions, written next to the fixture meshes' directory layout.
class UrdfFiles : public ::testing::Test {
protected:
    // The process id keeps test processes running at the same time out of each other's directory.
    // Tests within one process share the name, which works because they run one after another and
    // TearDown empties the directory between them.
    fs::path directory = fs::temp_directory_path() / ("orvalt_urdf_" + std::to_string(::getpid()));

    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    // Replaces a file of the same name, because an ofstream truncates on opening. The stream is a
    // temporary, so it is flushed and closed at the end of its statement and the returned path can
    // be read at once.
    fs::path write(const std::string& name, const std::string& text) {
        const auto path = directory / name;
        std::ofstream(path) << text;
        return path;
    }

    // Wraps the body in a robot element and writes it to the same "robot.urdf" on each call. A
    // path from an earlier call therefore shows the newest description, not the one it was made
    // for.
    fs::path robot(const std::string& body) { return write("robot.urdf", "<robot name=\"r\">" + body + "</robot>"); }
};

// Builds one joint element; extra goes in after the parent and child, which is where the tests put
// origin, axis and limit elements. Values are pasted in without XML escaping, so an apostrophe is
// fine inside the double-quoted attributes but a double quote, '<' or '&' would break the
// document.
std::string joint(const std::string& name, const std::string& type, const std::string& parent, const std::string& child,
                  const std::string& extra = "") {
    return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent + "\"/><child link=\"" +
           child + "\"/>" + extra + "</joint>";
}

// Link elements without any content: they give the chain its names but carry no collision
// geometry.
std::string links(std::initializer_list<std::string> names) {
    std::string text;
    for (const auto& n : names) {
        text += "<link name=\"" + n + "\"/>";
    }
    return text;
}

// Runs fn and demands an OrvaltError with exactly this type and message. An exception of another
// kind is not caught here; it leaves the helper and fails the calling test. The ADD_FAILURE after
// fn covers the case that nothing is thrown, which would otherwise pass unnoticed.
template <class Fn>
void expect_error(Fn fn, const std::string& type, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.type, type);
        EXPECT_EQ(e.message, message);
    }
}

}  // namespace

TEST(Urdf, SixAxisArmWithBranches) {
    const auto robot = CustomRobot::load_from_urdf_file(urdf_data / "arm6.urdf", "base_link", "flange");
    EXPECT_EQ(robot->name, "test_arm");
    EXPECT_EQ(robot->model, "custom");
    // An ASSERT rather than an EXPECT, as the next line dereferences the details.
    ASSERT_TRUE(robot->urdf_details);
    EXPECT_EQ(robot->urdf_details->end_link, "flange");

    // Every movable joint of the file is a degree of freedom, in document order.
    EXPECT_EQ(robot->degrees_of_freedom, 8u);
    // The chain has seven joints, the six revolute ones and the fixed flange joint, while the
    // eight degrees of freedom also count the finger and camera joints beside it. The two numbers
    // are independent and neither may be used to size arrays of the other.
    EXPECT_EQ(robot->number_joints, 7u);
    EXPECT_EQ(robot->config_joint_names,
              (std::vector<std::string> {"joint_1", "joint_2", "joint_3", "joint_4", "joint_5", "joint_6",
                                         "finger_joint", "camera_joint"}));
    // The two maps are inverse to each other along the chain, and -1 marks an entry without a
    // counterpart. Degrees of freedom 6 and 7 drive no joint of the chain, and joint 6, the fixed
    // one, has no degree of freedom.
    EXPECT_EQ(robot->map_dofs_to_joints, (std::vector<std::int32_t> {0, 1, 2, 3, 4, 5, -1, -1}));
    EXPECT_EQ(robot->map_joints_to_dofs, (std::vector<std::int32_t> {0, 1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(robot->joint_types.back(), JointType::Fixed);
    EXPECT_EQ(robot->joint_names.back(), "flange_joint");

    struct Limits {
        std::size_t dof;
        double min, max, velocity, acceleration, jerk;
    };
    // A limit that is not given comes from the one before it times 8. For the first row, velocity
    // 2.0 gives acceleration 16.0 and that gives jerk 128.0; in the second, the given acceleration
    // 10.0 gives jerk 80.0. The last row starts from the default velocity 3.1415, hence 25.132 and
    // 201.056.
    const Limits limits[] = {
        {0, -2.9, 2.9, 2.0, 16.0, 128.0},             // acceleration and jerk by default
        {1, -1.9, 1.9, 2.0, 10.0, 80.0},              // jerk from the given acceleration
        {2, -2.5, 2.5, 2.5, 12.0, 100.0},             // all given
        {6, 0.0, 0.04, 0.1, 0.8, 6.4},                // prismatic
        {7, -6.283, 6.283, 3.1415, 25.132, 201.056},  // continuous: its limit element is not read
    };
    for (const auto& l : limits) {
        SCOPED_TRACE(l.dof);
        EXPECT_DOUBLE_EQ(robot->min_position[l.dof], l.min);
        EXPECT_DOUBLE_EQ(robot->max_position[l.dof], l.max);
        EXPECT_DOUBLE_EQ(robot->max_velocity[l.dof], l.velocity);
        EXPECT_DOUBLE_EQ(robot->max_acceleration[l.dof], l.acceleration);
        EXPECT_DOUBLE_EQ(robot->max_jerk[l.dof], l.jerk);
    }

    // Entry 3 is the origin of the fourth joint. The order of the product matters: the origin's
    // xyz is applied first and its pitch of a quarter turn acts in the shifted frame. Swapping the
    // factors would rotate the offset as well.
    EXPECT_TRUE(
        robot->link_translations[3].isApprox(Frame::from_translation(0.35, 0, 0.05) * Frame::Ry(1.5707963267948966)));
    EXPECT_TRUE(robot->link_translations[6].isApprox(Frame::from_translation(0, 0, 0.02)));

    // Mesh links become convex obstacles of the robot, the others the placeholder sphere.
    EXPECT_TRUE(std::holds_alternative<Sphere>(robot->link_obstacles[1].collision));
    EXPECT_FLOAT_EQ(std::get<Sphere>(robot->link_obstacles[1].collision).radius, 0.01f);
    // link_obstacles holds the base at index 0, so the link moved by joint i is at i + 1 and the
    // flange, behind joint 6, is at 7. These are ASSERTs because std::get throws when the variant
    // holds another shape.
    ASSERT_TRUE(std::holds_alternative<ConvexVector>(robot->link_obstacles[2].collision));
    ASSERT_TRUE(std::holds_alternative<ConvexVector>(robot->link_obstacles[7].collision));
    EXPECT_EQ(std::get<ConvexVector>(robot->link_obstacles[7].collision).front().vertices.size(), 8u);
    // The back pointer is a raw pointer to the owning robot, so it has to name the very object
    // that was returned, not a temporary used while loading.
    for (std::size_t i = 1; i < robot->link_obstacles.size(); ++i) {
        EXPECT_EQ(robot->link_obstacles[i].robot, robot.get()) << i;
    }

    // The two degrees of freedom off the chain move nothing, and inverse kinematics still works.
    std::vector<double> q {0.3, 0.4, -0.5, 0.6, 0.7, -0.8, 0.02, 1.0};
    const Frame tcp = robot->calculate_tcp(q);
    q[6] = 0.0;
    q[7] = -2.0;
    EXPECT_TRUE(robot->calculate_tcp(q).isApprox(tcp));
    // Restarts std::rand from a fixed seed, so that values drawn from it are the same on each run.
    // The solution may be another arm posture than q, which is why the flange positions are
    // compared below and not the joint values.
    std::srand(1);
    const auto solution = robot->inverse_kinematics(tcp, std::nullopt);
    ASSERT_TRUE(solution);
    EXPECT_LT((robot->calculate_tcp(*solution).translation() - tcp.translation()).norm(), 1e-3);
}

// The fixtures are standard URDF, so other URDF readers load them too: a revolute or prismatic
// joint carries a limit element with its effort and velocity.
TEST(Urdf, FixturesAreStandardUrdf) {
    // Group 2 is the body of the joint element. It is matched lazily so that it ends at the first
    // closing tag and does not swallow the following joints, and with [\s\S] because '.' does not
    // match a line break in this regex grammar.
    const std::regex moving("<joint[^>]*type=\"(revolute|prismatic)\"[^>]*>([\\s\\S]*?)</joint>");
    // The two lookaheads both start right after the tag name, so effort and velocity are found in
    // either order and with other attributes between them.
    const std::regex limit("<limit(?=[^>]*\\beffort=\"[^\"]+\")(?=[^>]*\\bvelocity=\"[^\"]+\")[^>]*>");
    for (const auto* name : {"arm6.urdf", "linear_axis.urdf"}) {
        std::ifstream stream(urdf_data / name);
        const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        int joints = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), moving), end; it != end; ++it, ++joints) {
            EXPECT_TRUE(std::regex_search((*it)[2].str(), limit)) << name << ": " << it->str();
        }
        // A fixture that cannot be opened yields an empty text and no matches, and the loop above
        // would then check nothing. This count turns that into a failure.
        EXPECT_GT(joints, 0) << name;
    }
}

// Leaves out limits, origin and axis to pin what stands in for them. The flange's name has a space
// and an apostrophe, so looking up a link must not depend on the name being free of quotes.
TEST_F(UrdfFiles, DefaultsOfAMinimalChain) {
    const auto path =
        robot(links({"base_link", "it's a flange"}) + joint("j", "revolute", "base_link", "it's a flange"));
    const auto r = CustomRobot::load_from_urdf_file(path, "base_link", "it's a flange");
    EXPECT_EQ(r->degrees_of_freedom, 1u);
    EXPECT_EQ(r->min_position, (std::vector<double> {-6.283}));
    EXPECT_EQ(r->max_position, (std::vector<double> {6.283}));
    EXPECT_DOUBLE_EQ(r->max_velocity[0], 3.1415);
    EXPECT_DOUBLE_EQ(r->max_acceleration[0], 25.132);
    EXPECT_DOUBLE_EQ(r->max_jerk[0], 201.056);
    EXPECT_TRUE(r->link_translations[0].isApprox(Frame::Identity()));
    // URDF's default axis.
    EXPECT_EQ(r->joint_axes[0], (std::array<double, 3> {1, 0, 0}));

    // Without limits a prismatic joint ranges from -1 to 1. The jerk of 64 is a default velocity
    // of 1 multiplied by 8 twice.
    const auto prismatic =
        robot(links({"base_link", "flange"}) +
              joint("p", "prismatic", "base_link", "flange", "<origin xyz=\"1 0 0\" rpy=\"0 0 1.5707963267948966\"/>"));
    const auto p = CustomRobot::load_from_urdf_file(prismatic, "base_link", "flange");
    EXPECT_EQ(p->min_position, (std::vector<double> {-1.0}));
    EXPECT_DOUBLE_EQ(p->max_jerk[0], 64.0);
    EXPECT_TRUE(p->link_translations[0].isApprox(Frame::from_translation(1, 0, 0) * Frame::Rz(1.5707963267948966)));
}

// Axes are unit vectors whatever length the file gives them; a missing one is (1, 0, 0).
TEST_F(UrdfFiles, AxesAreUnitVectors) {
    struct Case {
        std::string type, axis;
        std::array<double, 3> expected;
    };
    const double r = 1.0 / std::sqrt(2.0);
    // In the case "0 -3 3" the length is about 4.243, which leaves -0.7071 and 0.7071. In the case
    // of 1e300 the squares overflow a double, so dividing by a plainly computed length would give
    // zeros; the expected result requires scaling before squaring.
    const Case cases[] = {
        {"revolute", "", {1, 0, 0}},
        {"revolute", "<axis/>", {1, 0, 0}},
        {"revolute", "<axis xyz=\"0 0 2\"/>", {0, 0, 1}},
        {"revolute", "<axis xyz=\"0 -3 3\"/>", {0, -r, r}},
        {"revolute", "<axis xyz=\"1e300 1e300 0\"/>", {r, r, 0}},
        {"prismatic", "<axis xyz=\"0.5 0 0\"/>", {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.axis);
        const auto path = robot(links({"base_link", "flange"}) + joint("j", c.type, "base_link", "flange", c.axis));
        const auto loaded = CustomRobot::load_from_urdf_file(path, "base_link", "flange");
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(loaded->joint_axes[0][k], c.expected[k], 1e-15) << k;
        }
    }

    // A revolute joint turned by a quarter turn about "0 0 2" turns by a quarter turn, not by a
    // rotation scaled out of shape.
    const auto path = robot(links({"base_link", "l1", "flange"}) +
                            joint("j", "revolute", "base_link", "l1", "<axis xyz=\"0 0 2\"/>") +
                            joint("t", "fixed", "l1", "flange", "<origin xyz=\"1 0 0\"/>"));
    // The flange sits 1 m along x from the turning link, so a quarter turn about z has to carry it
    // to (0, 1, 0) and turn its frame by the same angle.
    const auto arm = CustomRobot::load_from_urdf_file(path, "base_link", "flange");
    const Frame tcp = arm->calculate_tcp(std::vector<double> {1.5707963267948966});
    EXPECT_TRUE(tcp.isApprox(Frame::from_translation(0, 1, 0) * Frame::Rz(1.5707963267948966), 1e-12));

    // A fixed joint does not use its axis, so any text is accepted there.
    const auto fixed = robot(links({"base_link", "l1", "flange"}) + joint("j", "revolute", "base_link", "l1") +
                             joint("t", "fixed", "l1", "flange", "<axis xyz=\"0 0 0\"/>"));
    EXPECT_NO_THROW(CustomRobot::load_from_urdf_file(fixed, "base_link", "flange"));

    // "nan" and "inf" do parse as numbers, so they have to be refused by the check for a
    // direction, just as the zero vector that cannot be normalised. The message quotes the text as
    // the file has it.
    for (const std::string text : {"0 0 0", "nan 0 1", "0 inf 0"}) {
        for (const std::string type : {"revolute", "prismatic"}) {
            const auto broken = robot(links({"base_link", "flange"}) +
                                      joint("j", type, "base_link", "flange", "<axis xyz=\"" + text + "\"/>"));
            expect_error([&] { CustomRobot::load_from_urdf_file(broken, "base_link", "flange"); }, "urdf",
                         "The axis '" + text + "' of the joint 'j' is not a direction.");
        }
    }
}

TEST_F(UrdfFiles, BrokenDescriptionsAreRefused) {
    const std::string chain = links({"base_link", "l1", "flange"}) + joint("a", "revolute", "base_link", "l1");
    struct Case {
        std::string name, text, type, message;
        std::string end_link {"flange"};
    };
    // The walk goes from the end link up to the base by way of each joint's child. In "base not an
    // ancestor" it passes flange, other and x, and no joint leads to x. In "chain in a circle" it
    // passes flange and l1 and comes back to flange. The floating joint lies beyond the flange and
    // is still refused, so joint types are checked across the whole file.
    const Case cases[] = {
        {"syntax error",
         "<robot name=\"r\"><link name=\"base_link\"/><joint name=\"a\" type=\"revolute\">"
         "<parent link=\"base_link\"/><child link=\"flange\"/></joint><link name=\"flange\">",
         "urdf", ""},
        {"end at the base", chain + joint("b", "revolute", "l1", "flange"), "robot",
         "The robot's degrees of freedom must to greater than 0.", "base_link"},
        {"continuous on the chain", chain + joint("b", "continuous", "l1", "flange"), "urdf",
         "Continuous joints are currently not supported."},
        {"floating joint off the chain",
         chain + joint("b", "revolute", "l1", "flange") + joint("c", "floating", "flange", "x"), "urdf",
         "Unknown joint type 'floating' in the URDF file."},
        {"joint without type on the chain",
         chain + "<joint name=\"b\"><parent link=\"l1\"/><child link=\"flange\"/></joint>", "urdf",
         "Unknown joint type 'unknown' in the URDF file."},
        {"missing link",
         links({"base_link", "l1"}) + joint("a", "revolute", "base_link", "l1") +
             joint("b", "revolute", "l1", "flange"),
         "urdf", "Could not find the link named 'flange' in the URDF file."},
        {"base not an ancestor",
         chain + joint("b", "revolute", "other", "flange") + joint("c", "revolute", "x", "other"), "urdf",
         "Could not find a joint with a child link named 'x' in the URDF file."},
        {"chain in a circle",
         links({"base_link", "l1", "flange"}) + joint("a", "revolute", "flange", "l1") +
             joint("b", "revolute", "l1", "flange"),
         "urdf",
         "The chain from 'flange' toward 'base_link' runs in a circle through the link 'flange' in the URDF file."},
        {"short origin", chain + joint("b", "revolute", "l1", "flange", "<origin xyz=\"1 2\"/>"), "urdf",
         "The origin xyz '1 2' of the joint 'b' holds fewer than three numbers."},
        {"limit not a number", chain + joint("b", "revolute", "l1", "flange", "<limit lower=\"low\"/>"), "urdf",
         "The limit 'lower' of the joint 'b' is not a number: 'low'."},
        {"limit nan", chain + joint("b", "revolute", "l1", "flange", "<limit upper=\"nan\" velocity=\"1\"/>"), "urdf",
         "The limit 'upper' of the joint 'b' is not a number: 'nan'."},
        {"negative velocity", chain + joint("b", "prismatic", "l1", "flange", "<limit velocity=\"-1\"/>"), "urdf",
         "The limit 'velocity' of the joint 'b' must be a positive, finite number, not '-1'."},
        {"infinite acceleration", chain + joint("b", "revolute", "l1", "flange", "<limit acceleration=\"inf\"/>"),
         "urdf", "The limit 'acceleration' of the joint 'b' must be a positive, finite number, not 'inf'."},
        {"zero jerk", chain + joint("b", "revolute", "l1", "flange", "<limit jerk=\"0\"/>"), "urdf",
         "The limit 'jerk' of the joint 'b' must be a positive, finite number, not '0'."},
        {"origin rpy not finite", chain + joint("b", "revolute", "l1", "flange", "<origin rpy=\"0 0 inf\"/>"), "urdf",
         "The origin rpy '0 0 inf' of the joint 'b' is not finite."},
        {"origin xyz nan", chain + joint("b", "revolute", "l1", "flange", "<origin xyz=\"nan 0 0\"/>"), "urdf",
         "The origin xyz 'nan 0 0' of the joint 'b' is not finite."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The syntax error case brings its own unclosed robot element; wrapping it like the others
        // would change which mistake the parser meets.
        const auto path =
            write("case.urdf", c.name == "syntax error" ? c.text : "<robot name=\"r\">" + c.text + "</robot>");
        try {
            CustomRobot::load_from_urdf_file(path, "base_link", c.end_link);
            ADD_FAILURE() << "loaded";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, c.type);
            // An empty message means that just the type is compared, as the text for malformed XML
            // is not pinned.
            if (!c.message.empty()) {
                EXPECT_EQ(e.message, c.message);
            }
        }
    }

    expect_error([&] { CustomRobot::load_from_urdf_file(directory / "none.urdf", "base_link", "flange"); }, "file",
                 "Could not find an object file at '" + (directory / "none.urdf").string() + "'");
    // A directory exists, so it needs its own message apart from the one for a file that is not
    // there.
    expect_error([&] { CustomRobot::load_from_urdf_file(directory, "base_link", "flange"); }, "file",
                 "The URDF path '" + directory.string() + "' is a directory, not a file.");
    if (::geteuid() != 0) {  // the superuser reads any file
        const auto locked = write("locked.urdf", "<robot name=\"r\"/>");
        // Taking the permissions away does not hinder TearDown: removing a file needs write access
        // to its directory, not to the file.
        fs::permissions(locked, fs::perms::none);
        expect_error([&] { CustomRobot::load_from_urdf_file(locked, "base_link", "flange"); }, "file",
                     "Could not find an object file at '" + locked.string() + "'");
    }

    const auto mesh = robot(links({"base_link"}) +
                            "<link name=\"flange\"><collision><geometry><mesh filename=\"part.dae\"/></geometry>"
                            "</collision></link>" +
                            joint("a", "revolute", "base_link", "flange"));
    // The mesh file is put beside the description, so the expected error does not come from a file
    // that is absent.
    write("part.dae", "<COLLADA/>");
    EXPECT_THROW(CustomRobot::load_from_urdf_file(mesh, "base_link", "flange"), OrvaltError);
}

// Every movable joint of a description is a degree of freedom, however short the chain asked
// for: a humanoid's arm of seven axes comes with the joints of its whole body.
TEST_F(UrdfFiles, ManyMovableJointsBesideTheChain) {
    // Writes an arm of seven revolute joints followed by the given number of finger joints on the
    // flange. Since degrees of freedom follow document order, the arm takes 0 to 6 and the fingers
    // everything from 7 on. A finger's joint and link share one name, which works because joints
    // and links are looked up separately.
    const auto description = [&](std::size_t fingers) {
        const std::string chain[] = {"base_link", "l1", "l2", "l3", "l4", "l5", "l6", "flange"};
        const std::string axes[] = {"0 0 1", "0 1 0", "0 0 1", "0 1 0", "0 0 1", "0 1 0", "0 0 1"};
        std::string body;
        for (const auto& name : chain) {
            body += "<link name=\"" + name + "\"/>";
        }
        for (std::size_t j = 0; j < 7; ++j) {
            body += joint("arm_" + std::to_string(j), "revolute", chain[j], chain[j + 1],
                          "<origin xyz=\"0 0.05 0.2\"/><axis xyz=\"" + axes[j] +
                              "\"/>"
                              "<limit lower=\"-2.5\" upper=\"2.5\" velocity=\"1\" effort=\"1\"/>");
        }
        for (std::size_t f = 0; f < fingers; ++f) {
            const std::string name = "finger_" + std::to_string(f);
            body += "<link name=\"" + name + "\"/>" + joint(name, "revolute", "flange", name);
        }
        return robot(body);
    };

    const auto arm = CustomRobot::load_from_urdf_file(description(32), "base_link", "flange");
    EXPECT_EQ(arm->degrees_of_freedom, 39u);
    EXPECT_EQ(arm->number_joints, 7u);
    EXPECT_EQ(arm->map_dofs_to_joints[6], 6);
    EXPECT_EQ(arm->map_dofs_to_joints[38], -1);
    std::vector<double> q(39, 0.0);
    const double arm_values[] = {0.4, -0.7, 1.1, 0.9, -0.5, 1.3, 0.2};
    std::copy(std::begin(arm_values), std::end(arm_values), q.begin());
    const Frame target = arm->calculate_tcp(q);
    // calculate_jacobian takes no joint values, so it is called straight after calculate_tcp(q).
    // Its columns are degrees of freedom, not chain joints: the 32 finger columns have to be zero,
    // and the smallest norm among the first seven shows that no arm joint was lost.
    const auto jacobian = arm->calculate_jacobian();
    ASSERT_EQ(jacobian.cols(), 39);
    EXPECT_TRUE(jacobian.rightCols(32).isZero());
    EXPECT_GT(jacobian.leftCols(7).colwise().norm().minCoeff(), 0.0);
    std::vector<double> reference(39, 0.0);
    // With all joints at zero the arm's axes lie along y or z, and no joint can turn the flange
    // about x. Bending the second joint by -0.3 tilts the axes after it and takes the reference
    // out of that singular posture.
    reference[1] = -0.3;
    const auto solved = arm->_inverse_kinematics(target, reference);
    ASSERT_TRUE(solved.best);
    EXPECT_TRUE(arm->calculate_tcp(solved.best->joint_position).isApprox(target, 1e-5));

    // Both sides of the limit: 7 + 57 = 64 is accepted and 7 + 58 = 65 is refused.
    EXPECT_EQ(CustomRobot::load_from_urdf_file(description(57), "base_link", "flange")->degrees_of_freedom, 64u);
    expect_error([&] { CustomRobot::load_from_urdf_file(description(58), "base_link", "flange"); }, "robot",
                 "The robot has 65 degrees of freedom, more than the 64 supported.");
}

TEST(Urdf, ParseVector) {
    using robots::urdf::parse_vector;
    // An empty text counts as a missing attribute and gives zeros, whereas blanks alone are an
    // error. More than three numbers are kept, so callers must not rely on a length of three.
    EXPECT_EQ(parse_vector(""), (std::vector<double> {0, 0, 0}));
    EXPECT_EQ(parse_vector("  1   2  3 "), (std::vector<double> {1, 2, 3}));
    EXPECT_EQ(parse_vector("1e-3 -2 3.5 4"), (std::vector<double> {0.001, -2, 3.5, 4}));
    EXPECT_THROW(parse_vector("   "), std::out_of_range);
    EXPECT_THROW(parse_vector("1 x 3"), std::invalid_argument);
}
