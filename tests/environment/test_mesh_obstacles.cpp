// Meshes as exporters write them, as obstacles: a fine cylinder with fan caps, read from a file or
// given with its triangles, and an OBJ file whose faces have many corners collide as the bodies
// they describe.

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/convex.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/robot.hpp>

#include "../core/mesh_files.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

namespace fs = std::filesystem;

constexpr int cylinder_segments = 600;

double rim_x(int k) { return 0.1 * std::cos(2.0 * M_PI * k / cylinder_segments); }
double rim_y(int k) { return 0.1 * std::sin(2.0 * M_PI * k / cylinder_segments); }

//! An OBJ file of a cylinder of radius 0.1 and height 0.1 about z, its caps fans from their
//! centres (vertices 1 and 2) and its sides quads; ring point k is vertex 3 + 2k below, 4 + 2k above.
std::string fan_capped_cylinder_obj() {
    std::string text = "v 0 0 -0.05\nv 0 0 0.05\n";
    for (int k = 0; k < cylinder_segments; ++k) {
        text += "v " + std::to_string(rim_x(k)) + " " + std::to_string(rim_y(k)) + " -0.05\n";
        text += "v " + std::to_string(rim_x(k)) + " " + std::to_string(rim_y(k)) + " 0.05\n";
    }
    for (int k = 0; k < cylinder_segments; ++k) {
        const int below = 3 + 2 * k;
        const int next = 3 + 2 * ((k + 1) % cylinder_segments);
        text += "f 1 " + std::to_string(next) + " " + std::to_string(below) + "\n";
        text += "f 2 " + std::to_string(below + 1) + " " + std::to_string(next + 1) + "\n";
        text += "f " + std::to_string(below) + " " + std::to_string(next) + " " + std::to_string(next + 1) + " " +
                std::to_string(below + 1) + "\n";
    }
    return text;
}

//! The same cylinder's ring points with triangles of its own: each cap a fan from its first
//! corner, which is then on 600 edges, the sides two triangles per quad.
Convex fan_triangulated_cylinder() {
    Convex cylinder;
    for (int k = 0; k < cylinder_segments; ++k) {
        cylinder.vertices.push_back({rim_x(k), rim_y(k), -0.05});
        cylinder.vertices.push_back({rim_x(k), rim_y(k), 0.05});
    }
    for (std::uint64_t k = 0; k < cylinder_segments; ++k) {
        const std::uint64_t below = 2 * k;
        const std::uint64_t next = 2 * ((k + 1) % cylinder_segments);
        if (k > 0 && k + 1 < cylinder_segments) {
            cylinder.triangles.push_back({0, next, below});
            cylinder.triangles.push_back({1, below + 1, next + 1});
        }
        cylinder.triangles.push_back({below, next, next + 1});
        cylinder.triangles.push_back({below, next + 1, below + 1});
    }
    return cylinder;
}

// A folder of the test's own for the files it writes.
class MeshObstacles : public mesh_test::MeshFiles {};

TEST_F(MeshObstacles, FineFanCappedCylinderAroundTheFlangeCollides) {
    const auto read = Convex::load_from_file(write("cylinder.obj", fan_capped_cylinder_obj()), std::nullopt);
    ASSERT_EQ(read.size(), 1u);
    const struct {
        const char* name;
        Convex cylinder;
    } cases[] {{"read from a file", read[0]}, {"given with fans across its caps", fan_triangulated_cylinder()}};

    auto arm = RobotArm::from_model("universal_ur10e");
    const std::vector<double> home {0.0, -M_PI / 2, M_PI / 2, -M_PI / 2, -M_PI / 2, 0.0};
    auto turned = home;
    turned[0] += M_PI;
    const Frame flange = arm->calculate_tcp(home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment(arm);
        ASSERT_NO_THROW(environment.add_obstacle("cylinder", c.cylinder, flange));
        EXPECT_TRUE(environment.check_collision(arm, home));
        EXPECT_FALSE(environment.check_collision(arm, turned));
    }
}

TEST_F(MeshObstacles, ObjPartsOfFacesWithManyCornersCollide) {
    const auto parts = Convex::load_from_file(mesh_test::mesh_directory / "ngon_parts.obj", std::nullopt);
    ASSERT_EQ(parts.size(), 2u);
    // A ball of radius 0.05 sliding along x at y = 0.2, z = 0.5: through the cube (x from 0 to 1)
    // and the prism (x from 2.60 to 3.35 there).
    auto robot = make_slider(Obstacle(Sphere(0.05f)), {1, 0, 0}, Frame::from_translation(0, 0.2, 0.5));
    Environment environment(robot);
    environment.add_obstacle("parts", parts, Frame::Identity());
    const struct {
        double x;
        bool collides;
    } places[] {{-0.2, false}, {0.5, true}, {1.8, false}, {3.0, true}, {3.5, false}};
    for (const auto& place : places) {
        EXPECT_EQ(environment.check_collision(robot, {place.x}), place.collides) << "at x = " << place.x;
    }
}

}  // namespace
}  // namespace orvalt::test
