/*
 * Supplies the parts of collision scenes: arms, meshes, poses and boxes. The functions share no
 * state; whatever is random comes from the generator the caller passes in, so an added, dropped or
 * reordered call changes everything drawn after it. A box draws its size first and then asks for
 * its pose, while the mesh and the line of arms involve no chance. Nothing here touches an
 * environment: the caller adds the obstacles and hands over the robots.
 */
#pragma once

// The scenes a changing cell builds, for bench_scene_changes and scene_answers: scattered boxes
// near and far, scanned meshes (geodesic spheres of 40,962 and 655,362 vertices) and lines of arms.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt::bench {

inline std::shared_ptr<RobotArm> make_arm(const std::string& name = "arm", double x = 0.0) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    arm->name = name;
    // At x = 0 the arm keeps the base its model came with; set_base is called only for a shifted
    // arm.
    if (x != 0.0) {
        arm->set_base(Frame::from_translation(x, 0, 0), Frame::Identity());
    }
    return arm;
}

//! A geodesic sphere: an icosahedron whose triangles are split in four `level` times, every new
//! vertex pushed onto the sphere; 10 * 4^level + 2 vertices (level 6: 40,962; level 8: 655,362).
inline Convex geodesic_sphere(int level, double radius) {
    Convex mesh;
    // The golden ratio, about 1.618: with it the twelve corners below are equally far from the
    // centre and all edges are equally long.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const std::array<std::array<double, 3>, 12> corners {{{-1, t, 0},
                                                          {1, t, 0},
                                                          {-1, -t, 0},
                                                          {1, -t, 0},
                                                          {0, -1, t},
                                                          {0, 1, t},
                                                          {0, -1, -t},
                                                          {0, 1, -t},
                                                          {t, 0, -1},
                                                          {t, 0, 1},
                                                          {-t, 0, -1},
                                                          {-t, 0, 1}}};
    // Scales a point to the radius and returns its index, which is what the triangles store.
    const auto push = [&](std::array<double, 3> v) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        mesh.vertices.push_back({v[0] / n * radius, v[1] / n * radius, v[2] / n * radius});
        return std::uint64_t(mesh.vertices.size() - 1);
    };
    for (const auto& c : corners) {
        push(c);
    }
    // These indices refer to the order of the corners above, so neither list can be reordered
    // alone.
    mesh.triangles = {{0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                      {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                      {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        // Two triangles share each edge, so its middle is remembered and used twice. Level 1 thus
        // adds 30 vertices to the 12, not 60.
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> middles;
        const auto middle = [&](std::uint64_t a, std::uint64_t b) {
            // Sorting the ends makes (5, 11) and (11, 5) one key.
            const auto key = std::minmax(a, b);
            const auto found = middles.find(key);
            if (found != middles.end()) {
                return found->second;
            }
            const auto& p = mesh.vertices[a];
            const auto& q = mesh.vertices[b];
            // The middle is computed before push grows the vector; p and q may dangle afterwards
            // and must not be read again.
            const auto index = push({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
            middles.emplace(key, index);
            return index;
        };
        std::vector<std::array<std::uint64_t, 3>> finer;
        finer.reserve(mesh.triangles.size() * 4);
        for (const auto& [a, b, c] : mesh.triangles) {
            const auto ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            // Three corner triangles and the central one, each wound the same way round as its
            // parent.
            finer.push_back({a, ab, ca});
            finer.push_back({b, bc, ab});
            finer.push_back({c, ca, bc});
            finer.push_back({ab, bc, ca});
        }
        mesh.triangles = std::move(finer);
    }
    return mesh;
}

//! A box of 5 to 25 cm at a random pose: near the arm (within 1.4 m) or far (4 to 40 m away).
inline Frame scattered_origin(std::mt19937& random, bool near) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0), angle(-3.14, 3.14);
    double x = unit(random), y = unit(random), z = unit(random);
    if (near) {
        // Gives x and y from -1.4 to 1.4 and z from 0 to 1.6, so near poses do not lie below the
        // base plane.
        x *= 1.4, y *= 1.4, z = 0.8 + 0.8 * z;
    } else {
        const double reach = 4.0 + 36.0 * (0.5 + 0.5 * unit(random));
        // The lower bound keeps the division finite for a draw close to the origin. A draw of
        // (0.3, 0, 0.4) has n = 0.5, and with a reach of 10 becomes (6, 0, 8).
        const double n = std::max(1e-3, std::sqrt(x * x + y * y + z * z));
        x *= reach / n, y *= reach / n, z *= reach / n;
    }
    return Frame::from_euler(x, y, z, angle(random), angle(random), angle(random));
}

inline std::shared_ptr<Obstacle> scattered_box(std::mt19937& random, bool near) {
    std::uniform_real_distribution<double> size(0.05, 0.25);
    // One draw sets all three sides: 0.2 gives 0.2 x 0.14 x 0.26.
    const auto s = float(size(random));
    return std::make_shared<Obstacle>(Box(s, s * 0.7f, s * 1.3f), scattered_origin(random, near));
}

//! K arms 1.5 m apart along x.
inline std::set<std::shared_ptr<Robot>> line_of_arms(std::size_t count) {
    std::set<std::shared_ptr<Robot>> robots;
    for (std::size_t k = 0; k < count; ++k) {
        // The set orders its arms by pointer, so walking through it need not follow the numbers in
        // their names.
        robots.insert(make_arm("arm" + std::to_string(k), 1.5 * double(k)));
    }
    return robots;
}

}  // namespace orvalt::bench
