// The numeric solver puts the TCP on the pose it was asked for, not merely within the damped
// run's cost tolerance of it (a millimetre or a milliradian).

#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

constexpr double precision = 1e-6;

std::vector<std::string> numeric_ids() {
    std::vector<std::string> ids;
    for (const auto& id : catalogue_ids()) {
        if (make_arm(id)->ik_type == static_cast<std::int32_t>(IKType::Numeric)) {
            ids.push_back(id);
        }
    }
    return ids;
}

void expect_on_target(RobotArm& arm, const std::optional<std::vector<double>>& solution, const Frame& target,
                      const std::string& what) {
    ASSERT_TRUE(solution) << what;
    EXPECT_TRUE(within_limits(arm, *solution)) << what;
    const Frame reached = arm.calculate_tcp(*solution);
    EXPECT_LT(position_error(reached, target), precision) << what;
    EXPECT_LT(rotation_error(reached, target), precision) << what;
}

}  // namespace

TEST(NumericPrecision, SolutionsOfReachablePosesLandOnThem) {
    const auto ids = numeric_ids();
    // Every seven-axis model and the six-axis ones without a closed form.
    EXPECT_GE(ids.size(), 11u);
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        std::mt19937 rng(5);
        for (int k = 0; k < 30; ++k) {
            const auto q = random_position(*arm, rng);
            const auto reference = random_position(*arm, rng);
            const Frame target = arm->calculate_tcp(q);
            expect_on_target(*arm, arm->inverse_kinematics(target, reference), target, "pose " + std::to_string(k));
        }
    }
}

TEST(NumericPrecision, ReportedPosesLandOnThem) {
    // Poses that the damped run alone left 0.2 mm and 1 mrad off, the Kinova's solution on a
    // joint limit.
    const struct {
        std::string id;
        std::vector<double> q;
        std::vector<double> reference;
    } cases[] {
        {"kinova_gen3_7dof",
         {2.4362, -1.7894, -0.2184, -1.1855, -2.7649, 1.7691, -0.4646},
         {-2.3366, 0.8356, -1.975, 2.1355, -1.8759, -2.0862, -1.9846}},
        {"flexiv_rizon4", {0.3, -0.4, 0.5, -0.3, 0.4, 0.2, -0.3}, {0.0, 0.5, 0.0, 1.5, 0.0, 1.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto arm = make_arm(c.id);
        const Frame target = arm->calculate_tcp(c.q);
        expect_on_target(*arm, arm->inverse_kinematics(target, c.reference), target, c.id);
    }
}

TEST(NumericPrecision, NearbyPosesGetSolutionsAsNearbyAsThePoses) {
    // Walked in steps of 5 µm from the last solution, as a path is followed every millisecond: the
    // third differences of the joints stay at the size of the poses' own, not of where each run
    // happened to stop.
    const auto arm = make_arm("flexiv_rizon4");
    const std::vector<double> start {0.0, 0.5, 0.0, 1.5, 0.0, 1.0, 0.0};
    const Frame from = arm->calculate_tcp(start);
    std::vector<std::vector<double>> walk {start};
    for (int i = 1; i <= 60; ++i) {
        const double s = 5e-6 * i * i / 60.0;
        const Frame target = from * Frame::from_translation(0.0, 0.0, s);
        const auto solution = arm->inverse_kinematics(target, walk.back());
        expect_on_target(*arm, solution, target, "step " + std::to_string(i));
        walk.push_back(*solution);
    }
    for (std::size_t i = 3; i < walk.size(); ++i) {
        for (std::size_t j = 0; j < start.size(); ++j) {
            const double third = walk[i][j] - 3.0 * walk[i - 1][j] + 3.0 * walk[i - 2][j] - walk[i - 3][j];
            EXPECT_LT(std::abs(third), 1e-10) << "step " << i << " joint " << j;
        }
    }
}

TEST(NumericPrecision, PoseJustOutOfReachKeepsItsNearestSolution) {
    // Stretched straight up, the iiwa cannot reach 0.1 mm higher: the damped run's end is still
    // the answer, within its cost tolerance, as no start reaches further.
    const auto arm = make_arm("kuka_iiwa7");
    const std::vector<double> stretched(7, 0.0);
    const Frame top = arm->calculate_tcp(stretched);
    const Frame beyond = Frame::from_translation(0.0, 0.0, 1e-4) * top;
    const auto solution = arm->inverse_kinematics(beyond, stretched);
    ASSERT_TRUE(solution);
    const Frame reached = arm->calculate_tcp(*solution);
    EXPECT_LT(position_error(reached, beyond), 1e-3);
    EXPECT_GT(position_error(reached, beyond), 5e-5);
}
