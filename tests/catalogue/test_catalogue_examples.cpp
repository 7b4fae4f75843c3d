// The makers' worked examples of the catalogue arms: link and flange poses, Jacobian columns and
// link twists, as stated to four places or exactly.

#include "abb.hpp"
#include "fanuc.hpp"
#include "flexiv.hpp"
#include "franka.hpp"
#include "kinova.hpp"
#include "kuka.hpp"
#include "mecademic.hpp"
#include "models.hpp"
#include "ufactory.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// Joins the makers' example lists in argument order. The result is a new vector, so a range-based
// for loop can run over it after the lists passed in are gone.
template <class Example, class... More>
std::vector<Example> joined(const std::vector<Example>& first, const More&... more) {
    std::vector<Example> all = first;
    (all.insert(all.end(), more.begin(), more.end()), ...);
    return all;
}

// The tolerance is absolute and applies to each component on its own, not to the length of the
// difference.
void expect_near(const Eigen::Vector3d& actual, const Vec& expected, double tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " component " << k;
    }
}

std::string describe(const std::string& model, const std::vector<double>& q, std::size_t frame) {
    return model + " frame " + std::to_string(frame) + " at " + ::testing::PrintToString(q);
}

}  // namespace

TEST(CatalogueExamples, LinkAndFlangePoses) {
    for (const auto& e : joined(fanuc::pose_examples(), flexiv::pose_examples(), abb::pose_examples(),
                                franka::pose_examples(), kinova::pose_examples(), kuka::pose_examples(),
                                mecademic::pose_examples(), ufactory::pose_examples())) {
        SCOPED_TRACE(describe(e.model, e.q, e.frame));
        const auto arm = make_arm(e.model);
        // The link frames hold the last calculated state, so this has to run before one is read.
        arm->calculate_tcp(e.q);
        const Frame& frame = arm->link_frames[e.frame];
        expect_near(frame.translation(), e.position, e.tolerance, "position");
        // The rotation is optional in an example; without it only the position is compared.
        if (e.rows) {
            for (int r = 0; r < 3; ++r) {
                expect_near(frame.linear().row(r).transpose(), (*e.rows)[r], e.tolerance, "row " + std::to_string(r));
            }
        }
        // With the identity tool the TCP is the flange.
        EXPECT_TRUE(arm->link_frames.back().isApprox(arm->link_frames[arm->number_joints + 1], 0.0));
    }
}

TEST(CatalogueExamples, JacobianColumns) {
    for (const auto& e : joined(fanuc::jacobian_examples(), flexiv::jacobian_examples(), franka::jacobian_examples(),
                                kinova::jacobian_examples(), kuka::jacobian_examples(), mecademic::jacobian_examples(),
                                ufactory::jacobian_examples())) {
        SCOPED_TRACE(e.model);
        const auto arm = make_arm(e.model);
        arm->calculate_tcp(e.q);
        const auto jacobian = arm->calculate_jacobian();
        ASSERT_EQ(jacobian.rows(), 6);
        // Stops here on a mismatch, because the loops below index the matrix by the example's own
        // column count.
        ASSERT_EQ(static_cast<std::size_t>(jacobian.cols()), e.columns.size());
        for (std::size_t j = 0; j < e.columns.size(); ++j) {
            for (int r = 0; r < 6; ++r) {
                EXPECT_NEAR(jacobian(r, j), e.columns[j][r], e.tolerance) << "column " << j << " row " << r;
            }
        }
    }
}

TEST(CatalogueExamples, LinkTwists) {
    for (const auto& e : joined(fanuc::twist_examples(), flexiv::twist_examples(), franka::twist_examples(),
                                kinova::twist_examples(), kuka::twist_examples(), ufactory::twist_examples())) {
        SCOPED_TRACE(describe(e.model, e.q, e.frame) + (e.ddq ? " (acceleration)" : " (velocity)"));
        const auto arm = make_arm(e.model);
        arm->forward_velocity(e.q.data(), e.dq.data());
        // A pointer, so that it can be moved to the accelerations below. An example with ddq is
        // therefore compared by acceleration only, and its velocity is not checked.
        const Twist* twist = &arm->link_velocities[e.frame];
        if (e.ddq) {
            arm->forward_acceleration(e.q.data(), e.dq.data(), e.ddq->data());
            twist = &arm->link_accelerations[e.frame];
        }
        // Half a unit in the fourth decimal: a stated 0.1234 stands for anything from 0.12335 to
        // 0.12345.
        expect_near(twist->head<3>(), e.linear, 5e-5, "linear");
        expect_near(twist->tail<3>(), e.angular, 5e-5, "angular");
    }
}

TEST(CatalogueExamples, JointAnglesAreNeverCombined) {
    // Turning joint 2 alone swings link 3's origin on a circle about joint 2's axis and keeps its
    // orientation relative to link 2; a model that added q2 to joint 3 would turn link 3 as well.
    const auto arm = make_arm("fanuc_crx_30ia");
    for (double q2 : {-1.2, 0.4, 2.1}) {
        arm->calculate_tcp({0.3, q2, 0.0, 0.0, 0.0, 0.0});
        // Link 3 as seen from link 2. Joint 3 stays at zero, so the rotation must be the identity;
        // with q2 added to joint 3, the value 0.4 would show up here as a turn of 0.4 rad.
        const Frame relative = Frame(arm->link_frames[2].inverse(Eigen::Isometry) * arm->link_frames[3]);
        EXPECT_TRUE(relative.linear().isIdentity(1e-15)) << q2;
        // joint_frames counts from zero, so index 1 is joint 2. The distance of 0.95 is the radius
        // of the circle and must be the same for each q2.
        EXPECT_NEAR((arm->link_frames[3].translation() - arm->joint_frames[1].translation()).norm(), 0.95, 1e-12);
    }
}

TEST(CatalogueExamples, LongFlangesMoveTheToolAlongItsAxis) {
    // The S variants differ from their siblings only by 0.043 m more flange along the flange's z.
    for (const auto& [base, longer] :
         {std::pair {"flexiv_rizon4", "flexiv_rizon4s"}, std::pair {"flexiv_rizon10", "flexiv_rizon10s"}}) {
        const auto a = make_arm(base);
        const auto b = make_arm(longer);
        std::mt19937 rng(3);
        for (int t = 0; t < 20; ++t) {
            // Drawn within the shorter arm's limits and given to both arms, so the flange is the
            // only difference left.
            const auto q = random_position(*a, rng);
            const Frame short_flange = a->calculate_tcp(q);
            const Frame long_flange = b->calculate_tcp(q);
            EXPECT_TRUE(long_flange.linear().isApprox(short_flange.linear(), 1e-15)) << longer;
            // Column 2 of the rotation is the flange's z axis in base coordinates, so the extra
            // length points a different way in each pose.
            const Eigen::Vector3d shift = short_flange.linear().col(2) * 0.043;
            EXPECT_LT((long_flange.translation() - short_flange.translation() - shift).norm(), 1e-12) << longer;
        }
    }
}

TEST(CatalogueExamples, ControlRatesAndStatedBoundaries) {
    for (const auto& id : fanuc::ids) {
        // These models state no control rate, so the returned value must be empty rather than zero
        // or a default.
        EXPECT_FALSE(make_arm(id)->get_control_rate()) << id;
    }
    for (const auto& id : flexiv::ids) {
        EXPECT_EQ(make_arm(id)->get_control_rate(), 1000.0) << id;
    }
    // Both ends count as inside, so a joint may stand exactly on its limit.
    const auto inside = [](const RobotArm& arm, std::size_t joint, double value) {
        return arm.min_position[joint] <= value && value <= arm.max_position[joint];
    };
    const auto crx = make_arm("fanuc_crx_30ia");
    // A limit rounded down to 3.1415 would refuse pi itself, so half a turn is tested at full
    // precision in both directions.
    EXPECT_TRUE(inside(*crx, 0, pi) && inside(*crx, 0, -pi) && inside(*crx, 4, pi) && inside(*crx, 4, -pi));
    // The last two values pin the upper limit of joint 3 between 5.236 and 5.2361.
    EXPECT_TRUE(inside(*crx, 2, 5.236) && inside(*crx, 2, -4.1888) && !inside(*crx, 2, 5.2361));
    const auto lr = make_arm("fanuc_lr_10ia10");
    EXPECT_TRUE(inside(*lr, 5, 2 * pi) && inside(*lr, 5, -2 * pi) && inside(*lr, 0, pi) && inside(*lr, 0, -pi));
    const auto rizon = make_arm("flexiv_rizon10s");
    // The range is lopsided and goes past pi, so angles must not be wrapped before the check: 4.5
    // is allowed, but 4.5 - 2π = -1.783 lies even further out than the refused -1.5.
    EXPECT_TRUE(inside(*rizon, 5, 4.5) && !inside(*rizon, 5, -1.5));
}
