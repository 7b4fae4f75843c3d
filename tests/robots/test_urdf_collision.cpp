/*
 * Checks how collision elements of a URDF link become obstacles of the robot, and that those
 * obstacles really collide where the description puts them. Some tests inspect the loaded shapes
 * directly; others place a small ball in an Environment with the robot and compare hits and misses
 * with a table of points, which also covers the origins and link frames. Malformed descriptions
 * are written to a temporary directory and have to be refused with messages that name the
 * collision and the link. Expected coordinates are tied to the fixture files, so changing a
 * fixture means recomputing them.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <set>
#include <variant>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/custom_robot.hpp>

using namespace orvalt;
using robots::CustomRobot;
namespace fs = std::filesystem;

namespace urdf_collision {

const fs::path primitives = fs::path(ORVALT_TEST_DATA) / "urdf" / "primitives.urdf";

// Loads afresh on each call, so no test sees a robot that another one has changed.
std::shared_ptr<CustomRobot> load_primitives() {
    return CustomRobot::load_from_urdf_file(primitives, "base_link", "flange");
}

//! Whether a ball of 5 mm at the point touches the robot at rest.
bool touches(const std::shared_ptr<CustomRobot>& robot, const Eigen::Vector3d& point) {
    // A new Environment for each point keeps earlier balls from adding up and causing false hits.
    // The configuration has one value, so the robots probed here must have a single degree of
    // freedom. The ball's radius also sets the resolution: a point up to 5 mm outside a face still
    // counts as touching.
    Environment environment(robot);
    environment.add_obstacle(Sphere(0.005f), Frame::from_translation(point.x(), point.y(), point.z()));
    return environment.check_collision(robot, {0.0});
}

// One row of a table of points: the label shown on failure, the ball's centre in world coordinates
// and the expected answer.
struct Probe {
    const char* what;
    Eigen::Vector3d point;
    bool hit;
};

// Taking the array by reference lets N be deduced from the table, so rows can be added without
// keeping a count.
template <std::size_t N>
void expect_probes(const std::shared_ptr<CustomRobot>& robot, const Probe (&probes)[N]) {
    for (const auto& probe : probes) {
        EXPECT_EQ(touches(robot, probe.point), probe.hit) << probe.what;
    }
}

// A description of one link "flange" on a revolute joint, whose collision elements are given.
std::string flange_with(const std::string& collisions) {
    // The joint has no origin, so at rest the flange's frame coincides with the base's. The given
    // text becomes the whole content of the flange, and the positions of its collision elements
    // are the numbers quoted in error messages, counted from 0.
    return "<robot name=\"r\"><link name=\"base_link\"/><link name=\"flange\">" + collisions +
           "</link><joint name=\"j\" type=\"revolute\"><parent link=\"base_link\"/><child link=\"flange\"/>"
           "</joint></robot>";
}

class Descriptions : public ::testing::Test {
protected:
    // Named after the process, so that test processes running side by side do not delete each
    // other's files.
    fs::path directory = fs::temp_directory_path() / ("orvalt_urdf_collision_" + std::to_string(::getpid()));

    void SetUp() override { fs::create_directories(directory); }
    void TearDown() override { fs::remove_all(directory); }

    // The name may contain directories, which are created first because an ofstream does not
    // create them. The temporary stream closes at the end of its statement, so the text is on disk
    // before the path is used.
    fs::path write(const fs::path& name, const std::string& text) {
        const auto path = directory / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
};

}  // namespace urdf_collision

using namespace urdf_collision;

TEST(UrdfCollision, PrimitivesBecomeTheirShapesAtTheirOrigins) {
    const auto robot = load_primitives();
    const auto& links = robot->link_obstacles;
    // The base at index 0 and five links. This is an ASSERT because the indices up to 5 are used
    // below.
    ASSERT_EQ(links.size(), 6u);

    const auto& box = std::get<Box>(links[1].collision);
    // The box keeps its full side lengths, not half of them. Its turn is held in the obstacle's
    // origin, so the sides stay in the order of the file.
    EXPECT_EQ((std::array<float, 3> {box.x, box.y, box.z}), (std::array<float, 3> {0.1f, 0.2f, 0.3f}));
    EXPECT_TRUE(links[1].origin.isApprox(Frame::from_translation(0.3, 0, 0) * Frame::Rz(1.5707963267948966)));
    const auto& cylinder = std::get<Cylinder>(links[2].collision);
    EXPECT_EQ(cylinder.radius, 0.05f);
    EXPECT_EQ(cylinder.length, 0.4f);
    // A cylinder is centred on its origin, so a length of 0.4 raised by 0.2 stands from z = 0 to
    // 0.4.
    EXPECT_TRUE(links[2].origin.isApprox(Frame::from_translation(0, 0, 0.2)));
    EXPECT_EQ(std::get<Sphere>(links[3].collision).radius, 0.07f);
    EXPECT_EQ(links[3].name, "sphere");
    // The package "urdf" is the directory holding the file itself.
    EXPECT_EQ(std::get<ConvexVector>(links[5].collision).front().vertices.size(), 8u);
    EXPECT_TRUE(links[5].origin.isApprox(Frame::from_translation(0, 0, 0.05)));
    // Two collision elements share one obstacle as convex parts placed in the link frame.
    const auto& pair = std::get<ConvexVector>(links[4].collision);
    EXPECT_EQ(pair.size(), 2u);
    // Each part already carries its own placement in its vertices; an origin other than identity
    // would move the parts a second time.
    EXPECT_TRUE(links[4].origin.isApprox(Frame::Identity()));
    for (std::size_t i = 1; i < links.size(); ++i) {
        EXPECT_EQ(links[i].robot, robot.get()) << i;
    }
}

// Points just inside and just outside each shape, at rest, in world coordinates: the links lie
// one metre apart along x. The probe ball has a radius of 5 mm.
TEST(UrdfCollision, TheShapesCollideWhereTheyAre) {
    const auto robot = load_primitives();
    // Examples from the table: the quarter turn lays the box's 0.2 side along x, so it reaches
    // from 0.2 to 0.4 and 0.39 hits, while across y it ends at 0.05 and 0.08 is 3 cm away. The
    // sphere of 0.07 is hit at 0.073, 3 mm outside, but the point (0.06, 0.06) lies 0.085 from its
    // centre and misses. Such near misses tell a wrong origin from a right one.
    const Probe probes[] = {
        {"box top, off its link", {0.3, 0.0, 0.14}, true},
        {"box end along x, its y side after the quarter turn", {0.39, 0.0, 0.0}, true},
        {"beside the box, within its y side before the turn", {0.3, 0.08, 0.0}, false},
        {"at the box link's origin, away from the box", {0.0, 0.0, 0.0}, false},
        {"cylinder top", {1.0, 0.0, 0.39}, true},
        {"cylinder side", {1.04, 0.0, 0.2}, true},
        {"beyond the cylinder side", {1.07, 0.0, 0.2}, false},
        {"below the cylinder", {1.0, 0.0, -0.02}, false},
        {"sphere", {2.0, 0.0, 0.073}, true},
        {"beyond the sphere", {2.0, 0.06, 0.06}, false},
        {"pair: inside the sphere's reach", {3.0, -0.052, 0.052}, true},
        {"pair: along the lying cylinder", {3.0, 0.098, 0.3}, true},
        {"pair: above the lying cylinder", {3.0, 0.0, 0.345}, false},
        {"pair: between sphere and cylinder", {3.0, 0.0, 0.15}, false},
        {"plate raised above the flange", {4.0, 0.0, 0.055}, true},
        {"where the plate would be without its origin", {4.0, 0.0, 0.005}, false},
    };
    expect_probes(robot, probes);
}

// The round shapes of a link of several collisions become polyhedra that hold the shape and
// stay close to it.
TEST(UrdfCollision, MergedRoundShapesHoldTheShape) {
    const auto robot = load_primitives();
    const auto& pair = std::get<ConvexVector>(robot->link_obstacles[4].collision);
    // What a part has to enclose. A zero axis marks the sphere. The convex is a reference into the
    // robot's obstacle, so the robot has to outlive the table.
    struct Part {
        const Convex& convex;
        Eigen::Vector3d centre;
        double radius;  // of the sphere, or of the cylinder about its axis
        Eigen::Vector3d axis;
    };
    // The radii are float literals widened to double, as the shapes store floats. 0.07f differs
    // from 0.07 by about 3e-10, far more than the 1e-12 allowed below.
    const Part parts[] = {{pair[0], {0, 0, 0}, 0.07f, {0, 0, 0}}, {pair[1], {0, 0, 0.3}, 0.03f, {0, -1, 0}}};
    for (const auto& part : parts) {
        double volume = 0.0;
        for (const auto& t : part.convex.triangles) {
            const Eigen::Vector3d a = Eigen::Vector3d(part.convex.vertices[t[0]].data()) - part.centre;
            const Eigen::Vector3d b = Eigen::Vector3d(part.convex.vertices[t[1]].data()) - part.centre;
            const Eigen::Vector3d c = Eigen::Vector3d(part.convex.vertices[t[2]].data()) - part.centre;
            const Eigen::Vector3d normal = (b - a).cross(c - a).normalized();
            // Adds the signed volume of the tetrahedron between the centre and the face. Over a
            // closed surface with outward faces the sum is the enclosed volume; faces turned
            // inward would make it negative.
            volume += a.dot(b.cross(c)) / 6.0;
            // The faces keep the round surface inside: every face of the sphere, the sides of the
            // cylinder (its caps lie at its ends).
            if (part.axis.isZero() || std::abs(normal.dot(part.axis)) < 1e-9) {
                // normal.dot(a) is the distance from the centre to the face's plane. Not less than
                // the radius means that the polyhedron lies around the round surface instead of
                // cutting into it, so a collision check cannot miss contact there.
                EXPECT_GE(normal.dot(a), part.radius - 1e-12);
            }
        }
        // About 1.437e-3 for the sphere and 5.65e-4 for the cylinder. The volume must exceed
        // these, as the polyhedra lie outside, but by less than a tenth, so a coarse hull such as
        // a bounding box fails.
        const double exact = part.axis.isZero() ? 4.0 / 3.0 * M_PI * std::pow(part.radius, 3)
                                                : M_PI * part.radius * part.radius * double(0.2f);
        EXPECT_GT(volume, exact) << "faces turn outward and enclose the shape";
        EXPECT_LT(volume, 1.1 * exact);
    }
}

TEST_F(Descriptions, PackageNamesResolveAtOrAboveTheFile) {
    const auto plate = fs::path(ORVALT_TEST_DATA) / "urdf" / "meshes" / "flange.obj";
    // Two directories named "cell": the nearer one holds the mesh.
    fs::create_directories(directory / "cell/robots/cell/meshes");
    // The outer "cell" has no meshes directory, so a search that began at the top or went on past
    // the nearer match would not find the plate.
    fs::copy_file(plate, directory / "cell/robots/cell/meshes/plate.obj");
    const auto path = write("cell/robots/cell/urdf/robot.urdf",
                            flange_with("<collision><geometry><mesh filename=\"package://cell/meshes/plate.obj\"/>"
                                        "</geometry></collision>"));
    const auto robot = CustomRobot::load_from_urdf_file(path, "base_link", "flange");
    EXPECT_EQ(std::get<ConvexVector>(robot->link_obstacles[1].collision).front().vertices.size(), 8u);

    for (const std::string name : {"package://nowhere/meshes/plate.obj", "package://meshes/plate.obj", "package://cell",
                                   "package:///meshes/plate.obj"}) {
        // The refused names differ in kind: no such directory; "meshes", which exists beside the
        // file's directory but not at or above it; a package without a path behind it; and an
        // empty package name.
        const auto broken =
            write("cell/robots/cell/urdf/broken.urdf",
                  flange_with("<collision><geometry><mesh filename=\"" + name + "\"/></geometry></collision>"));
        try {
            CustomRobot::load_from_urdf_file(broken, "base_link", "flange");
            ADD_FAILURE() << name << " loaded";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, "urdf");
            // Just the start of the message is compared, up to the quoted package, because what
            // follows differs between the names.
            EXPECT_TRUE(e.message.starts_with("The mesh '" + name +
                                              "' of collision 0 of the link 'flange' names the "
                                              "package '"))
                << e.message;
        }
    }
}

TEST_F(Descriptions, CollisionElementsAreReadOrRefused) {
    // Empty geometries keep the placeholder sphere; they are skipped beside a real one.
    for (const std::string empty : {"", "<collision/>", "<collision><geometry/></collision>",
                                    "<collision><geometry><mesh/></geometry></collision>"}) {
        // The four texts stop at successive depths: no collision, no geometry, no shape, and a
        // mesh without a file name. None of them is an error, and the flange still gets an
        // obstacle, the 0.01 sphere.
        const auto robot =
            CustomRobot::load_from_urdf_file(write("empty.urdf", flange_with(empty)), "base_link", "flange");
        EXPECT_EQ(std::get<Sphere>(robot->link_obstacles[1].collision).radius, 0.01f) << empty;
    }
    // With the empty element skipped one shape is left, so it stays a plain Sphere and is not
    // turned into a list of convex parts.
    const auto single = CustomRobot::load_from_urdf_file(
        write("single.urdf", flange_with("<collision><geometry/></collision><collision><geometry><sphere "
                                         "radius=\"0.2\"/></geometry></collision>")),
        "base_link", "flange");
    EXPECT_EQ(std::get<Sphere>(single->link_obstacles[1].collision).radius, 0.2f);

    struct Case {
        std::string collision, message;
    };
    // 1e39 fits a double but exceeds the largest float of about 3.4e38, so sizes have to be
    // checked as the floats they are stored in. No m.stl is ever written, so the scale has to be
    // checked before the mesh is opened. A missing radius is quoted as an empty text, and trailing
    // text as in "0.1m" is refused instead of being cut off.
    const Case cases[] = {
        {"<geometry><capsule radius=\"1\" length=\"2\"/></geometry>",
         "The collision geometry 'capsule' of collision 1 of the link 'flange' is none of box, cylinder, sphere and "
         "mesh."},
        {"<geometry><box size=\"1 2\"/></geometry>",
         "The box size '1 2' of collision 1 of the link 'flange' holds fewer than three numbers."},
        {"<geometry><box size=\"1 -2 3\"/></geometry>",
         "The box size '1 -2 3' of collision 1 of the link 'flange' is not three finite, non-negative lengths."},
        {"<geometry><box size=\"1 x 3\"/></geometry>",
         "The box size '1 x 3' of collision 1 of the link 'flange' is not three finite, non-negative lengths."},
        {"<geometry><box size=\"   \"/></geometry>",
         "The box size '   ' of collision 1 of the link 'flange' is not three finite, non-negative lengths."},
        {"<geometry><box size=\"1 1e39 3\"/></geometry>",
         "The box size '1 1e39 3' of collision 1 of the link 'flange' is not three finite, non-negative lengths."},
        {"<geometry><cylinder length=\"2\"/></geometry>",
         "The cylinder radius '' of collision 1 of the link 'flange' is not a finite, non-negative length."},
        {"<geometry><cylinder radius=\"0.1m\" length=\"2\"/></geometry>",
         "The cylinder radius '0.1m' of collision 1 of the link 'flange' is not a finite, non-negative length."},
        {"<geometry><sphere radius=\"nan\"/></geometry>",
         "The sphere radius 'nan' of collision 1 of the link 'flange' is not a finite, non-negative length."},
        {"<geometry><mesh filename=\"m.stl\" scale=\"0 1 1\"/></geometry>",
         "The mesh scale '0 1 1' of collision 1 of the link 'flange' is not three finite factors other than zero."},
        {"<geometry><mesh filename=\"m.stl\" scale=\"1 nan 1\"/></geometry>",
         "The mesh scale '1 nan 1' of collision 1 of the link 'flange' is not three finite factors other than zero."},
        {"<geometry><mesh filename=\"m.stl\" scale=\"1 1 1e999\"/></geometry>",
         "The mesh scale '1 1 1e999' of collision 1 of the link 'flange' is not three finite factors other than "
         "zero."},
        {"<geometry><mesh filename=\"m.stl\" scale=\"mm\"/></geometry>",
         "The mesh scale 'mm' of collision 1 of the link 'flange' is not three finite factors other than zero."},
        {"<geometry><mesh filename=\"m.stl\" scale=\"0.001\"/></geometry>",
         "The mesh scale '0.001' of collision 1 of the link 'flange' holds fewer than three numbers."},
        {"<origin xyz=\"0 0 inf\"/><geometry><sphere radius=\"1\"/></geometry>",
         "The origin xyz '0 0 inf' of collision 1 of the link 'flange' is not finite."},
    };
    for (const auto& c : cases) {
        // The empty element in front is skipped as a shape but still counted, which is why the
        // expected messages speak of collision 1. A count of the kept shapes would say 0.
        const auto path = write("case.urdf", flange_with("<collision/><collision>" + c.collision + "</collision>"));
        try {
            CustomRobot::load_from_urdf_file(path, "base_link", "flange");
            ADD_FAILURE() << c.collision << " loaded";
        } catch (const OrvaltError& e) {
            EXPECT_EQ(e.type, "urdf");
            EXPECT_EQ(e.message, c.message);
        }
    }
}

// The base link's collision is the robot's link 0 and meets what a catalogue base meets: other
// robots, and the arm's own links from the self-collision distance on, but not the table it
// stands on.
TEST(UrdfCollision, TheBaseTakesPartInChecks) {
    const auto data = fs::path(ORVALT_TEST_DATA) / "urdf" / "base_cylinder.urdf";
    const auto robot = CustomRobot::load_from_urdf_file(data, "base_link", "flange");
    const auto& base = std::get<Cylinder>(robot->link_obstacles[0].collision);
    EXPECT_EQ(base.radius, 0.06f);
    EXPECT_EQ(base.length, 0.1f);
    // The base cylinder stands on the mounting plane, from z = 0 to 0.1, with its middle at 0.05.
    EXPECT_TRUE(robot->link_obstacles[0].origin.isApprox(Frame::from_translation(0, 0, 0.05)));
    EXPECT_EQ(robot->link_obstacles[0].robot, robot.get());

    // asin(1/6) is about 0.167, so the next joint's value is about 2.807 and the two add up to pi
    // - 0.167. For two equal lengths turned about parallel axes the horizontal parts cancel and
    // each falls by a sixth of its length, which folds the arm back over its base.
    const double lowered = std::asin(1.0 / 6.0);
    const std::vector<double> rest(4, 0.0), folded {0.0, lowered, M_PI - 2.0 * lowered, 0.0};
    {
        Environment environment(robot);
        // The table's top reaches 5 mm into the base.
        environment.add_obstacle(Box(1.0f, 1.0f, 0.1f), Frame::from_translation(0, 0, -0.045));
        EXPECT_FALSE(environment.check_collision(robot, rest));
        CollisionDetail detail;
        ASSERT_TRUE(environment.check_collision(robot, folded, detail));
        // The addresses are compared, so the detail has to point into the robot's own
        // link_obstacles and not to copies. In a self-collision the base is reported as the other
        // obstacle and the arm's link as the link.
        EXPECT_EQ(detail.other_obstacle, &robot->link_obstacles[0]);
        EXPECT_EQ(detail.link_obstacle, &robot->link_obstacles[4]);
    }

    // A second robot whose ball at rest lies in the middle of the first one's base, and beside it.
    for (const double aside : {0.0, 0.2}) {
        const auto other = CustomRobot::load_from_urdf_file(data, "base_link", "flange");
        other->name = "other";
        // The base is set back by 0.6 and down by 0.1, which puts the ball on the first base's
        // axis for an offset of 0 and 0.2 away from it otherwise, well beyond the radius of 0.06.
        // The second robot is renamed because both come from the same file and would share its
        // name.
        other->set_base(Frame::from_translation(-0.6, aside, -0.1), Frame::Identity());
        Environment environment(std::set<std::shared_ptr<Robot>> {robot, other});
        CollisionDetail detail;
        EXPECT_EQ(environment.check_collision(robot, rest, detail), aside == 0.0) << aside;
        if (aside == 0.0) {
            // The link belongs to the robot that was asked about, here its base, and the other
            // obstacle to the second robot. Asking about the second robot has to find the same
            // contact.
            EXPECT_EQ(detail.link_obstacle, &robot->link_obstacles[0]);
            EXPECT_EQ(detail.other_obstacle, &other->link_obstacles[4]);
            EXPECT_TRUE(environment.check_collision(other, rest));
        }
    }
}

// A mesh's scale applies along each of its axes, a negative factor mirroring it. The same block
// lies on the first link from a file in millimetres, and mirrored across y on the flange.
TEST(UrdfCollision, MeshesTakeTheirScale) {
    const auto robot = CustomRobot::load_from_urdf_file(fs::path(ORVALT_TEST_DATA) / "urdf" / "scaled_meshes.urdf",
                                                        "base_link", "flange");
    // The lowest corner on each link. The block measures 0.1 by 0.04 by 0.04, so y runs from 0.02
    // to 0.06 on the first link and, mirrored, from -0.06 to -0.02 on the flange: the old upper
    // side becomes the lower one.
    const Eigen::Vector3d lowest[] = {{0, 0.02, 0}, {0, -0.06, 0}};
    for (std::size_t link = 1; link <= 2; ++link) {
        const auto& part = std::get<ConvexVector>(robot->link_obstacles[link].collision).front();
        const Eigen::Vector3d low(part.get_bounding_box_minimum().data());
        const Eigen::Vector3d high(part.get_bounding_box_maximum().data());
        // The files hold single-precision numbers.
        EXPECT_LT((low - lowest[link - 1]).norm(), 1e-7) << link << ": " << low.transpose();
        EXPECT_LT((high - lowest[link - 1] - Eigen::Vector3d(0.1, 0.04, 0.04)).norm(), 1e-7) << link;
        // The hull is taken after the mirror: its faces still turn outward.
        double volume = 0.0;
        // Mirroring reverses the winding of a triangle. If the faces were kept as they were, the
        // sum for the flange would be -1.6e-4 instead of 1.6e-4, although its bounding box would
        // be right.
        for (const auto& t : part.triangles) {
            const Eigen::Vector3d a(part.vertices[t[0]].data()), b(part.vertices[t[1]].data()),
                c(part.vertices[t[2]].data());
            volume += a.dot(b.cross(c)) / 6.0;
        }
        EXPECT_NEAR(volume, 0.1 * 0.04 * 0.04, 1e-10) << link;
    }

    // The probe ball has a radius of 5 mm: 3 mm from a face it touches, 6 mm from it it does not.
    const Probe probes[] = {
        {"millimetres: inside the far side", {0.05, 0.057, 0.02}, true},
        {"millimetres: beyond the far side", {0.05, 0.066, 0.02}, false},
        {"millimetres: beyond the near side", {0.05, 0.014, 0.02}, false},
        {"millimetres: beyond the end", {0.106, 0.04, 0.02}, false},
        {"millimetres: just off the end", {0.103, 0.04, 0.02}, true},
        {"millimetres: above the top", {0.05, 0.04, 0.046}, false},
        {"mirrored: inside the far side", {1.05, -0.057, 0.02}, true},
        {"mirrored: beyond the far side", {1.05, -0.066, 0.02}, false},
        {"mirrored: just off the near side", {1.05, -0.017, 0.02}, true},
        {"mirrored: beyond the near side", {1.05, -0.014, 0.02}, false},
        {"mirrored: where the block is before the mirror", {1.05, 0.04, 0.02}, false},
    };
    expect_probes(robot, probes);
}
