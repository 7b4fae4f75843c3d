// Inverse kinematics of the catalogue models: the three solver kinds behind one entry point.

#include <cstdio>

#include "examples.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// Kept by hand, while other tests walk catalogue_ids(). A new closed-form arm has to be added here
// to be covered by the tests that demand its joint values back to 1e-9.
const std::vector<std::string> analytic_ids {
    "universal_ur5e",      "universal_ur10",     "universal_ur10e",   "universal_ur20",     "yaskawa_gp12",
    "yaskawa_gp50",        "yaskawa_gp180",      "yaskawa_gp180_120", "yaskawa_hc20",       "fanuc_lr_10ia10",
    "fanuc_lrmate200id7l", "fanuc_m_20ib25",     "fanuc_m_710ic45m",  "abb_irb1200_5_90",   "abb_irb1200_7_70",
    "abb_irb1300_7_14",    "abb_irb1300_10_115", "abb_irb1600_6_12",  "abb_irb2600_12_185", "abb_irb4600_60_205",
    "abb_irb6700_150_320", "kuka_kr6_r700_sixx", "kuka_kr70_r2100",   "mecademic_meca500",
};

// A pose the solvers can reach, away from the wrist singularity.
std::vector<double> sample_position(const RobotArm& arm) {
    // Each joint sits at its own fraction of its range, from 0.30 for joint 0 to 0.65 for joint 5.
    // Joint 4 gets 0.58, so limits of -2 to 2 give 0.32, clear of the singular value 0 that the
    // middle of a symmetric range would hit.
    std::vector<double> q(6);
    for (std::size_t i = 0; i < 6; ++i) {
        q[i] =
            arm.min_position[i] + (0.3 + 0.07 * static_cast<double>(i)) * (arm.max_position[i] - arm.min_position[i]);
    }
    return q;
}

}  // namespace

TEST(CatalogueIK, UniversalDefaultPoseComesBack) {
    for (const auto& id : {"universal_ur5e", "universal_ur10", "universal_ur10e", "universal_ur20"}) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        // The default pose serves as both target and reference, so among the branches that reach
        // this flange pose the one expected back is the default pose itself.
        const Frame flange = arm->calculate_tcp(arm->default_position);
        const auto solution = arm->inverse_kinematics(flange, arm->default_position);
        ASSERT_TRUE(solution);
        expect_joints(*solution, arm->default_position, 1e-9);
    }
}

TEST(CatalogueIK, WristSingularityOfTheGP180120) {
    robots::YaskawaGP180120 arm;
    const std::vector<double> zero(6, 0.0);
    const Frame flange = arm.calculate_tcp(zero);
    // These are the solver's raw candidates, looked at before any choice against limits or a
    // reference; inverse_kinematics further down tests the choice.
    const auto candidates = arm.ik->inverse(flange);
    const auto found = [&](const std::vector<double>& expected) {
        for (const auto& c : candidates) {
            bool same = true;
            for (std::size_t i = 0; i < 6; ++i) {
                // Angles are compared modulo whole turns: -π against π differs by -2π, whose
                // remainder is 0. A NaN joint makes the comparison false, so an undefined
                // candidate cannot match.
                same = same && std::abs(std::remainder(c[i] - expected[i], 2 * pi)) < 1e-7;
            }
            if (same) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(found(zero));
    // The wrist twin: joints 3 and 5 turn half a revolution in opposite senses, which cancels out
    // while joint 4 is 0.
    EXPECT_TRUE(found({0, 0, 0, pi, 0, -pi}));
    const auto solution = arm.inverse_kinematics(flange, zero);
    ASSERT_TRUE(solution);
    expect_joints(*solution, zero, 1e-7);

    // With joint 4 at 0 only q3 + q5 is fixed: the nearer of the two wrist solutions wins.
    const std::vector<double> q {0.3, 0.2, 0.1, 0.5, 0.0, 0.7};
    const auto wrist = arm.inverse_kinematics(arm.calculate_tcp(q), q);
    ASSERT_TRUE(wrist);
    // The sum 0.5 + 0.7 = 1.2 goes wholly to joint 5. This solution is 0.5 away from the reference
    // in joints 3 and 5; its twin, with joint 3 at π and joint 5 at 1.2 - π, is 2.64 away in both,
    // so it loses. The reference picks a candidate but does not split the sum.
    expect_joints(*wrist, {0.3, 0.2, 0.1, 0.0, 0.0, 1.2}, 1e-7);
}

TEST(CatalogueIK, SolutionsAreHarmonizedIntoTheLimits) {
    // HC20 joint 2 at -2.0 lies below its minimum -1.1694; a whole turn brings it to 4.2832.
    const auto hc20 = make_arm("yaskawa_hc20");
    const std::vector<double> q {0.3, 0.4, -2.0, 0.5, 0.6, 0.7};
    const auto result = hc20->_inverse_kinematics(hc20->calculate_tcp(q), std::vector<double>(6, 0.0));
    bool shifted = false;
    for (const auto& s : result.solutions) {
        EXPECT_GE(s.joint_position[2], -1.1694);
        // Looks for the shifted value in at least one solution. The lower-bound check alone would
        // also pass on an empty list.
        shifted = shifted || std::abs(s.joint_position[2] - (-2.0 + 2 * pi)) < 1e-9;
    }
    EXPECT_TRUE(shifted);

    // GP180 joint 1 at -1.2 lies outside -1.0472..1.3265 and has no whole-turn twin inside.
    const auto gp180 = make_arm("yaskawa_gp180");
    const std::vector<double> outside {0.2, -1.2, 0.3, 0.4, 0.5, 0.6};
    const auto limited = gp180->_inverse_kinematics(gp180->calculate_tcp(outside), outside);
    // Other branches may still reach this pose inside the limits, so the result is not required to
    // be empty. Only a returned joint 1 below the minimum fails.
    for (const auto& s : limited.solutions) {
        EXPECT_GE(s.joint_position[1], -1.0472);
    }
    // Joint 2 at -1.55 lies below -1.501, and a whole turn up overshoots 1.5708.
    const std::vector<double> below {0.2, 0.3, -1.55, 0.4, 0.5, 0.6};
    for (const auto& s : gp180->_inverse_kinematics(gp180->calculate_tcp(below), below).solutions) {
        EXPECT_GE(s.joint_position[2], -1.501);
    }
}

TEST(CatalogueIK, UnreachableTargetsGiveAnEmptyResult) {
    const Frame far = Frame::from_translation(10.0, 0.0, 0.0);
    // A NaN coordinate has to end in an empty result like the distant target, not in solutions
    // carrying NaN joint values.
    const Frame undefined = Frame::from_translation(std::nan(""), 0.0, 1.0);
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        for (const Frame& target : {far, undefined}) {
            const auto result = arm->_inverse_kinematics(target, arm->default_position);
            EXPECT_FALSE(result.best) << id;
            EXPECT_TRUE(result.solutions.empty()) << id;
            // Only the numeric kind may report a random restart after failing; the closed forms
            // must leave the flag false.
            if (arm->ik_type != static_cast<std::int32_t>(IKType::Numeric)) {
                EXPECT_FALSE(result.random_restart) << id;
            }
        }
    }
}

TEST(CatalogueIK, AnalyticAnswersDependOnBaseAndToolOnly) {
    for (const auto& id : analytic_ids) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const auto q = sample_position(*arm);
        const Frame target = arm->calculate_tcp(q);
        const auto plain = arm->inverse_kinematics(target, q);
        ASSERT_TRUE(plain);
        expect_joints(*plain, q, 1e-9);

        // The arm's own joint position plays no part.
        arm->position = arm->max_position;
        // Exact equality, not a tolerance: with the same target and reference the answer must
        // match to the last bit, whatever arm->position holds.
        EXPECT_EQ(arm->inverse_kinematics(target, q), plain);

        // Moving the base and the target by the same transform changes nothing.
        const Frame m = Frame::from_euler(0.4, -0.3, 0.2, 0.5, -0.1, 0.7);
        arm->set_base(m, Frame::Identity());
        // With the base at m, the same joint values put the tool at m * target, so the earlier
        // answer is expected again.
        const auto moved = arm->inverse_kinematics(m * target, q);
        ASSERT_TRUE(moved);
        expect_joints(*moved, *plain, 1e-9);
        // The base goes back to identity so that the tool offset below is tested by itself. The
        // tool needs no such reset, because each id builds a new arm.
        arm->set_base(Frame::Identity(), Frame::Identity());

        // A tool offset F: target T is the flange target T · F⁻¹.
        const Frame tool = Frame::from_euler(0.01, 0.02, 0.2, 0.1, 0.0, 0.3);
        arm->set_flange_to_tcp(tool);
        // The target is T · F here, so taking off the tool gives T · F · F⁻¹ = T, the flange pose
        // already solved.
        const auto with_tool = arm->inverse_kinematics(target * tool, q);
        ASSERT_TRUE(with_tool);
        expect_joints(*with_tool, *plain, 1e-9);
    }
}

TEST(CatalogueIK, CheckedSelection) {
    for (const auto& id : {"universal_ur10e", "yaskawa_gp50", "yaskawa_hc10"}) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const auto q = sample_position(*arm);
        const Frame target = arm->calculate_tcp(q);

        const auto accepted = arm->_inverse_kinematics(target, q, accept_all);
        ASSERT_TRUE(accepted.best);
        EXPECT_TRUE(accepted.best->is_valid);
        // With a validity check the answer comes back in best alone; the list of solutions stays
        // empty even on success.
        EXPECT_TRUE(accepted.solutions.empty());
        EXPECT_LT(position_error(arm->calculate_tcp(accepted.best->joint_position), target), 1e-6);

        // Only the address of marker matters: it shows that what the check writes into its detail
        // argument reaches the caller.
        Obstacle marker;
        const auto rejected = arm->_inverse_kinematics(target, q, [&](const std::vector<double>&, CollisionDetail& d) {
            d.other_obstacle = &marker;
            return false;
        });
        // When the check refuses everything, best is still filled and merely marked invalid. A
        // caller must read is_valid, since a present best does not mean an accepted one.
        ASSERT_TRUE(rejected.best);
        EXPECT_FALSE(rejected.best->is_valid);
        EXPECT_EQ(rejected.best->collision_detail.other_obstacle, &marker);
    }

    // Analytic kinds: the nearest candidate that passes wins.
    const auto arm = make_arm("yaskawa_gp12");
    const auto q = sample_position(*arm);
    const Frame target = arm->calculate_tcp(q);
    const auto all = arm->_inverse_kinematics(target, q);
    // One candidate is q itself, so at least one more is needed for the check below to have
    // something to fall back on.
    ASSERT_GE(all.solutions.size(), 2u);
    const auto not_q = [&](const std::vector<double>& c, CollisionDetail&) {
        return kinematics::default_distance(c, q) > 1e-12;
    };
    const auto other = arm->_inverse_kinematics(target, q, not_q);
    ASSERT_TRUE(other.best);
    double nearest = std::numeric_limits<double>::max();
    for (const auto& s : all.solutions) {
        const double d = kinematics::default_distance(s.joint_position, q);
        // The same threshold as in not_q, so this search skips exactly the candidates that the
        // check refuses.
        if (d > 1e-12) {
            nearest = std::min(nearest, d);
        }
    }
    // Distances are compared rather than joint values, so either of two equally near candidates
    // would pass.
    EXPECT_DOUBLE_EQ(kinematics::default_distance(other.best->joint_position, q), nearest);
}

TEST(CatalogueIK, NumericKindIgnoresTheDistance) {
    const auto arm = make_arm("yaskawa_hc10");
    const std::vector<double> q {0.4, 0.3, 0.5, -0.6, 0.8, 0.2};
    const Frame target = arm->calculate_tcp(q);
    int calls = 0;
    const kinematics::DistanceFunction counting = [&](const std::vector<double>&, const std::vector<double>&) {
        ++calls;
        return 0.0;
    };
    // Both overloads are tried, without and with a validity check, and neither may call the
    // distance function.
    EXPECT_TRUE(arm->_inverse_kinematics(target, q, counting).best);
    EXPECT_TRUE(arm->_inverse_kinematics(target, q, counting, accept_all).best);
    EXPECT_EQ(calls, 0);
}

// Away from the wrist singularity (joint 4 at 0) and the shoulder singularity (wrist centre on
// the axis of joint 0), the closed form gives back the very joint values the pose came from.
TEST(CatalogueIK, AnalyticKindsReturnTheJointValuesOfRegularPoses) {
    for (const auto& id : analytic_ids) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        std::mt19937 rng(5);
        int regular = 0;
        for (int t = 0; t < 300; ++t) {
            const auto q = random_position(*arm, rng);
            const Frame target = arm->calculate_tcp(q);
            // Read right after calculate_tcp(q), which leaves the arm's frames at the pose of q;
            // another forward call in between would give the wrist of a different pose.
            const Eigen::Vector3d wrist = arm->link_frames[5].translation();
            // The sine catches a folded wrist as well as a straight one: joint 4 at 3.14 gives
            // about 0.0016 and is skipped.
            if (std::abs(std::sin(q[4])) < 0.01 || std::hypot(wrist.x(), wrist.y()) < 0.01) {
                continue;
            }
            ++regular;
            const auto solution = arm->inverse_kinematics(target, q);
            ASSERT_TRUE(solution);
            expect_joints(*solution, q, 1e-9);
        }
        // Keeps the filter from emptying the test: at most 49 of the 300 poses may be skipped.
        EXPECT_GT(regular, 250);
    }
}

// Random poses within the limits: forward, then back with and without a reference. The rate of
// recovered poses is printed per model.
TEST(CatalogueIK, RoundTripFromRandomPoses) {
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        const bool numeric = arm->ik_type == static_cast<std::int32_t>(IKType::Numeric);
        const int trials = numeric ? 200 : 500;
        const double tolerance = numeric ? 1e-5 : 1e-8;
        std::mt19937 rng(11);
        int with_reference = 0, without_reference = 0;
        for (int t = 0; t < trials; ++t) {
            const auto q = random_position(*arm, rng);
            const Frame target = arm->calculate_tcp(q);
            // Success is judged by the limits and the pose reached, not by equality with q, since
            // without a reference another branch is an equally good answer.
            const auto reached = [&](const std::optional<std::vector<double>>& solution) {
                if (!solution) {
                    return false;
                }
                for (std::size_t i = 0; i < solution->size(); ++i) {
                    // Written as a negated range test so that a NaN joint value counts as a
                    // failure.
                    if (!(arm->min_position[i] <= (*solution)[i] && (*solution)[i] <= arm->max_position[i])) {
                        return false;
                    }
                }
                const Frame pose = arm->calculate_tcp(*solution);
                return position_error(pose, target) < tolerance && rotation_error(pose, target) < tolerance;
            };
            with_reference += reached(arm->inverse_kinematics(target, q));
            without_reference += reached(arm->inverse_kinematics(target, std::nullopt));
        }
        const double rate_with = 100.0 * with_reference / trials;
        const double rate_without = 100.0 * without_reference / trials;
        std::printf("[ IK round trip ] %-18s with reference %6.2f %%, without %6.2f %% (%d poses)\n", id.c_str(),
                    rate_with, rate_without, trials);
        // For the numeric kind, 98 % of 200 poses allows 4 misses with a reference, and 90 %
        // allows 20 without. The closed forms may not miss one of their 500.
        EXPECT_GE(rate_with, numeric ? 98.0 : 100.0) << id;
        EXPECT_GE(rate_without, numeric ? 90.0 : 100.0) << id;
    }
}

// The numeric solver poses the arm at every trial; afterwards the arm's frames describe its own
// pose again, whether the solve succeeded or not, and the same call gives the same answer.
TEST(CatalogueIK, NumericSolvesKeepTheArmsPoseAndRepeat) {
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        if (arm->ik_type != static_cast<std::int32_t>(IKType::Numeric)) {
            continue;
        }
        SCOPED_TRACE(id);
        std::mt19937 rng(3);
        const Frame target = arm->calculate_tcp(random_position(*arm, rng));
        // Computing the target left the frames at the random pose. This call moves them to the
        // default pose before they are copied as the state to be kept.
        arm->calculate_tcp(arm->default_position);
        const auto joint_frames = arm->joint_frames;
        const auto link_frames = arm->link_frames;
        const auto expect_own_pose = [&] {
            for (std::size_t k = 0; k < link_frames.size(); ++k) {
                // A precision of 0.0 makes isApprox demand equal elements, so the frames must be
                // restored exactly, not just closely.
                EXPECT_TRUE(arm->link_frames[k].isApprox(link_frames[k], 0.0)) << "link frame " << k;
            }
            for (std::size_t k = 0; k < joint_frames.size(); ++k) {
                EXPECT_TRUE(arm->joint_frames[k].isApprox(joint_frames[k], 0.0)) << "joint frame " << k;
            }
        };
        const auto first = arm->inverse_kinematics(target, std::nullopt);
        ASSERT_TRUE(first);
        expect_own_pose();
        // Disturbs the C library's global random state between the two solves; the identical
        // answer shows that the solver's result does not depend on it.
        std::srand(4);
        std::rand();
        EXPECT_EQ(arm->inverse_kinematics(target, std::nullopt), first);
        // A failing solve goes through its trials too, so the frames are checked once more after
        // it.
        EXPECT_FALSE(arm->inverse_kinematics(Frame::from_translation(10, 0, 0), std::nullopt));
        expect_own_pose();
    }
}
