// Frames entering from outside are rigid transforms: a matrix that is not one is refused, one that
// is one within rounding is kept as it is, so products and inverses stay right.

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>

using nlohmann::json;
using orvalt::Frame;
using orvalt::OrvaltError;
using Matrix = std::array<double, 16>;

namespace {

// Four normal draws, normalised, give a rotation spread evenly over all orientations. The parts
// are written straight into the frame, so from_matrix has no hand in the reference it is tested
// against.
Frame random_rigid(std::mt19937& random) {
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> position(-5.0, 5.0);
    const Eigen::Quaterniond q =
        Eigen::Quaterniond(normal(random), normal(random), normal(random), normal(random)).normalized();
    Frame frame;
    frame.linear() = q.toRotationMatrix();
    frame.translation() = Eigen::Vector3d(position(random), position(random), position(random));
    return frame;
}

// Returns the larger of two errors: the worst entry of RᵀR - I, and the distance of the
// determinant from 1. The second is needed because a reflection also satisfies RᵀR = I, but has
// determinant -1.
double rotation_error(const Frame& frame) {
    const Eigen::Matrix3d r = frame.linear();
    return std::max((r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
                    std::abs(r.determinant() - 1.0));
}

// True if from_matrix throws an OrvaltError, whose type and wording are checked on the way. Any
// other exception passes through and fails the calling test.
bool refused(const Matrix& m) {
    try {
        (void)Frame::from_matrix(m);
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "frame");
        EXPECT_NE(error.message.find("is not a rigid transform"), std::string::npos) << error.message;
        return true;
    }
    return false;
}

}  // namespace

TEST(FrameRigidity, RandomRigidMatricesRoundTripExactly) {
    // The fixed seed repeats the same sequence on each run, so the index in a failure message
    // leads back to the same frame.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        const Frame frame = random_rigid(random);
        // Equality is exact, so from_matrix may not re-orthonormalise an accepted matrix, which
        // would change its last bits.
        EXPECT_EQ(Frame::from_matrix(frame.to_matrix()), frame) << i;
        EXPECT_EQ(json(frame).get<Frame>(), frame) << i;
        // The isometry inverse transposes the rotation instead of solving for it, which is right
        // only for an orthonormal matrix.
        const Frame product = Frame::from_matrix(frame.to_matrix()) * Frame(frame.inverse(Eigen::Isometry));
        EXPECT_TRUE(product.isApprox(Frame::Identity(), 1e-12)) << i;
    }
}

TEST(FrameRigidity, RandomNonRigidMatricesAreRefused) {
    std::mt19937 random(11);
    // The lower bounds keep each case clearly beyond rounding: a factor of 1.01 already puts
    // 1.0201 on the diagonal of RᵀR.
    std::uniform_real_distribution<double> factor(1.01, 3.0);
    std::uniform_real_distribution<double> small(0.01, 0.5);
    for (int i = 0; i < 200; ++i) {
        const Frame rigid = random_rigid(random);
        const Eigen::Matrix3d r = rigid.linear();
        Eigen::Matrix3d scale = Eigen::Matrix3d::Identity();
        scale(i % 3, i % 3) = factor(random);
        Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
        // A shear keeps the determinant at 1, so only the orthonormality check can catch it; the
        // reflection below is the opposite case.
        shear(i % 3, (i + 1) % 3) = small(random);
        Eigen::Matrix3d reflection = Eigen::Matrix3d::Identity();
        reflection(i % 3, i % 3) = -1.0;
        for (const Eigen::Matrix3d& linear :
             {Eigen::Matrix3d(r * scale), Eigen::Matrix3d(r * shear), Eigen::Matrix3d(r * reflection),
              Eigen::Matrix3d(factor(random) * r), Eigen::Matrix3d(Eigen::Matrix3d::Zero())}) {
            Frame bad = rigid;
            // Writing through linear() skips the check in from_matrix, which lets the test build a
            // frame that is not rigid.
            bad.linear() = linear;
            EXPECT_TRUE(refused(bad.to_matrix())) << i;
        }
        Matrix projective = rigid.to_matrix();
        // Index 3 + 4 * column is the last row: for i = 1 it is entry 7, which must be 0 in a
        // rigid transform.
        projective[3 + 4 * (i % 3)] = small(random);
        EXPECT_TRUE(refused(projective)) << i;
        // Row-major: the translation lands in the last row.
        const Eigen::Matrix4d transposed = rigid.matrix().transpose();
        Matrix row_major;
        std::copy(transposed.data(), transposed.data() + 16, row_major.begin());
        EXPECT_TRUE(refused(row_major)) << i;
    }
    Matrix not_numbers = Frame::Identity().to_matrix();
    // Comparisons with NaN are false, so a check written as "error greater than tolerance" would
    // let this matrix through.
    not_numbers[5] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(refused(not_numbers));
    not_numbers[5] = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(refused(not_numbers));
}

TEST(FrameRigidity, TheScaledFrameOfTheReportIsRefusedEverywhere) {
    // Twice the identity with translation (1, 2, 3): RᵀR is 4 on the diagonal and the determinant
    // is 8.
    const Matrix scaled {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    try {
        (void)Frame::from_matrix(scaled);
        ADD_FAILURE() << "accepted";
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.message,
                  "The matrix [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1] is not a rigid transform: "
                  "its rotation part must be orthonormal with determinant 1 and its last row "
                  "(0, 0, 0, 1), in column-major order.");
    }
    // The JSON form is read as by from_matrix, and the target stays as it was.
    Frame target = Frame::from_translation(1, 1, 1);
    EXPECT_THROW(orvalt::from_json(json(scaled), target), OrvaltError);
    EXPECT_EQ(target, Frame::from_translation(1, 1, 1));
}

TEST(FrameRigidity, NearlyRigidStoredMatricesLoadUnchanged) {
    std::mt19937 random(3);
    for (const double digits : {1e-9, 1e-6}) {
        for (int i = 0; i < 50; ++i) {
            Matrix stored = random_rigid(random).to_matrix();
            for (double& value : stored) {
                // Mimics a file with few decimals: each entry moves by at most half a step, 5e-7
                // for the coarser one.
                value = std::round(value / digits) * digits;
            }
            const Frame frame = Frame::from_matrix(stored);
            EXPECT_EQ(frame.to_matrix(), stored) << digits;
            const Frame product = frame * Frame(frame.inverse(Eigen::Isometry));
            // The transposed rotation is no longer the exact inverse, and its error is multiplied
            // by translations of up to 5 per axis, so the bound grows with the rounding step.
            EXPECT_TRUE(product.isApprox(Frame::Identity(), 20 * digits)) << digits;
        }
    }
}

TEST(FrameRigidity, QuaternionsOfAnyScaleGiveRotations) {
    struct Case {
        std::array<double, 4> q;
        Frame expected;
    };
    // Squaring 1e300 overflows to infinity and squaring 1e-300 underflows to zero, so a plain norm
    // fails on both. Only the ratio of the parts matters: equal scalar and x parts mean a turn of
    // 2 * atan(1) = pi / 2 about x.
    const Case cases[] = {
        {{1e300, 1e300, 0, 0}, Frame::Rx(M_PI / 2)},   {{1e200, 1e-200, 0, 0}, Frame::Identity()},
        {{1e-300, 0, 0, 1e-300}, Frame::Rz(M_PI / 2)}, {{0, 0, 3, 0}, Frame::Ry(M_PI)},
        {{1 + 1e-9, 0, 0, 0}, Frame::Identity()},
    };
    for (const auto& c : cases) {
        const Frame frame = Frame::from_quaternion(1, 2, 3, c.q[0], c.q[1], c.q[2], c.q[3]);
        EXPECT_TRUE(frame.matrix().allFinite());
        EXPECT_LT(rotation_error(frame), 1e-15) << c.q[0];
        EXPECT_TRUE(frame.linear().isApprox(c.expected.linear(), 1e-12)) << c.q[0];
        EXPECT_EQ(frame.translation(), Eigen::Vector3d(1, 2, 3));
    }
    const double inf = std::numeric_limits<double>::infinity();
    // A zero, infinite or NaN quaternion has no direction to normalise, so it must be refused
    // rather than give a frame of NaNs.
    for (const auto& q : {std::array<double, 4> {0, 0, 0, 0}, std::array<double, 4> {inf, 0, 0, 0},
                          std::array<double, 4> {1, std::nan(""), 0, 0}}) {
        EXPECT_THROW((void)Frame::from_quaternion(0, 0, 0, q[0], q[1], q[2], q[3]), OrvaltError);
    }
}

TEST(FrameRigidity, InterpolationStaysRigid) {
    const Frame a = Frame::from_euler(0, 0, 0, 0.1, 0.2, 0.3);
    const Frame b = Frame::from_euler(1, 1, 1, -0.4, 0.5, 1.2);
    // Huge but finite factors are valid: the angle wraps round many times, yet the result must
    // still be a rotation. The translation is not checked here, as it grows with the factor.
    for (const double t : {1e300, -1e300, 1e30, 12345.678}) {
        const Frame f = a.interpolate(t, b);
        EXPECT_LT(rotation_error(f), 1e-11) << t;
    }
    for (const double t : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW((void)a.interpolate(t, b), OrvaltError) << t;
    }
}
