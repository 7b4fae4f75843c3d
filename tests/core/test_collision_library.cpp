// The collision library is the ground every collision check stands on: a box and a convex mesh
// over our own triangle type must collide, separate and report signed distances as expected.

#include <memory>
#include <vector>

#include <coal/collision.h>
#include <coal/distance.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>
#include <gtest/gtest.h>

#include <orvalt/core/convex.hpp>

namespace {

using ConvexShape = coal::Convex<orvalt::Convex::Triangle>;

// A unit cube centred at the origin, triangles counter-clockwise seen from outside.
std::shared_ptr<ConvexShape> unit_cube() {
    auto points = std::make_shared<std::vector<coal::Vec3s>>();
    for (int i = 0; i < 8; ++i) {
        points->emplace_back((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5);
    }
    auto triangles =
        std::make_shared<std::vector<orvalt::Convex::Triangle>>(std::vector<orvalt::Convex::Triangle> {{0, 2, 1},
                                                                                                       {1, 2, 3},
                                                                                                       {4, 5, 6},
                                                                                                       {5, 7, 6},
                                                                                                       {0, 1, 4},
                                                                                                       {1, 5, 4},
                                                                                                       {2, 6, 3},
                                                                                                       {3, 6, 7},
                                                                                                       {0, 4, 2},
                                                                                                       {2, 4, 6},
                                                                                                       {1, 3, 5},
                                                                                                       {3, 7, 5}});
    return std::make_shared<ConvexShape>(points, 8u, triangles, 12u);
}

struct Case {
    double offset;  // centre distance along x between the cube and the box
    double margin;
    bool collides;
    double distance;  // signed distance between the surfaces
};

TEST(CollisionLibrary, BoxAgainstConvexMesh) {
    const auto cube = unit_cube();
    const auto box = std::make_shared<coal::Box>(1.0, 1.0, 1.0);
    const Case cases[] = {
        {2.0, 0.0, false, 1.0},   // apart
        {1.05, 0.1, true, 0.05},  // apart, but within the margin
        {0.8, 0.0, true, -0.2},   // overlapping by 0.2
    };
    for (const auto& c : cases) {
        coal::CollisionObject a(cube, coal::Transform3s::Identity());
        coal::CollisionObject b(box, coal::Transform3s(coal::Matrix3s::Identity(), coal::Vec3s(c.offset, 0, 0)));
        coal::CollisionRequest request;
        request.security_margin = c.margin;
        coal::CollisionResult result;
        coal::collide(&a, &b, request, result);
        EXPECT_EQ(result.isCollision(), c.collides) << "offset " << c.offset;

        coal::DistanceRequest distance_request;
        coal::DistanceResult distance_result;
        coal::distance(&a, &b, distance_request, distance_result);
        EXPECT_NEAR(distance_result.min_distance, c.distance, 1e-6) << "offset " << c.offset;
    }
}

}  // namespace
