// The Cartesian TCP speed cutoff, judged from the returned samples: every cutoff that slowing can
// reach plans, the tool keeps it at every sample, the joints keep their limits, and sections at
// rest are slowed like the rest of the motion.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random_joints.hpp"
#include "sample_limits.hpp"
#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>

namespace orvalt {
namespace {

using Joints = std::vector<double>;
using Approximation = LinearSection::Approximation;

double fastest_tcp_speed(RobotArm& arm, const Trajectory& trajectory) {
    double fastest = 0.0;
    for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
        fastest = std::max(fastest, arm.calculate_tcp_speed(trajectory.positions[i], trajectory.velocities[i]));
    }
    return fastest;
}

std::expected<Trajectory, PlanningError> plan_with(const std::shared_ptr<RobotArm>& arm, Motion motion,
                                                   std::optional<double> cutoff, std::uint32_t seed) {
    Planner planner(std::make_shared<Environment>(arm));
    planner.set_seed(seed);
    motion.cartesian_tcp_speed_cutoff = cutoff;
    return planner.plan(motion);
}

//! Plans the motion under the cutoff and checks it from its samples: planned, the tool at or
//! under the cutoff at every sample, every joint within its limits. The plan, for more checks.
std::expected<Trajectory, PlanningError> expect_capped(const std::shared_ptr<RobotArm>& arm, const Motion& motion,
                                                       double cutoff, std::uint32_t seed, const std::string& which) {
    SCOPED_TRACE(which + ", cutoff " + std::to_string(cutoff));
    auto result = plan_with(arm, motion, cutoff, seed);
    EXPECT_TRUE(result.has_value()) << result.error().code << ": " << result.error().description;
    if (result) {
        EXPECT_LE(fastest_tcp_speed(*arm, *result), cutoff);
        const auto report = testing::measure_sample_limits(*result, *arm);
        EXPECT_TRUE(report.keeps_limits()) << report.first_breach;
    }
    return result;
}

class SpeedCutoff : public ::testing::Test {
protected:
    test::TemporaryHome home {"orvalt-speed-cutoff-test"};
    std::shared_ptr<RobotArm> ur = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<RobotArm> panda = std::make_shared<robots::FrankaPanda>();
    std::shared_ptr<RobotArm> iiwa = std::make_shared<robots::KukaIiwa7>();
    std::shared_ptr<RobotArm> gp12 = std::make_shared<robots::YaskawaGP12>();
};

// The samples of a slower run fall elsewhere on the profile, where the tool may move a little
// faster than at the samples before: the cutoffs just under the tool's own peak speed are where a
// single slow-down falls short.
TEST_F(SpeedCutoff, EveryCutoffNearTheToolsPeakSpeedPlansAndHoldsAtEverySample) {
    const std::vector<double> fractions {0.5, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.998, 0.999, 0.9995, 1.0};
    for (const auto& arm : {ur, panda, iiwa, gp12}) {
        int swept = 0;
        std::mt19937 random(5);
        const Joints& centre = arm->default_position;
        for (std::uint32_t draw = 0; draw < 3; ++draw) {
            const Motion motion("cutoff", arm, test::joints_within(centre, 1.0, *arm, random),
                                test::joints_within(centre, 1.0, *arm, random));
            const auto uncut = plan_with(arm, motion, std::nullopt, draw);
            if (!uncut) {
                continue;
            }
            ++swept;
            const double peak = fastest_tcp_speed(*arm, *uncut);
            for (const double fraction : fractions) {
                expect_capped(arm, motion, peak * fraction, draw,
                              arm->name + " draw " + std::to_string(draw) + ", fraction " + std::to_string(fraction));
            }
        }
        EXPECT_GE(swept, 2) << arm->name;
    }
    // A motion whose cutoffs of 0.99, 1 and 1.01 m/s were refused while 0.95 and 1.05 planned.
    const Motion motion("cutoff", panda, panda->default_position,
                        Joints {-0.5557, 0.3566, 0.1651, -2.4639, -0.1778, 2.8112, -1.1721});
    for (const double cutoff : {0.95, 0.99, 1.0, 1.001, 1.01, 1.05}) {
        expect_capped(panda, motion, cutoff, 0, "the Panda's motion");
    }
}

//! The samples of a planned motion split where a section meets the point-to-point part: the
//! junction's state appears twice at one time.
std::vector<Trajectory> pieces_of(const Trajectory& trajectory) {
    std::vector<Trajectory> pieces(1, Trajectory(trajectory.degrees_of_freedom));
    for (std::size_t i = 0; i < trajectory.times.size(); ++i) {
        if (i > 0 && !(trajectory.times[i] > trajectory.times[i - 1])) {
            pieces.emplace_back(trajectory.degrees_of_freedom);
        }
        auto& piece = pieces.back();
        piece.times.push_back(trajectory.times[i]);
        piece.positions.push_back(trajectory.positions[i]);
        piece.velocities.push_back(trajectory.velocities[i]);
        piece.accelerations.push_back(trajectory.accelerations[i]);
    }
    return pieces;
}

double largest_distance_from_line(RobotArm& arm, const Trajectory& section) {
    const Eigen::Vector3d a = arm.calculate_tcp(section.positions.front()).translation();
    const Eigen::Vector3d direction = (arm.calculate_tcp(section.positions.back()).translation() - a).normalized();
    double largest = 0.0;
    for (const auto& q : section.positions) {
        const Eigen::Vector3d p = arm.calculate_tcp(q).translation() - a;
        largest = std::max(largest, (p - p.dot(direction) * direction).norm());
    }
    return largest;
}

// Sections at rest start and end at rest: slowed evenly, as the middle part is, they keep their
// ends, their line and every limit. A smooth section hands on a moving state, which no even
// slow-down keeps, and stays refused.
TEST_F(SpeedCutoff, SlowsSectionsAtRestEvenly) {
    struct Arm {
        std::shared_ptr<RobotArm> arm;
        Joints start;
        Joints goal;
    };
    const std::vector<Arm> arms {{ur, {0.0, -1.2, 1.4, -1.8, -1.57, 0.0}, {0.5, -1.2, 1.4, -1.8, -1.57, 0.0}},
                                 {panda, {0.0, -0.3, 0.0, -2.0, 0.0, 1.8, 0.8}, {0.6, -0.3, 0.0, -2.0, 0.0, 1.8, 0.8}}};
    for (const auto& [arm, start, goal] : arms) {
        for (const Approximation approximation : {Approximation::Never, Approximation::Always}) {
            for (const int which : {0, 1, 2}) {  // approach, retraction, both
                const std::string name = arm->name +
                                         (approximation == Approximation::Never ? " Cartesian " : " joint ") +
                                         std::to_string(which);
                SCOPED_TRACE(name);
                Motion motion("sections", arm, start, goal);
                const LinearSection at_rest {Frame::from_translation(0, 0, -0.05), 1.0, approximation, false};
                if (which != 1) {
                    motion.linear_approach = at_rest;
                }
                if (which != 0) {
                    motion.linear_retraction = at_rest;
                }
                const auto uncut = plan_with(arm, motion, std::nullopt, 7);
                ASSERT_TRUE(uncut.has_value()) << uncut.error().description;
                for (const double cutoff : {0.05, 0.2}) {
                    const auto cut = expect_capped(arm, motion, cutoff, 7, name);
                    ASSERT_TRUE(cut.has_value());
                    const auto was = pieces_of(*uncut);
                    const auto now = pieces_of(*cut);
                    ASSERT_EQ(now.size(), was.size());
                    // Each section joins the middle part where it did (up to the rounding of a numeric
                    // solver that follows the line again), and runs longer.
                    std::vector<std::size_t> sections;
                    if (which != 0) {
                        sections.push_back(0);
                    }
                    if (which != 1) {
                        sections.push_back(now.size() - 1);
                    }
                    for (const std::size_t k : sections) {
                        for (std::size_t j = 0; j < arm->get_degrees_of_freedom(); ++j) {
                            EXPECT_NEAR(now[k].positions.front()[j], was[k].positions.front()[j], 1e-9);
                            EXPECT_NEAR(now[k].positions.back()[j], was[k].positions.back()[j], 1e-9);
                        }
                        EXPECT_GT(now[k].times.back() - now[k].times.front(),
                                  was[k].times.back() - was[k].times.front());
                        if (approximation == Approximation::Never) {
                            EXPECT_LT(largest_distance_from_line(*arm, now[k]), 1e-10);
                        }
                    }
                }
                LinearSection smooth = at_rest;
                smooth.smooth_transition = true;
                Motion smooth_motion = motion;
                if (which != 1) {
                    smooth_motion.linear_approach = smooth;
                }
                if (which != 0) {
                    smooth_motion.linear_retraction = smooth;
                }
                const auto refused = plan_with(arm, smooth_motion, 0.05, 7);
                ASSERT_FALSE(refused.has_value());
                EXPECT_EQ(refused.error().code, PlanningError::NotSupported.code);
            }
        }
    }
}

}  // namespace
}  // namespace orvalt
