/*
 * Checks the geometry of frames and twists: building them, converting them back, measuring,
 * interpolating and passing them through JSON. Rotations are compared within a tolerance because
 * several angle triples can describe the same one, while equality between frames is exact.
 * Matrices are flat arrays of 16 numbers in column-major order, both in memory and in JSON.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/frame.hpp>

using nlohmann::json;
using orvalt::Frame;
using orvalt::Twist;

namespace {

// Compares the rotation parts only; translations are ignored. isApprox is relative to the norm of
// the matrices, which for a rotation is the square root of 3, so the default allows a difference
// of about 1.7e-12.
void expect_rotation_near(const Frame& a, const Frame& b, double tolerance = 1e-12) {
    EXPECT_TRUE(a.linear().isApprox(b.linear(), tolerance)) << a.linear() << "\n!=\n" << b.linear();
}

TEST(Frame, EulerComposesXYZInOrder) {
    const Frame f = Frame::from_euler(1, 2, 3, 0.3, -0.7, 1.1);
    expect_rotation_near(f, Frame(Frame::Rx(0.3) * Frame::Ry(-0.7) * Frame::Rz(1.1)));
    // The first row of Rx(a) * Ry(b) * Rz(c) is (cos b cos c, -cos b sin c, sin b). With b = -0.7
    // and c = 1.1 the first entry is 0.764842 * 0.453596 = 0.346929. Another order of the factors
    // would change this row.
    EXPECT_NEAR(f.linear()(0, 0), 0.346929, 1e-6);
    EXPECT_NEAR(f.linear()(0, 1), -0.681633, 1e-6);
    EXPECT_NEAR(f.linear()(0, 2), -0.644218, 1e-6);
    EXPECT_EQ(f.translation(), Eigen::Vector3d(1, 2, 3));
}

TEST(Frame, EulerRoundTrips) {
    const std::array<double, 3> angles[] = {{0.3, -0.7, 1.1}, {-0.5, 0.2, 0.3}, {2.0, 1.2, -3.0}, {0.1, 1.5, 0.2}};
    for (const auto& [a, b, c] : angles) {
        const Frame f = Frame::from_euler(0.1, 0.2, 0.3, a, b, c);
        const auto e = f.to_euler();
        // The first angle is kept within 0 to pi, so the angles may differ from those put in; the
        // test therefore compares the rebuilt rotation.
        EXPECT_GE(e[3], 0.0);
        EXPECT_LE(e[3], M_PI);
        expect_rotation_near(Frame::from_euler(e[0], e[1], e[2], e[3], e[4], e[5]), f);
    }
    // A negative first angle comes back as the equivalent triple.
    const auto e = Frame::from_euler(0, 0, 0, -0.5, 0.2, 0.3).to_euler();
    // Shifting the first and third angles by pi and replacing the second by pi minus itself gives
    // the same rotation: (-0.5, 0.2, 0.3) becomes (pi - 0.5, pi - 0.2, 0.3 - pi).
    EXPECT_NEAR(e[3], M_PI - 0.5, 1e-12);
    EXPECT_NEAR(e[4], M_PI - 0.2, 1e-12);
    EXPECT_NEAR(e[5], 0.3 - M_PI, 1e-12);

    for (double value : Frame::Identity().to_euler()) {
        EXPECT_EQ(value, 0.0);
    }
    const auto flipped = Frame::from_euler(0, 0, 0, M_PI, 0, 0).to_euler();
    // A half turn about x sits on the upper edge of the first angle's range and must not flip to
    // another triple.
    EXPECT_NEAR(flipped[3], M_PI, 1e-12);
    EXPECT_NEAR(flipped[4], 0.0, 1e-12);
    EXPECT_NEAR(flipped[5], 0.0, 1e-12);
}

TEST(Frame, QuaternionIsNormalised) {
    // The scalar part comes first, right after the three translation values.
    EXPECT_EQ(Frame::from_quaternion(0, 0, 0, 1, 0, 0, 0), Frame::Identity());
    EXPECT_EQ(Frame::from_quaternion(0, 0, 0, 2, 0, 0, 0), Frame::Identity());
    const Frame doubled = Frame::from_quaternion(0, 0, 0, 0, 2, 0, 0);
    // Without normalising, the entry 1 - 2(x² + z²) would be 1 - 8 = -7 for x = 2; with x scaled
    // to 1 it is -1.
    EXPECT_DOUBLE_EQ(doubled.linear()(1, 1), -1.0);  // a half turn about x, not a scaled matrix
}

TEST(Frame, MatrixStorageIsColumnMajor) {
    const auto m = Frame::from_translation(1, 2, 3).to_matrix();
    // Entry (row, column) sits at row + 4 * column, so the translation in column 3 takes indices
    // 12 to 14.
    EXPECT_EQ(m[12], 1);
    EXPECT_EQ(m[13], 2);
    EXPECT_EQ(m[14], 3);
    for (int i : {0, 5, 10, 15}) {
        EXPECT_EQ(m[i], 1);
    }
    EXPECT_EQ(Frame::from_matrix(m), Frame::from_translation(1, 2, 3));
    const auto rz = Frame::Rz(0.3);
    EXPECT_NEAR(rz.to_matrix()[1], std::sin(0.3), 1e-15);  // m(1, 0)
}

TEST(Frame, Distances) {
    EXPECT_NEAR(Frame::Rz(0.1).angular_distance(Frame::Rz(-0.1)), 0.2, 1e-12);
    EXPECT_EQ(Frame::Rz(0.7).angular_distance(Frame::Rz(0.7)), 0.0);
    // The direct difference is 6 rad; the distance takes the shorter way round, 2 pi - 6, about
    // 0.283.
    EXPECT_NEAR(Frame::Rx(3.0).angular_distance(Frame::Rx(-3.0)), 2 * M_PI - 6.0, 1e-12);
    EXPECT_NEAR(Frame::Rx(M_PI).angular_distance(Frame::Identity()), M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(Frame::from_translation(1, 2, 3).translational_distance(Frame::from_translation(4, 6, 3)), 5.0);
}

TEST(Frame, InterpolateAndExtrapolate) {
    const Frame a = Frame(Frame::from_translation(0, 0, 0) * Frame::Rz(0.2));
    const Frame b = Frame(Frame::from_translation(2, 4, 6) * Frame::Rz(0.2));
    const Frame mid = a.interpolate(0.5, b);
    expect_rotation_near(mid, a);
    EXPECT_TRUE(mid.translation().isApprox(Eigen::Vector3d(1, 2, 3)));
    // A factor above 1 extrapolates along the same line: twice (2, 4, 6) is (4, 8, 12).
    EXPECT_TRUE(a.interpolate(2, b).translation().isApprox(Eigen::Vector3d(4, 8, 12)));

    const Frame c = Frame::Rz(1.0);
    expect_rotation_near(Frame::Identity().interpolate(0.25, c), Frame::Rz(0.25));
    // The shortest way round: from 3 rad to -3 rad passes through pi.
    expect_rotation_near(Frame::Rz(3.0).interpolate(0.5, Frame::Rz(-3.0)), Frame::Rz(M_PI), 1e-9);
}

TEST(Frame, EqualityIsExact) {
    const Frame a = Frame::from_translation(1, 2, 3);
    Frame b = a;
    EXPECT_EQ(a, b);
    // Moves x by the smallest possible step, which any tolerance in the comparison would hide.
    b.data()[12] = std::nextafter(1.0, 2.0);
    EXPECT_FALSE(a == b);
    Frame c = a;
    c.data()[0] = NAN;
    // NaN is unequal to itself, so a frame holding one does not even equal itself.
    EXPECT_FALSE(c == c);
}

TEST(Frame, Json) {
    const json identity = Frame::Identity();
    EXPECT_EQ(identity.dump(), "[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]");

    json longer = json::array();
    // Builds a flat identity with one number too many; the reader takes the first 16 and ignores
    // the rest.
    for (int i = 0; i < 17; ++i) {
        longer.push_back(i == 0 || i == 5 || i == 10 || i == 15 ? 1 : 0);
    }
    longer[12] = 7;
    EXPECT_EQ(longer.get<Frame>(), Frame::from_translation(7, 0, 0));

    const Frame before = Frame::from_translation(1, 1, 1);
    struct Bad {
        json value;
        const char* message;
    };
    // The last array fails at its third element, after two numbers were read. The target must
    // still be unchanged afterwards, so a reader may not write entries into it as it goes.
    const Bad bad[] = {
        {json::object(), "[json.exception.type_error.302] type must be array, but is object"},
        {json::array({1, 2, 3}), "[json.exception.out_of_range.401] array index 3 is out of range"},
        {json::array({1, 2, "x", 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
         "[json.exception.type_error.302] type must be number, but is string"},
    };
    for (const auto& [value, message] : bad) {
        Frame target = before;
        try {
            orvalt::from_json(value, target);
            ADD_FAILURE() << value.dump();
        } catch (const json::exception& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(target, before);
    }
}

TEST(Twist, TransformCrossAndJson) {
    // With no rotation, the linear part becomes v + w x p: (1, 0, 0) + (0, 0, 1) x (0, 1, 0) = (1,
    // 0, 0) + (-1, 0, 0) = 0. The angular part stays as it was.
    const Twist t = Twist(1, 0, 0, 0, 0, 1).transform(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 1, 0));
    EXPECT_EQ(t.to_array(), (std::array<double, 6> {0, 0, 0, 0, 0, 1}));

    const Twist rotated = Twist(1, 2, 3, 0, 0, 0).transform(Frame::Rz(M_PI / 2).linear(), Eigen::Vector3d::Zero());
    // A quarter turn about z takes (1, 2, 3) to (-2, 1, 3).
    EXPECT_NEAR(rotated[0], -2, 1e-12);
    EXPECT_NEAR(rotated[1], 1, 1e-12);

    const Twist c = Twist(1, 0, 0, 0, 0, 1).cross(Twist(0, 1, 0, 1, 0, 0));
    // v x w' + w x v' = (1,0,0)x(1,0,0) + (0,0,1)x(0,1,0) = (-1, 0, 0); w x w' = (0, 1, 0)
    EXPECT_EQ(c.to_array(), (std::array<double, 6> {-1, 0, 0, 0, 1, 0}));
    EXPECT_EQ((Twist(1, 2, 3, 4, 5, 6) + Twist(1, 1, 1, 1, 1, 1)).to_array(),
              (std::array<double, 6> {2, 3, 4, 5, 6, 7}));

    const json j = Twist(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(j.dump(), "[1.0,2.0,3.0,4.0,5.0,6.0]");
    EXPECT_EQ(j.get<Twist>(), Twist(1, 2, 3, 4, 5, 6));
    EXPECT_THROW(json::array({1, 2}).get<Twist>(), json::out_of_range);
}

}  // namespace
