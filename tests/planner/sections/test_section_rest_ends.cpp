// Cartesian sections of the arms whose controllers run at 25 ms, judged from their samples as a
// controller fed them sees them: within every limit, and, where a section starts or ends at rest,
// within the jerk limit over the interval next to that end. From rest a jerk-limited joint moves at
// most j h³ / 6 over an interval h, so a first step larger than that breaks the limit whatever
// happens inside it. A short section at 25 ms has a few samples only, which is where it shows; such
// a section is run slower, not refused.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "controller_view.hpp"
#include "section_checks.hpp"

namespace orvalt::test::section_rest_ends {
namespace {

using Joints = std::vector<double>;

//! The largest ratio to the jerk limit of 6 |q1 - q0| / h³ over the interval next to an end of the
//! trajectory whose reported velocity is zero, less what the positions' resolution can add.
double jerk_leaving_rest(const Trajectory& t, const std::vector<double>& max_jerk) {
    double largest = 0.0;
    const std::size_t last = t.positions.size() - 1;
    for (const auto& [end, next] : {std::pair<std::size_t, std::size_t> {0, 1}, {last, last - 1}}) {
        if (largest_abs(t.velocities[end]) > 1e-9) {
            continue;
        }
        const double h = std::abs(t.times[next] - t.times[end]);
        for (std::size_t j = 0; j < max_jerk.size(); ++j) {
            const double moved = std::abs(t.positions[next][j] - t.positions[end][j]) - 2.0 * position_resolution;
            largest = std::max(largest, 6.0 * moved / (h * h * h) / max_jerk[j]);
        }
    }
    return largest;
}

TEST(SectionRestEnds, CartesianSectionsAt25MillisecondsLeaveAndReachRestWithinTheJerkLimit) {
    std::size_t planned = 0;
    for (const std::string id :
         {"yaskawa_gp12", "yaskawa_gp50", "yaskawa_gp180", "yaskawa_gp180_120", "yaskawa_hc10", "yaskawa_hc20"}) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        ASSERT_EQ(arm->get_control_rate(), 40.0) << id;
        const auto environment = std::make_shared<Environment>(arm);
        const ControllerLimits limits {arm->get_max_velocity(), arm->get_max_acceleration(), arm->get_max_jerk()};
        const std::vector<Joints> starts = drawn_positions(arm, environment, 5, false);
        for (std::size_t p = 0; p < starts.size(); ++p) {
            for (const double back : {0.002, 0.01, 0.05}) {
                LinearSection section;
                section.offset = Frame::from_translation(0.0, 0.0, -back);
                for (const bool retraction : {true, false}) {
                    for (const bool smooth : {false, true}) {
                        SCOPED_TRACE(id + ", position " + std::to_string(p) + ", " + std::to_string(back) + " m " +
                                     (retraction ? "retraction" : "approach") + (smooth ? ", smooth" : ", at rest"));
                        section.smooth_transition = smooth;
                        const auto sampled =
                            retraction
                                ? motion::plan_linear_section<true>(arm, environment, section, starts[p], 0.025)
                                : motion::plan_linear_section<false>(arm, environment, section, starts[p], 0.025);
                        if (!sampled) {
                            continue;
                        }
                        ++planned;
                        EXPECT_EQ(controller_fault(*sampled, limits), std::nullopt);
                        EXPECT_LE(jerk_leaving_rest(*sampled, limits.jerk), 1.0 + limit_allowance);
                    }
                }
            }
        }
    }
    EXPECT_GT(planned, 300u);
}

// Short sections whose first step from rest used to pass the jerk limit, up to 1.37 times (the
// GP50's 2 mm section from its fifth draw): run slower, they are planned, at rest and smooth.
TEST(SectionRestEnds, ASectionTooFastNextToItsRestEndIsRunSlowerNotRefused) {
    struct Case {
        const char* arm;
        std::size_t draw;
        double back;
    };
    for (const Case& c : {Case {"yaskawa_gp50", 4, 0.002}, Case {"yaskawa_gp12", 2, 0.002},
                          Case {"yaskawa_hc10", 3, 0.002}, Case {"yaskawa_gp180", 2, 0.01}}) {
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(c.arm)();
        const auto environment = std::make_shared<Environment>(arm);
        const Joints start = drawn_positions(arm, environment, c.draw + 1, false).at(c.draw);
        LinearSection section;
        section.offset = Frame::from_translation(0.0, 0.0, -c.back);
        for (const bool smooth : {false, true}) {
            SCOPED_TRACE(std::string(c.arm) + (smooth ? ", smooth" : ", at rest"));
            section.smooth_transition = smooth;
            const auto retraction = motion::plan_linear_section<true>(arm, environment, section, start, 0.025);
            const auto approach = motion::plan_linear_section<false>(arm, environment, section, start, 0.025);
            ASSERT_TRUE(retraction) << retraction.error().description;
            ASSERT_TRUE(approach) << approach.error().description;
            EXPECT_LE(jerk_leaving_rest(*retraction, arm->get_max_jerk()), 1.0 + limit_allowance);
            EXPECT_LE(jerk_leaving_rest(*approach, arm->get_max_jerk()), 1.0 + limit_allowance);
        }
    }
}

}  // namespace
}  // namespace orvalt::test::section_rest_ends
