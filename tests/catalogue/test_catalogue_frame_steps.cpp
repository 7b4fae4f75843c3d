// The matrix steps of the catalogue arms' forward kinematics against the frame operations they
// stand for, written with the frames' own products: every finite element bit for bit, a NaN where
// the frame operation gives one.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "../../robots/models/catalogue_arm.hpp"

using namespace orvalt;
using namespace orvalt::robots::catalogue;

namespace {

void expect_same_elements(const double* expected, const double* actual, int count, const char* what) {
    for (int e = 0; e < count; ++e) {
        if (std::isnan(expected[e])) {
            EXPECT_TRUE(std::isnan(actual[e])) << what << ", element " << e;
            continue;
        }
        EXPECT_EQ(std::memcmp(expected + e, actual + e, sizeof(double)), 0)
            << what << ", element " << e << ": " << expected[e] << " against " << actual[e];
    }
}

//! Frames with every kind of element: turned at random, exact quarter turns with zeros of both
//! signs, and one with a NaN.
std::vector<Frame> input_frames() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<Frame> frames;
    for (int k = 0; k < 300; ++k) {
        Frame frame = Frame::Identity();
        const Eigen::Vector3d axis = Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).normalized();
        frame.linear() = Eigen::AngleAxisd(3.2 * unit(rng), axis).toRotationMatrix();
        frame.translation() << unit(rng), unit(rng), unit(rng);
        frames.push_back(frame);
    }
    Frame quarter = Frame::Identity();
    quarter.linear() << 0.0, -1.0, -0.0, 1.0, -0.0, 0.0, -0.0, 0.0, 1.0;
    quarter.translation() << -0.0, 0.0, 0.5;
    frames.push_back(quarter);
    frames.push_back(Frame::Identity());
    Frame broken = frames.front();
    broken.linear()(1, 2) = std::numeric_limits<double>::quiet_NaN();
    frames.push_back(broken);
    return frames;
}

//! The offset as the frame operation: out = in · Trans(offset) · rotations(offset).
template <Offset offset>
void apply_offset(const Frame& in, Frame& out) {
    constexpr auto p = offset.translation;
    if constexpr (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0) {
        out.translation() = in.translation();
    } else {
        out.translation() = in.translation() + in.linear() * Vector3(p[0], p[1], p[2]);
    }
    Matrix3 r = in.linear();
    apply_rotations<offset>(r);
    out.linear() = r;
}

template <Offset offset>
void expect_offset_as_frame_operation(const char* what) {
    for (const Frame& in : input_frames()) {
        Frame expected = Frame::Identity();
        Frame actual = Frame::Identity();
        apply_offset<offset>(in, expected);
        offset_matrix<offset>(in.matrix().data(), actual.matrix().data());
        expect_same_elements(expected.matrix().data(), actual.matrix().data(), 16, what);
    }
}

}  // namespace

TEST(CatalogueFrameSteps, OffsetsAsTheFrameOperation) {
    // Translations with one, two and three terms, which the product sums in different orders, and
    // no, quarter and general rotations.
    expect_offset_as_frame_operation<at(0, 0, 0)>("no offset");
    expect_offset_as_frame_operation<at(0, 0, 0.1807)>("along z");
    expect_offset_as_frame_operation<at(0, -0.137, 0.6127)>("in the y-z plane");
    expect_offset_as_frame_operation<at(0.3, -0.137, 0.6127)>("three terms");
    expect_offset_as_frame_operation<at(0.11655, 0.0, -0.25, ry(0, 1))>("quarter turn");
    expect_offset_as_frame_operation<at(-0.07, 0.2, 0.33, rx(0, -1), rz(0.6, 0.8))>("two rotations");
}

TEST(CatalogueFrameSteps, JointTurnsAsTheFrameOperation) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> angle(-7.0, 7.0);
    for (const Frame& in : input_frames()) {
        for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
            for (const double q : {angle(rng), angle(rng), 0.0, M_PI / 2, -M_PI}) {
                double s, c;
                ::sincos(q, &s, &c);
                Matrix3 expected = in.linear();
                rotate(expected, axis, c, s);
                Frame actual = in;
                rotate_columns(actual.matrix().data(), axis, c, s);
                for (int column = 0; column < 3; ++column) {
                    expect_same_elements(expected.col(column).data(), actual.matrix().col(column).data(), 3,
                                         "joint turn");
                }
            }
        }
    }
}
