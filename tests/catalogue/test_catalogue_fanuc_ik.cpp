// Closed-form inverse kinematics of the FANUC arms at the maker's worked poses: the candidates,
// the wrist singularity at the zero pose and the poses the limits rule out.

#include "fanuc.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

using fanuc::poses::sixths;

template <class Model>
kinematics::Candidates candidates_of(Model& arm, const std::vector<double>& q) {
    return arm.ik->inverse(arm.calculate_tcp(q));
}

bool finite(const std::array<double, 6>& c) {
    return std::all_of(c.begin(), c.end(), [](double v) { return std::isfinite(v); });
}

// Equal up to whole turns of single joints.
bool same_joints(const std::array<double, 6>& c, const std::vector<double>& q, double tolerance) {
    for (std::size_t i = 0; i < 6; ++i) {
        if (std::abs(std::remainder(c[i] - q[i], 2 * pi)) > tolerance) {
            return false;
        }
    }
    return true;
}

// Every finite candidate puts the flange where q put it; returns how many were finite.
int expect_candidates_reproduce(RobotArm& arm, const kinematics::Candidates& candidates, const std::vector<double>& q) {
    const Frame target = arm.calculate_tcp(q);
    int count = 0;
    for (const auto& c : candidates) {
        if (finite(c)) {
            ++count;
            const Frame pose = arm.calculate_tcp(std::vector<double>(c.begin(), c.end()));
            EXPECT_LT(position_error(pose, target), 1e-9) << ::testing::PrintToString(c);
            EXPECT_LT(rotation_error(pose, target), 1e-9) << ::testing::PrintToString(c);
        }
    }
    return count;
}

bool any_candidate(const kinematics::Candidates& candidates, const std::vector<double>& q, double tolerance) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const auto& c) { return same_joints(c, q, tolerance); });
}

void expect_solution(RobotArm& arm, const std::vector<double>& q, double tolerance) {
    const auto solution = arm.inverse_kinematics(arm.calculate_tcp(q), q);
    ASSERT_TRUE(solution) << arm.model;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR((*solution)[i], q[i], tolerance) << arm.model << " joint " << i;
    }
}

}  // namespace

TEST(FanucIK, LR10iA10CandidatesAndWristTwins) {
    robots::FanucLR10iA10 arm;
    const std::vector<double> zero(6, 0.0);
    const auto at_zero = candidates_of(arm, zero);
    expect_candidates_reproduce(arm, at_zero, zero);
    EXPECT_TRUE(any_candidate(at_zero, zero, 1e-9));
    EXPECT_TRUE(any_candidate(at_zero, {0, 0, 0, pi, 0, pi}, 1e-9));
    expect_solution(arm, zero, 1e-9);

    const auto& q = fanuc::poses::mixed;
    const auto at_mixed = candidates_of(arm, q);
    expect_candidates_reproduce(arm, at_mixed, q);
    EXPECT_TRUE(any_candidate(at_mixed, q, 1e-12));
    EXPECT_TRUE(any_candidate(at_mixed, {q[0], q[1], q[2], q[3] + pi, 0.7, q[5] + pi}, 1e-12));

    // Any pose inside the limits with joint 5 away from 0 is among the candidates.
    std::mt19937 rng(4);
    for (int t = 0; t < 200; ++t) {
        const auto p = random_position(arm, rng);
        if (std::abs(std::sin(p[4])) > 0.05) {
            EXPECT_TRUE(any_candidate(candidates_of(arm, p), p, 1e-9)) << ::testing::PrintToString(p);
        }
    }
}

TEST(FanucIK, FirstCandidateIsTheJointVectorOfTheWorkedPose) {
    robots::FanucLRMate200iD7L lrmate;
    robots::FanucM20iB25 m20;
    robots::FanucM710iC45M m710;
    const std::pair<RobotArm*, kinematics::Candidates> cases[] = {
        {&lrmate, candidates_of(lrmate, sixths)},
        {&m20, candidates_of(m20, sixths)},
        {&m710, candidates_of(m710, sixths)},
    };
    for (const auto& [arm, candidates] : cases) {
        SCOPED_TRACE(arm->model);
        EXPECT_TRUE(same_joints(candidates[0], sixths, 1e-12)) << ::testing::PrintToString(candidates[0]);
        const int finite_count = expect_candidates_reproduce(*arm, candidates, sixths);
        if (arm == &m710) {
            EXPECT_EQ(finite_count, 8);
        }
        expect_solution(*arm, sixths, 1e-9);
    }
}

TEST(FanucIK, ZeroPoseIsWristSingularYetComesBack) {
    // Joint 1 at -π (the shoulder turned half a revolution) lies beyond the LR Mate's -2.9671
    // but within the M-20iB's -3.1416: four and eight admissible candidates.
    const std::vector<double> zero(6, 0.0);
    const std::pair<std::string, std::size_t> cases[] = {
        {"fanuc_lrmate200id7l", 4}, {"fanuc_m_20ib25", 8}, {"fanuc_m_710ic45m", 8}, {"fanuc_lr_10ia10", 8}};
    for (const auto& [id, admissible] : cases) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const Frame target = arm->calculate_tcp(zero);
        const auto result = arm->_inverse_kinematics(target, zero);
        EXPECT_EQ(result.solutions.size(), admissible);
        for (const auto& s : result.solutions) {
            const Frame pose = arm->calculate_tcp(s.joint_position);
            EXPECT_LT(position_error(pose, target), 1e-9);
            EXPECT_LT(rotation_error(pose, target), 1e-9);
        }
        ASSERT_TRUE(result.best);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(result.best->joint_position[i], 0.0, 1e-9) << "joint " << i;
        }
    }
}

TEST(FanucIK, PoseBeyondTheLimitsHasNoSolution) {
    // Joint 3 at -1.3 lies below the LR Mate's -1.2217; every other branch breaks joint 1 or 3.
    const auto arm = make_arm("fanuc_lrmate200id7l");
    const std::vector<double> q {0, 0, -1.3, 0, 0.5, 0};
    const Frame target = arm->calculate_tcp(q);
    const auto result = arm->_inverse_kinematics(target, q);
    EXPECT_FALSE(result.best);
    EXPECT_TRUE(result.solutions.empty());
    // The same pose is reachable once joint 3 may go there.
    arm->min_position[2] = -1.4;
    EXPECT_TRUE(arm->_inverse_kinematics(target, q).best);
}
