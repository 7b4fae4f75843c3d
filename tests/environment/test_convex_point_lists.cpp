// A convex obstacle given as a list of points collides as the body the points span, whatever
// the list's order, repeated points, points inside or triangles; an end effector of many parts
// holds per-pair data only for the pairs that are tested.

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <coal/collision.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/collision.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

using Points = std::vector<std::array<double, 3>>;

//! A shape the collision library tests by visiting every point: few enough points that any list
//! of them collides as their hull, which makes it the reference.
std::shared_ptr<coal::CollisionGeometry> reference_shape(const Points& corners) {
    EXPECT_LE(corners.size(), coal::ConvexBase::num_vertices_large_convex_threshold);
    auto points = std::make_shared<std::vector<coal::Vec3s>>();
    for (const auto& c : corners) {
        points->emplace_back(c[0], c[1], c[2]);
    }
    auto none = std::make_shared<std::vector<Convex::Triangle>>();
    return std::make_shared<coal::Convex<Convex::Triangle>>(points, static_cast<unsigned int>(points->size()), none,
                                                            0u);
}

//! The list as a point cloud or CAD export may give it: each corner repeated, points inside,
//! shuffled, more than the library visits one by one.
Points messy_list(const Points& corners, std::mt19937& random) {
    Points points = corners;
    std::uniform_int_distribution<std::size_t> pick(0, corners.size() - 1);
    std::uniform_real_distribution<double> weight(0.05, 1.0);
    for (std::size_t k = 0; k < corners.size(); ++k) {
        points.push_back(corners[pick(random)]);
    }
    while (points.size() < 80) {
        // A mixture of four corners with positive weights lies inside, or on the body's surface.
        std::array<double, 3> inside {0, 0, 0};
        double total = 0.0;
        for (int m = 0; m < 4; ++m) {
            const double w = weight(random);
            const auto& c = corners[pick(random)];
            for (int axis = 0; axis < 3; ++axis) {
                inside[axis] += w * c[axis];
            }
            total += w;
        }
        for (auto& value : inside) {
            value /= total;
        }
        points.push_back(inside);
    }
    std::shuffle(points.begin(), points.end(), random);
    return points;
}

//! How many probe balls, of those scattered around the corners, the built obstacle and the
//! reference disagree on.
int disagreements(const Points& corners, const Points& list, std::mt19937& random, double probe_radius) {
    Collision collision;
    auto obstacle = std::make_shared<Obstacle>("cloud", Convex {}, Frame::from_translation(0.3, -0.2, 0.1));
    std::get<Convex>(obstacle->collision).vertices = list;
    collision.add_obstacle(obstacle);
    const auto& built = collision.world->fixed_objects.at(0);
    const coal::CollisionObject reference(reference_shape(corners), built.getTransform());

    auto probe = std::make_shared<coal::Sphere>(probe_radius);
    std::uniform_real_distribution<double> around(-1.4, 1.4);
    int count = 0;
    for (int k = 0; k < 400; ++k) {
        const coal::Vec3s at =
            built.getTransform().transform(coal::Vec3s(around(random), around(random), around(random)));
        const coal::CollisionObject ball(probe, coal::Transform3s(coal::Matrix3s::Identity(), at));
        coal::CollisionRequest request;
        coal::CollisionResult built_result;
        coal::CollisionResult reference_result;
        coal::collide(&ball, &built, request, built_result);
        coal::collide(&ball, &reference, request, reference_result);
        count += built_result.isCollision() != reference_result.isCollision() ? 1 : 0;
    }
    return count;
}

TEST(ConvexPointLists, CollideAsTheirHull) {
    std::mt19937 random(17);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> stretch(0.3, 1.0);
    for (int body = 0; body < 20; ++body) {
        SCOPED_TRACE(body);
        // Points on an ellipsoid are all corners of their hull.
        const std::array<double, 3> axes {stretch(random), stretch(random), stretch(random)};
        Points corners;
        const std::size_t count = 8 + static_cast<std::size_t>(body);
        while (corners.size() < count) {
            std::array<double, 3> d {normal(random), normal(random), normal(random)};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            corners.push_back({axes[0] * d[0] / length, axes[1] * d[1] / length, axes[2] * d[2] / length});
        }
        EXPECT_EQ(disagreements(corners, messy_list(corners, random), random, 0.02), 0);
    }
}

TEST(ConvexPointLists, FlatAndStraightListsAreThinBodies) {
    std::mt19937 random(5);
    Points disc;
    for (int k = 0; k < 24; ++k) {
        const double angle = 2.0 * M_PI * k / 24.0;
        disc.push_back({std::cos(angle), 0.5 * std::sin(angle), 0.0});
    }
    // A plane at a slant, so that the plane's own directions are not the axes.
    Points slanted;
    for (const auto& p : disc) {
        slanted.push_back({p[0], p[1] * 0.6, p[1] * 0.8});
    }
    Points segment {{-1.0, -0.5, 0.25}, {1.0, 0.5, -0.25}};
    for (const auto* corners : {&disc, &slanted, &segment}) {
        const auto list = messy_list(*corners, random);
        EXPECT_EQ(disagreements(*corners, list, random, 0.05), 0);
    }
}

// Every point on a sphere or a circle is a corner, and the nearest point of the body to a point
// straight out beyond a corner is that corner: a ball 4 cm out touches it, one 6 cm out does not.
TEST(ConvexPointLists, CornersWithoutTheirTrianglesCollideAtEveryCorner) {
    Points sphere;
    for (int k = 0; k < 60; ++k) {
        const double z = 1.0 - (2.0 * k + 1.0) / 60.0;
        const double angle = 2.399963 * k;
        sphere.push_back({std::sqrt(1.0 - z * z) * std::cos(angle), std::sqrt(1.0 - z * z) * std::sin(angle), z});
    }
    Points circle;
    for (int k = 0; k < 40; ++k) {
        const double angle = 2.0 * M_PI * k / 40.0;
        circle.push_back({std::cos(angle), 0.0, std::sin(angle)});
    }
    const std::vector<std::array<std::uint64_t, 3>> one_triangle {{0, 1, 2}};
    for (const auto* corners : {&sphere, &circle}) {
        for (const auto* triangles : {&one_triangle, static_cast<decltype(&one_triangle)>(nullptr)}) {
            SCOPED_TRACE(testing::Message() << corners->size() << " corners, " << (triangles ? 1 : 0) << " triangle");
            Collision collision;
            auto obstacle = std::make_shared<Obstacle>("corners", Convex {});
            auto& convex = std::get<Convex>(obstacle->collision);
            convex.vertices = *corners;
            if (triangles != nullptr) {
                convex.triangles = *triangles;
            }
            collision.add_obstacle(obstacle);
            const auto& built = collision.world->fixed_objects.at(0);
            auto probe = std::make_shared<coal::Sphere>(0.05);
            for (const auto& c : *corners) {
                for (const double out : {1.04, 1.06}) {
                    const coal::CollisionObject ball(
                        probe, coal::Transform3s(coal::Matrix3s::Identity(), coal::Vec3s(c[0], c[1], c[2]) * out));
                    coal::CollisionRequest request;
                    coal::CollisionResult result;
                    coal::collide(&ball, &built, request, result);
                    EXPECT_EQ(result.isCollision(), out < 1.05) << c[0] << " " << c[1] << " " << c[2] << " at " << out;
                }
            }
        }
    }
}

TEST(ConvexPointLists, CornerOnTooManyEdgesIsRefusedByName) {
    Convex cone;
    cone.vertices.push_back({0.0, 0.0, 1.0});
    for (int k = 0; k < 300; ++k) {
        const double angle = 2.0 * M_PI * k / 300.0;
        cone.vertices.push_back({std::cos(angle), std::sin(angle), 0.0});
    }
    Collision collision;
    try {
        collision.add_obstacle(std::make_shared<Obstacle>("cone", cone));
        FAIL() << "no error";
    } catch (const OrvaltError& e) {
        EXPECT_EQ(e.message,
                  "The convex mesh of obstacle 'cone' has a corner on more than 254 edges, more than the collision "
                  "library can hold.");
    }
    EXPECT_TRUE(collision.world->fixed_objects.empty());
}

//! An end effector of `parts` small tetrahedra on a stack of six links.
std::shared_ptr<robots::CustomRobot> tool_of_parts(std::size_t parts) {
    auto robot = make_stack(std::vector<Obstacle>(6, Obstacle(Sphere(0.1f))));
    ConvexVector tool;
    for (std::size_t k = 0; k < parts; ++k) {
        const double x = 0.01 * double(k);
        Convex part;
        part.vertices = {{x, 0, 0}, {x + 0.005, 0, 0}, {x, 0.005, 0}, {x, 0, 0.005}};
        part.triangles = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
        tool.push_back(part);
    }
    robot->end_effector_obstacle = Obstacle("tool", tool);
    robot->end_effector_obstacle->robot = robot.get();
    return robot;
}

std::size_t stored_self_pairs(const Collision& collision, const std::shared_ptr<Robot>& robot) {
    std::size_t count = 0;
    for (const auto& link : collision.world->robot_links.at(detail::RobotRecords::identity(*robot->as_arm())).links) {
        EXPECT_EQ(link.link_requests.size(), link.link_tests.size());
        count += link.link_requests.size();
    }
    return count;
}

TEST(ConvexPointLists, ToolPartsStorePairsLinearInTheirNumber) {
    std::vector<std::size_t> stored;
    for (const std::size_t parts : {0u, 100u, 200u}) {
        auto robot = tool_of_parts(parts);
        Collision collision;
        collision.update_robot(robot);
        stored.push_back(stored_self_pairs(collision, robot));
        // All links sit at the base at q = 0: every tested pair collides, among them each part
        // with the links at least three indices below it.
        EXPECT_TRUE(collision.check_state(robot));
    }
    // Each part holds nothing for the other parts: it is tested against links 1 to 4 only (the
    // first part, four list positions above link 3, against links 1 to 3).
    EXPECT_EQ(stored[1] - stored[0], 100u * 4u - 1u);
    EXPECT_EQ(stored[2] - stored[1], 100u * 4u);
}

TEST(ConvexPointLists, ChangedSelfCollisionDistanceTestsItsPairs) {
    auto robot = make_stack(std::vector<Obstacle>(2, Obstacle(Sphere(0.1f))));
    Collision collision;
    collision.update_robot(robot);
    EXPECT_FALSE(collision.check_state(robot)) << "neighbouring links are not tested";
    collision.self_collision_distance = 0;
    EXPECT_TRUE(collision.check_state(robot)) << "now they are, and they overlap";
    const auto& link = collision.world->robot_links.at(detail::RobotRecords::identity(*robot->as_arm())).links.at(1);
    ASSERT_EQ(link.link_requests.size(), 1u);
    EXPECT_EQ(link.link_requests[0].security_margin, 0.0);
    EXPECT_EQ(link.link_requests[0].collision_distance_threshold, 1e-6)
        << "the solver's tolerance, also without a margin";
    collision.self_collision_distance = 3;
    EXPECT_FALSE(collision.check_state(robot));
}

}  // namespace
}  // namespace orvalt::test
