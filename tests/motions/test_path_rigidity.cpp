// Path segments refuse the poses and axes that describe no motion of a rigid tool: a pose whose
// rotation part is not a rotation (the planner would follow it for minutes and get nowhere), and an
// arc turning about its own radius, which reports a length but never moves.

#include <orvalt/motions/path.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "motion_tests.hpp"
#include "path_tests.hpp"

using namespace orvalt;
using orvalt::test::at;
using orvalt::test::orvalt_message;
using orvalt::test::turned;

namespace path_rigidity {

using nlohmann::json;

Frame with_entry(Frame frame, int row, int column, double value) {
    frame.matrix()(row, column) = value;
    return frame;
}

TEST(PathRigidity, SegmentsRefusePosesThatAreNotRigid) {
    const Frame rigid = turned(0.5, -0.2, 0.3, 0.7);
    Frame mirrored = rigid;
    mirrored.matrix()(2, 2) = -mirrored.matrix()(2, 2);
    struct Case {
        const char* name;
        Frame pose;
    };
    const Case cases[] = {
        {"a stretched rotation", with_entry(rigid, 0, 1, 6.0)},
        {"a rotation off by 1e-4", with_entry(rigid, 1, 1, rigid.matrix()(1, 1) + 1e-4)},
        {"a reflection", mirrored},
        {"a NaN rotation entry", with_entry(rigid, 2, 0, std::nan(""))},
        {"an infinite translation", with_entry(rigid, 0, 3, std::numeric_limits<double>::infinity())},
    };
    const std::array<double, 3> center {0.4, 0.0, 0.3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(orvalt_message([&] { LinearPath(c.pose, rigid); }).find("path: The start ["), std::string::npos);
        EXPECT_NE(orvalt_message([&] { LinearPath(rigid, c.pose); }).find("path: The goal ["), std::string::npos);
        EXPECT_NE(orvalt_message([&] {
                      CircularPath(c.pose, 1.0, center, {0, 0, 1}, false);
                  }).find("is not a rigid transform"),
                  std::string::npos);
        EXPECT_NE(orvalt_message([&] {
                      CircularPath(c.pose, at(0.4, 0.2, 0.3), center, true);
                  }).find("is not a rigid transform"),
                  std::string::npos);
    }
    const std::string stretched = orvalt_message([&] { LinearPath(with_entry(rigid, 0, 1, 6.0), rigid); });
    EXPECT_NE(stretched.find(", 6, "), std::string::npos) << stretched;
    EXPECT_NE(stretched.find("] of the path is not a rigid transform: its rotation part must be a rotation matrix "
                             "and all its entries finite."),
              std::string::npos)
        << stretched;

    // Rounding, as in a pose written with a dozen digits, passes; so does the goal's rotation of an arc
    // through three points, which the arc does not use.
    const Frame rounded = with_entry(rigid, 0, 0, rigid.matrix()(0, 0) + 1e-9);
    EXPECT_NO_THROW(LinearPath(rounded, rigid));
    EXPECT_NO_THROW(CircularPath(rigid, with_entry(at(0.4, 0.2, 0.3), 0, 1, 6.0), center, true));
}

TEST(PathRigidity, ReadingRefusesPosesThatAreNotRigid) {
    const json start = with_entry(turned(0.5, -0.2, 0.3, 0.7), 0, 1, 6.0);
    const json rigid = turned(0.5, -0.2, 0.3, 0.7);
    const json segments[] = {
        {{"type", "linear"}, {"start", start}, {"goal", rigid}},
        {{"type", "linear"}, {"start", rigid}, {"goal", start}},
        {{"type", "circular"},
         {"start", start},
         {"theta", 1.0},
         {"center", {0.4, 0.0, 0.3}},
         {"normal", {0, 0, 1}},
         {"radius", 0.1},
         {"length", 0.1}},
    };
    for (const auto& segment : segments) {
        SCOPED_TRACE(segment.dump());
        Path path;
        const json document {{"class", "path"}, {"length", 0.1}, {"segments", json::array({segment})}};
        EXPECT_THROW(path.from_json(document), OrvaltError);
        EXPECT_TRUE(path.segments.empty());
    }
}

// An arc from (0.5, 0, 0.3) about the center (0.4, 0, 0.3): its radius points along x.
TEST(PathRigidity, AnArcTurningAboutItsRadiusIsRefused) {
    const Frame start = at(0.5, 0.0, 0.3);
    const std::array<double, 3> center {0.4, 0.0, 0.3};
    for (const std::array<double, 3> normal : {std::array<double, 3> {1, 0, 0}, {-2, 0, 0}, {1, 1e-12, 0}}) {
        SCOPED_TRACE(std::to_string(normal[0]));
        EXPECT_NE(orvalt_message([&] { CircularPath(start, M_PI / 2, center, normal, false); })
                      .find("of the circular path lies along its radius from the center [0.4, 0, 0.3] to the start "
                            "[0.5, 0, 0.3], so the arc about it would stand still."),
                  std::string::npos);
    }
    json arc {{"type", "circular"},  {"start", json(start)}, {"theta", M_PI / 2}, {"center", center},
              {"normal", {1, 0, 0}}, {"radius", 0.1},        {"length", 0.157}};
    CircularPath read;
    EXPECT_NE(orvalt_message([&] { read.from_json(arc); }).find("lies along its radius"), std::string::npos);

    // A normal that leaves the radius moves the tool; an arc whose start is its center has no length.
    const CircularPath tilted(start, M_PI / 2, center, {1, 0, 1}, false);
    EXPECT_GT((tilted.position(tilted.length).translation() - start.translation()).norm(), 0.01);
    const CircularPath point(at(0.4, 0.0, 0.3), M_PI / 2, center, {1, 0, 0}, false);
    EXPECT_EQ(point.length, 0.0);
    arc["normal"] = {0, 0, 1};
    EXPECT_NO_THROW(read.from_json(arc));
}

}  // namespace path_rigidity
