#pragma once

// What the mesh reader tests share: a folder of their own for written files, and the checks of a
// hull and of an error's text.

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"

namespace orvalt::mesh_test {

namespace fs = std::filesystem;

inline const fs::path mesh_directory = fs::path(ORVALT_TEST_DATA) / "meshes";

class MeshFiles : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter {0};
        directory = fs::temp_directory_path() /
                    ("orvalt_mesh_readers_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    fs::path write(const std::string& name, const std::string& content) const {
        const auto path = directory / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path directory;
};

// Every point lies on or behind the plane of every triangle, whose corners run counter-clockwise
// seen from outside: the triangles are the outward-facing hull.
inline void expect_outward_hull(const Convex& mesh) {
    ASSERT_FALSE(mesh.triangles.empty());
    for (const auto& t : mesh.triangles) {
        for (const auto index : t) {
            ASSERT_LT(index, mesh.vertices.size());
        }
        const auto& a = mesh.vertices[t[0]];
        const auto& b = mesh.vertices[t[1]];
        const auto& c = mesh.vertices[t[2]];
        const std::array<double, 3> u {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<double, 3> v {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const std::array<double, 3> n {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (const auto& p : mesh.vertices) {
            const double side = n[0] * (p[0] - a[0]) + n[1] * (p[1] - a[1]) + n[2] * (p[2] - a[2]);
            EXPECT_LE(side, 1e-9);
        }
    }
}

inline std::string obstacle_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "obstacle");
        return error.message;
    }
    ADD_FAILURE() << "no OrvaltError";
    return {};
}

}  // namespace orvalt::mesh_test
