// The world box of a posed object against the collision library's own computation.

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <coal/shape/geometric_shapes.h>

#include "../../environment/collision_world.hpp"

using namespace orvalt;

namespace {

// Poses one collision object 20000 times and requires compute_world_box to give the same bytes as
// the library's computeAABB. Each draw sets a local box and a pose, keeps a copy of the library's
// result, blanks the object's box and lets compute_world_box fill it again. Comparing bytes tells
// 0.0 from -0.0, which == would not; a NaN matches any other NaN, whatever its bits.
void expect_same(double expected, double actual, const char* what, int k) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " " << k;
        return;
    }
    EXPECT_EQ(std::memcmp(&expected, &actual, sizeof(double)), 0)
        << what << " " << k << ": " << expected << " against " << actual;
}

}  // namespace

TEST(WorldBox, IsTheLibrarysBoxBitForBit) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto shape = std::make_shared<coal::Box>(0.3, 0.2, 0.5);
    coal::CollisionObject object(shape);
    for (int draw = 0; draw < 20000; ++draw) {
        // Local boxes off centre, so that the turned box's sums have terms of every sign.
        shape->aabb_local.min_ = coal::Vec3s(unit(rng), unit(rng), unit(rng)) - coal::Vec3s::Constant(1.0);
        // The draws lie between -1 and 1, so min stays within -2 to 0 and max within 0 to 2: the
        // box is never inverted.
        shape->aabb_local.max_ = coal::Vec3s(unit(rng), unit(rng), unit(rng)) + coal::Vec3s::Constant(1.0);
        Eigen::Matrix3d rotation =
            Eigen::AngleAxisd(3.0 * unit(rng), Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized())
                .toRotationMatrix();
        // Remainders 4 and 5 keep the random rotation, a third of all draws.
        switch (draw % 6) {
        case 0:
            rotation.setIdentity();
            break;
        case 1:  // within the library's tolerance of the identity, and just outside it
            rotation.setIdentity();
            // Draws 1 and 13 take the smaller factor, draws 7 and 19 the larger.
            rotation(0, 1) = (draw % 12 == 1 ? 1e-13 : 1e-11) * unit(rng);
            rotation(2, 2) = 1.0 - 1e-13;
            break;
        case 2:
            rotation << 0, -1, 0, 1, -0.0, 0, -0.0, 0, 1;
            break;
        case 3:
            rotation(1, 1) = std::nan("");
            break;
        default:
            break;
        }
        coal::Transform3s pose;
        pose.setTransform(rotation, coal::Vec3s(unit(rng), unit(rng), unit(rng)));
        object.setTransform(pose);
        object.computeAABB();
        const coal::AABB expected = object.getAABB();
        // Without this reset the library's box would still be there, and a compute_world_box that
        // wrote nothing would pass.
        object.getAABB() = coal::AABB();
        compute_world_box(object);
        for (int k = 0; k < 3; ++k) {
            expect_same(expected.min_[k], object.getAABB().min_[k], "min", k);
            expect_same(expected.max_[k], object.getAABB().max_[k], "max", k);
        }
    }
}
