/*
 * Checks the closed-form inverse kinematics of OPW and UR arms against the arms' own forward
 * kinematics. Sampled joint positions become a tool pose, the pose is solved back, and the
 * solutions run forward again, so the round trips judge poses and not joint values, which may
 * differ between branches. Later tests call inverse on the geometry itself and pin the order of
 * its eight candidates and the values chosen at singularities, where the pose alone leaves a joint
 * undetermined.
 */
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// Keeps the distance between origins apart from the angle in radians, because each is held to its
// own tolerance.
struct PoseError {
    double translation;
    double rotation;
};

PoseError pose_error(const Frame& a, const Frame& b) {
    // The transpose of a times b is the turn from a to b and becomes the identity when both
    // orientations agree. Its angle lies between 0 and pi, so two frames that differ by Rz(0.1)
    // give a rotation error of 0.1 whichever comes first.
    return {(a.translation() - b.translation()).norm(),
            Eigen::AngleAxisd(Eigen::Matrix3d(a.linear().transpose() * b.linear())).angle()};
}

// Each counter rises at most once per trial, so each can be held against the number of trials.
struct RoundTrip {
    int trials {0};
    int with_reference {0};
    int with_default_reference {0};
    int all_candidates_match {0};
};

// Solves forward-kinematics poses of random joint positions back; counts the solutions whose
// pose matches to 1e-9 m and 1e-9 rad.
template <class Solver>
RoundTrip round_trip(AnalyticArm<Solver>& arm, int trials) {
    // A fixed seed makes std::rand repeat its sequence from run to run.
    std::srand(7);
    RoundTrip counts;
    const double tolerance = 1e-9;
    const auto matches = [&](const std::vector<double>& q, const Frame& target) {
        // Running q forward moves the arm, which is why the target is held as a separate Frame. A
        // NaN error fails its comparison and so counts as no match.
        const auto e = pose_error(arm.calculate_tcp(q), target);
        return e.translation < tolerance && e.rotation < tolerance;
    };
    for (int t = 0; t < trials; ++t) {
        const auto q = random_joints(arm.min_position, arm.max_position);
        const Frame target = arm.calculate_tcp(q);
        ++counts.trials;

        // The sampled q is handed in as the reference, so one exact solution is known to lie at
        // distance zero from it.
        const auto result = arm._inverse_kinematics(target, q);
        if (result.best && matches(result.best->joint_position, target)) {
            ++counts.with_reference;
        }
        // An empty list starts as false; otherwise a solve that found nothing would count as a
        // full match.
        bool all = !result.solutions.empty();
        for (const auto& solution : result.solutions) {
            all = all && matches(solution.joint_position, target);
        }
        counts.all_candidates_match += all ? 1 : 0;

        // Without a reference the arm picks its own, so the answer may lie on another branch than
        // q; only its pose is compared.
        const auto solution = arm.inverse_kinematics(target, std::nullopt);
        if (solution && matches(*solution, target)) {
            ++counts.with_default_reference;
        }
    }
    return counts;
}

void report(const std::string& name, const RoundTrip& c) {
    std::cout << "[ success  ] " << name << ": with reference " << c.with_reference << "/" << c.trials
              << ", default reference " << c.with_default_reference << "/" << c.trials
              << ", every admissible candidate " << c.all_candidates_match << "/" << c.trials << "\n";
}

template <class Solver>
void expect_round_trip(const std::string& name, AnalyticArm<Solver>& arm) {
    // With 2000 trials, at least 1998 have to match on each of the three counts.
    const int trials = 2000;
    const auto counts = round_trip(arm, trials);
    report(name, counts);
    // Random positions land on an exact singularity with probability zero; allow a handful of
    // near-singular poses whose closed form loses digits.
    EXPECT_GE(counts.with_reference, trials - 2);
    EXPECT_GE(counts.with_default_reference, trials - 2);
    EXPECT_GE(counts.all_candidates_match, trials - 2);
}

}  // namespace

TEST(AnalyticIK, OPWArmsSolveTheirOwnForwardKinematics) {
    const std::pair<std::string, kinematics::AnalyticIK> geometries[] = {
        {"large OPW arm", opw_large_arm()},
        {"small OPW arm with signs", opw_small_arm_with_signs()},
        {"OPW arm with lateral offset", opw_lateral_offset_arm()},
    };
    for (const auto& [name, parameters] : geometries) {
        SCOPED_TRACE(name);
        AnalyticArm<kinematics::AnalyticIK> arm(*make_opw_chain(parameters, 2 * pi), parameters, IKType::Analytic);
        // A turned and shifted base and a tilted tool make the solve undo both before the closed
        // form applies; with identity frames a mistake in either would stay hidden.
        arm.set_base(Frame::from_euler(0.3, -0.2, 0.5, 0.1, 0.2, 0.3), Frame::from_translation(1, 0, 0));
        arm.set_flange_to_tcp(Frame::from_euler(0.0, 0.02, 0.15, 0.0, 0.4, 0.0));
        expect_round_trip(name, arm);
    }
}

TEST(AnalyticIK, URArmsSolveTheirOwnForwardKinematics) {
    const std::pair<std::string, kinematics::URAnalyticIK> geometries[] = {
        {"UR5e geometry", ur5e_geometry()},
        {"UR10 geometry", ur10_geometry()},
    };
    for (const auto& [name, parameters] : geometries) {
        SCOPED_TRACE(name);
        AnalyticArm<kinematics::URAnalyticIK> arm(*make_ur_chain(parameters, 2 * pi), parameters, IKType::URAnalytic);
        arm.set_base(Frame::from_euler(-0.4, 0.1, 0.8, pi, 0.0, 0.2), Frame::Identity());
        arm.set_flange_to_tcp(Frame::from_translation(0, 0, 0.12));
        expect_round_trip(name, arm);
    }
}

// The reference solves the pose exactly and lies within the limits of ±pi, so no other candidate
// can be nearer. The answer therefore has to match joint by joint, not only in its pose.
TEST(AnalyticIK, ReferenceInsideTheLimitsComesBackItself) {
    const auto parameters = opw_large_arm();
    AnalyticArm<kinematics::AnalyticIK> arm(*make_opw_chain(parameters, pi), parameters, IKType::Analytic);
    const std::vector<double> q {0.3, -0.4, 0.5, 1.0, -0.7, 2.0};
    const auto solution = arm.inverse_kinematics(arm.calculate_tcp(q), q);
    ASSERT_TRUE(solution);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR((*solution)[i], q[i], 1e-9) << i;
    }
}

// Pins the candidate layout: entries k and k + 4 share joints 1 to 3 and differ only in the wrist.
// Exact equality also demands numbers, since NaN never equals itself, so the pose has to be within
// reach on all four arm branches.
TEST(AnalyticIK, OPWBranchStructure) {
    const auto p = opw_large_arm();
    AnalyticArm<kinematics::AnalyticIK> arm(*make_opw_chain(p, pi), p, IKType::Analytic);
    const auto candidates = p.inverse(arm.calculate_tcp({0.2, 0.1, 0.3, 0.4, 0.5, 0.6}));
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(candidates[k][j], candidates[k + 4][j]);
        }
    }

    // Beyond reach: every candidate holds NaN and nothing is admissible.
    const auto far = p.inverse(Frame::from_translation(5, 0, 1));
    // A NaN in joint 2 or joint 3 is enough to mark a candidate as unreachable; the other joints
    // may still hold numbers.
    for (const auto& candidate : far) {
        EXPECT_TRUE(std::isnan(candidate[1]) || std::isnan(candidate[2]));
    }
    // Limits of ±10 leave room for more than a full turn either way, so the NaN alone rules the
    // candidates out.
    const std::vector<double> lower(6, -10), upper(6, 10), reference(6, 0);
    const auto result = kinematics::IK::find_best(far, reference, kinematics::default_distance, lower, upper);
    EXPECT_FALSE(result.best);
    EXPECT_TRUE(result.solutions.empty());
}

TEST(AnalyticIK, OPWSingularWristAndSigns) {
    kinematics::AnalyticIK p = opw_large_arm();
    // Clearing the offsets makes a joint position of 0 the same as an angle of 0 in the closed
    // form, which the singular pose below depends on.
    p.offsets = {0, 0, 0, 0, 0, 0};
    // A wrist with θ5 = 0: joints 4 and 6 share one axis.
    AnalyticArm<kinematics::AnalyticIK> arm(*make_opw_chain(p, pi), p, IKType::Analytic);
    const auto candidates = p.inverse(arm.calculate_tcp({0.3, 0.2, -0.1, 0.5, 0.0, 0.7}));
    int singular = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        // With θ5 at zero only the combined turn of joints 4 and 6 is determined. The solver
        // settles the split by setting θ4 to exactly 0, and to pi in the flipped partner at k + 4.
        if (std::abs(candidates[k][4]) < 1e-6) {
            ++singular;
            EXPECT_EQ(candidates[k][3], 0.0);
            EXPECT_EQ(candidates[k + 4][3], pi);
        }
    }
    // Without this the loop could pass without having met a singular candidate.
    EXPECT_GE(singular, 1);

    kinematics::AnalyticIK flipped = p;
    flipped.offsets = {0.1, 0, 0, 0, 0, 0};
    flipped.sign_corrections = {-1, 1, 1, 1, 1, 1};
    const auto target = Frame::from_translation(0.9, 0.4, 1.0) * Frame::Ry(pi / 2);
    const auto plain = p.inverse(target);
    const auto signed_candidates = flipped.inverse(target);
    // The offset is added before the sign is applied: an angle of 0.4 becomes -(0.4 + 0.1) = -0.5,
    // whereas the other order would give -0.3.
    EXPECT_DOUBLE_EQ(signed_candidates[0][0], -(plain[0][0] + 0.1));
    EXPECT_DOUBLE_EQ(signed_candidates[0][1], plain[0][1]);
}

// The sign of θ5 follows the second bit of the candidate index: it is clear in 0, 1, 4 and 5,
// which are not negative, and set in 2, 3, 6 and 7, which are not positive.
TEST(AnalyticIK, URBuildingBlocks) {
    const auto p = ur5e_geometry();
    AnalyticArm<kinematics::URAnalyticIK> arm(*make_ur_chain(p, pi), p, IKType::URAnalytic);
    const auto candidates = p.inverse(arm.calculate_tcp({0.4, -1.0, 1.2, -0.5, 0.8, 0.3}));
    for (std::size_t k : {0, 1, 4, 5}) {
        EXPECT_GE(candidates[k][4], 0.0) << k;
    }
    for (std::size_t k : {2, 3, 6, 7}) {
        EXPECT_LE(candidates[k][4], 0.0) << k;
    }

    // A singular wrist: both terms vanish and become +0 before the sign is applied.
    EXPECT_EQ(kinematics::calculate_theta6(1, 1.0, 0.0, 0.0, 0.0, 1e-13, -1e-13), 0.0);
    // With the sign at -1 both zeros turn negative, and atan2(-0, -0) is -pi. Terms as small as
    // 1e-13 have to count as zero, or rounding noise would pick the angle.
    EXPECT_EQ(kinematics::calculate_theta6(-1, 1.0, 0.0, 0.0, 0.0, 1e-13, -1e-13), -pi);

    // A straight elbow gives θ3 = 0 for both candidates of the pair.
    const auto [minus_t, t] = kinematics::calculate_theta3(0.0, p.a2 + p.a3, p.a2, p.a3);
    // At full stretch the law of cosines gives exactly 1: lengths 2 and 3 at distance 5 give (25 -
    // 4 - 9) / 12 = 1, an angle of zero.
    EXPECT_EQ(t, 0.0);
    EXPECT_EQ(minus_t, -0.0);
}
