// Faces as exporters write them: OBJ faces of many corners, and flat faces of many corners on a
// hull (the caps of a fine cylinder), which the hull must cover without putting one corner on
// more edges than the collision library can hold.

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvalt/core/convex.hpp"
#include "mesh_files.hpp"

using namespace orvalt;
using namespace orvalt::mesh_test;

namespace {

using Points = std::vector<std::array<double, 3>>;

std::string text_of(const fs::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

//! The same file with every vertex line moved to the front: indices count over the whole file,
//! so every face keeps its corners.
std::string vertices_first(const std::string& text) {
    std::istringstream lines(text);
    std::string vertices;
    std::string rest;
    for (std::string line; std::getline(lines, line);) {
        (line.rfind("v ", 0) == 0 ? vertices : rest) += line + "\n";
    }
    return vertices + rest;
}

std::set<std::uint64_t> used_corners(const Convex& mesh) {
    std::set<std::uint64_t> used;
    for (const auto& t : mesh.triangles) {
        used.insert(t.begin(), t.end());
    }
    return used;
}

}  // namespace

// The cube is written as quads; every face of the prism has five or more corners.
TEST_F(MeshFiles, ObjFacesOfManyCornersKeepTheirPart) {
    const auto file = text_of(mesh_directory / "ngon_parts.obj");
    const struct {
        const char* name;
        std::string file;
    } layouts[] {{"part after part", file}, {"all vertices first", vertices_first(file)}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const auto parts = Convex::load_from_file(write("ngons.obj", layout.file), std::nullopt);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].vertices,
                  (Points {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}));
        EXPECT_EQ(parts[0].triangles.size(), 12u);
        // Three rings of five points; the middle one lies on the sides and is no corner.
        ASSERT_EQ(parts[1].vertices.size(), 15u);
        EXPECT_EQ(parts[1].vertices[0], (std::array<double, 3> {3.5, 0, 0}));
        EXPECT_EQ(parts[1].vertices[14], (std::array<double, 3> {3.1545, -0.4755, 1}));
        EXPECT_EQ(used_corners(parts[1]), (std::set<std::uint64_t> {0, 1, 2, 3, 4, 10, 11, 12, 13, 14}));
        for (const auto& part : parts) {
            expect_outward_hull(part);
        }
    }
}

TEST(ConvexifyTest, FineCylinderCapsKeepEveryCornerOnFewEdges) {
    // As CAD exporters write a fine cylinder: rings of 600 points, each cap a fan from its centre.
    constexpr int segments = 600;
    Convex cylinder;
    cylinder.vertices = {{0, 0, -0.05}, {0, 0, 0.05}};
    for (int k = 0; k < segments; ++k) {
        const double angle = 2.0 * M_PI * k / segments;
        cylinder.vertices.push_back({0.1 * std::cos(angle), 0.1 * std::sin(angle), -0.05});
        cylinder.vertices.push_back({0.1 * std::cos(angle), 0.1 * std::sin(angle), 0.05});
    }
    convexify(cylinder);
    expect_outward_hull(cylinder);

    // Closed: every side of a triangle is a side of exactly one other, walked the other way.
    std::map<std::array<std::uint64_t, 2>, int> sides;
    std::map<std::uint64_t, std::set<std::uint64_t>> neighbours;
    for (const auto& t : cylinder.triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto a = t[k];
            const auto b = t[(k + 1) % 3];
            ++sides[{a, b}];
            neighbours[a].insert(b);
            neighbours[b].insert(a);
        }
    }
    for (const auto& [side, count] : sides) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(sides.count({side[1], side[0]}), 1u);
    }
    EXPECT_EQ(cylinder.triangles.size(), 2u * 2 * segments - 4);
    // Every point of the rings is a corner; the centres lie inside the caps.
    EXPECT_EQ(neighbours.size(), 2u * segments);
    EXPECT_EQ(neighbours.count(0), 0u);
    EXPECT_EQ(neighbours.count(1), 0u);
    // A fan across a cap would put one corner on 600 edges; strips keep each on a handful.
    std::size_t most = 0;
    for (const auto& [corner, around] : neighbours) {
        most = std::max(most, around.size());
    }
    EXPECT_LE(most, 8u);
    for (int k = 0; k < segments; ++k) {
        const std::uint64_t rim = 2 + 2 * std::uint64_t(k);
        const std::uint64_t next = 2 + 2 * std::uint64_t((k + 1) % segments);
        EXPECT_EQ(neighbours[rim].count(next), 1u) << "bottom rim side " << k;
        EXPECT_EQ(neighbours[rim].count(rim + 1), 1u) << "vertical side " << k;
    }
}
