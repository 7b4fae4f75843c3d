// Every motion kind returns trajectories that keep the robot's position, velocity, acceleration
// and jerk limits, measured from the samples alone, with reported velocities and accelerations
// that agree with the positions. Seeded random cases of each kind on a 6- and a 7-axis arm.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_joints.hpp"
#include "sample_limits.hpp"
#include "temporary_home.hpp"

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/path_following_motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt {
namespace {

using Joints = std::vector<double>;

using test::iiwa_centre;
using test::joints_around;
using test::joints_within;
using test::uniform_in;
using test::ur_centre;

//! Counts the successes and checks each successful trajectory from its samples.
struct LimitProperty {
    explicit LimitProperty(const Robot& checked) : robot(checked) {}

    // Held by reference, so the arm must outlive this object; the fixture's shared pointers see to
    // that in the tests below.
    const Robot& robot;
    int planned = 0;
    // Counts every plan that returned a trajectory, including one whose samples then break a
    // limit.
    int succeeded = 0;
    //! The errors of the failed plans, for a readable failure.
    std::string errors;

    // A failed plan is only recorded and yields null, while a breached limit fails the test at
    // once. The returned pointer refers into `result`, so a caller that goes on to use it must
    // keep the result in a named variable. Where the plan is passed as a temporary, the pointer is
    // ignored.
    const Trajectory* check(const std::expected<Trajectory, PlanningError>& result, const std::string& which) {
        ++planned;
        if (!result) {
            errors += which + ": " + result.error().description + "\n";
            return nullptr;
        }
        ++succeeded;
        const auto report = testing::measure_sample_limits(*result, robot);
        // EXPECT rather than ASSERT: the run goes on after a breach, and the caller still gets the
        // trajectory for its own checks.
        EXPECT_TRUE(report.keeps_limits()) << which << ": " << report.samples_beyond << " of " << report.samples
                                           << " samples beyond the limits, first " << report.first_breach;
        return &*result;
    }
};

class LimitProperties : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the arms and destroyed after them, and it
    // outlives every planner local to a test body.
    test::TemporaryHome home {"orvalt-limit-properties-test"};
    std::shared_ptr<RobotArm> ur = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<RobotArm> iiwa = std::make_shared<robots::KukaIiwa7>();
};

TEST_F(LimitProperties, PointToPointWithCartesianSections) {
    auto environment = std::make_shared<Environment>(ur);
    LimitProperty property(*ur);
    std::mt19937 random(28);
    for (int k = 0; k < 6; ++k) {
        Planner planner(environment);
        // Each case gets its own fixed planner seed, so a failure reported as "case 3" can be
        // planned again with seed 3.
        planner.set_seed(static_cast<std::uint32_t>(k));
        Motion motion("sections", ur, joints_around(ur_centre, 0.6, random), joints_around(ur_centre, 0.6, random));
        motion.linear_retraction = LinearSection {Frame::from_translation(0, 0, -uniform_in(0.04, 0.12, random))};
        motion.linear_approach = LinearSection {Frame::from_translation(0, 0, -uniform_in(0.04, 0.12, random))};
        property.check(planner.plan(motion), "case " + std::to_string(k));
    }
    // Random starts and goals need not all be plannable, so two of the six may fail. The floor
    // keeps the test from passing with hardly any trajectory measured.
    EXPECT_GE(property.succeeded, 4) << property.errors;
}

TEST_F(LimitProperties, LinearMotionsStayOnTheLine) {
    for (const auto& arm : {ur, iiwa}) {
        const Joints& centre = arm->get_degrees_of_freedom() == 6 ? ur_centre : iiwa_centre;
        auto environment = std::make_shared<Environment>(arm);
        // Created anew for each arm, as is the generator, so that the floor on successes below
        // applies to each arm separately and one cannot make up for the other.
        LimitProperty property(*arm);
        std::mt19937 random(28);
        for (int k = 0; k < 16; ++k) {
            Planner planner(environment);
            const Joints start = joints_around(centre, 0.6, random);
            const Frame move = Frame::from_euler(uniform_in(-0.3, 0.3, random), uniform_in(-0.3, 0.3, random),
                                                 uniform_in(-0.3, 0.3, random), uniform_in(-0.3, 0.3, random),
                                                 uniform_in(-0.3, 0.3, random), uniform_in(-0.3, 0.3, random));
            const Frame from = arm->calculate_tcp(start);
            // Multiplying on the right applies the move in the tool's own frame at the start, not
            // in the base frame.
            const Frame to = from * move;
            const LinearMotion motion("line", arm, start, CartesianWaypoint(to, start));
            const auto result = planner.plan(motion);
            const Trajectory* trajectory = property.check(result, arm->name + " case " + std::to_string(k));
            if (trajectory == nullptr) {
                continue;
            }
            const Eigen::Vector3d a = from.translation();
            // Unit length is needed for the projection below, where the dot product must give the
            // distance along the line.
            const Eigen::Vector3d direction = (to.translation() - a).normalized();
            double off_line = 0.0;
            for (const auto& q : trajectory->positions) {
                const Eigen::Vector3d p = arm->calculate_tcp(q).translation() - a;
                // Takes away the part of the offset that runs along the line and measures what is
                // left. With direction (1, 0, 0) and p = (0.2, 3e-7, 0), the dot product is 0.2,
                // the remainder (0, 3e-7, 0), and the distance 3e-7 passes the 1e-6 bound. Only
                // the position counts: neither the orientation nor overshoot past the ends shows
                // up here.
                off_line = std::max(off_line, (p - p.dot(direction) * direction).norm());
            }
            EXPECT_LT(off_line, 1e-6) << arm->name << " case " << k;
        }
        EXPECT_GE(property.succeeded, 8) << arm->name << "\n" << property.errors;
    }
}

TEST_F(LimitProperties, TcpSpeedCutoffHoldsAtEverySample) {
    auto environment = std::make_shared<Environment>(ur);
    LimitProperty property(*ur);
    std::mt19937 random(28);
    for (int k = 0; k < 6; ++k) {
        Planner planner(environment);
        Motion motion("cutoff", ur, joints_around(ur_centre, 0.9, random), joints_around(ur_centre, 0.9, random));
        const double cutoff = uniform_in(0.1, 0.4, random);
        motion.cartesian_tcp_speed_cutoff = cutoff;
        const auto result = planner.plan(motion);
        const Trajectory* trajectory = property.check(result, "case " + std::to_string(k));
        if (trajectory == nullptr) {
            continue;
        }
        double fastest = 0.0;
        for (std::size_t i = 0; i < trajectory->positions.size(); ++i) {
            // The speed depends on the joint positions as well as the velocities, so both must
            // come from the same sample; the loop relies on the two lists running in parallel.
            fastest = std::max(fastest, ur->calculate_tcp_speed(trajectory->positions[i], trajectory->velocities[i]));
        }
        // The margin is relative and covers rounding only: a cutoff of 0.4 admits at most 4e-10
        // more.
        EXPECT_LE(fastest, cutoff * (1.0 + 1e-9)) << "case " << k;
    }
    EXPECT_GE(property.succeeded, 5) << property.errors;
}

TEST_F(LimitProperties, PathFollowingOnLinesAndArcs) {
    auto environment = std::make_shared<Environment>(ur);
    for (const bool arcs : {false, true}) {
        LimitProperty property(*ur);
        std::mt19937 random(28);
        for (int k = 0; k < 6; ++k) {
            Planner planner(environment);
            const Joints start = joints_around(ur_centre, 0.6, random);
            const Frame from = ur->calculate_tcp(start);
            Path path;
            if (!arcs) {
                // Multiplying on the left shifts the frame along the base axes and leaves its
                // orientation unchanged, so this line is a pure translation.
                const Frame to = Frame::from_translation(uniform_in(-0.3, 0.3, random), uniform_in(-0.3, 0.3, random),
                                                         uniform_in(-0.3, 0.3, random)) *
                                 from;
                path = Path(std::make_shared<LinearPath>(from, to));
            } else {
                const Eigen::Vector3d p = from.translation();
                const double radius = uniform_in(0.05, 0.25, random);
                const double turn = uniform_in(0.0, 2.0 * M_PI, random);
                // The centre lies at the height of the start and exactly one radius away from it,
                // in a random direction, so the arc begins at the tool position. With radius 0.1
                // and turn 0 it is at p.x + 0.1, p.y.
                const std::array<double, 3> centre {p.x() + radius * std::cos(turn), p.y() + radius * std::sin(turn),
                                                    p.z()};
                path = Path(std::make_shared<CircularPath>(from, uniform_in(0.5, 2.0, random), centre,
                                                           std::array<double, 3> {0.0, 0.0, 1.0}, false));
            }
            PathFollowingMotion motion("follow", ur, path, uniform_in(0.05, 0.5, random));
            // The path begins at the tool pose of these joints, so the reference is a
            // configuration that reaches its first frame exactly.
            motion.reference_config = start;
            property.check(planner.plan(motion), std::string(arcs ? "arc" : "line") + " case " + std::to_string(k));
        }
        EXPECT_GE(property.succeeded, 4) << (arcs ? "arcs" : "lines") << "\n" << property.errors;
    }
}

TEST_F(LimitProperties, SevenAxisArmAmongBoxesKeepsItsPositionLimits) {
    auto environment = std::make_shared<Environment>(iiwa);
    // The boxes have a generator of their own, so changing their number or placement leaves the
    // drawn joint cases as they are.
    std::mt19937 boxes(7);
    for (int b = 0; b < 6; ++b) {
        const double angle = uniform_in(0.0, 2.0 * M_PI, boxes);
        const double distance = uniform_in(0.45, 0.8, boxes);
        // Boxes stand in a ring 0.45 to 0.8 from the vertical axis through the origin. Starts and
        // goals are not tested against them here, hence the lower floor of three successes.
        environment->add_obstacle(Box(0.1f, 0.1f, 0.1f),
                                  Frame::from_translation(distance * std::cos(angle), distance * std::sin(angle),
                                                          uniform_in(0.1, 0.9, boxes)));
    }
    LimitProperty property(*iiwa);
    std::mt19937 random(28);
    for (int k = 0; k < 6; ++k) {
        Planner planner(environment);
        planner.set_seed(static_cast<std::uint32_t>(k));
        const Motion motion("boxes", iiwa, joints_within(iiwa_centre, 1.2, *iiwa, random),
                            joints_within(iiwa_centre, 1.2, *iiwa, random));
        property.check(planner.plan(motion), "case " + std::to_string(k));
    }
    EXPECT_GE(property.succeeded, 3) << property.errors;
}

TEST_F(LimitProperties, APathThroughAWaypointOnAJointLimitStaysWithinIt) {
    auto environment = std::make_shared<Environment>(iiwa);
    const auto min = iiwa->get_min_position();
    const auto max = iiwa->get_max_position();
    LimitProperty property(*iiwa);
    for (std::size_t joint = 0; joint < 7; ++joint) {
        for (const bool upper : {false, true}) {
            Planner planner(environment);
            planner.set_seed(7);
            // The joint runs far to its limit and then back only a little: a profile that passes
            // the waypoint still moving towards the limit would overshoot it.
            const double limit = upper ? max[joint] : min[joint];
            // Sign that leads from the limit back into the range. For an upper limit of 2.0 the
            // start is 0.8 and the goal 1.95; for a lower limit of -2.0 they are -0.8 and -1.95.
            const double inwards = upper ? -1.0 : 1.0;
            Joints start = iiwa_centre;
            Joints on_limit = iiwa_centre;
            Joints goal = iiwa_centre;
            start[joint] = limit + inwards * 1.2;
            // Exactly on the limit, with no margin, while the other joints keep their centre
            // values in all three configurations.
            on_limit[joint] = limit;
            goal[joint] = limit + inwards * 0.05;
            Motion motion("limit", iiwa, start, goal);
            motion.waypoints = {on_limit};
            property.check(planner.plan(motion), "joint " + std::to_string(joint) + (upper ? " upper" : " lower"));
        }
    }
    // Seven joints with two limits each make 14 cases, of which four may fail to plan.
    EXPECT_GE(property.succeeded, 10) << property.errors;
}

}  // namespace
}  // namespace orvalt
