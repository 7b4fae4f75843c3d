// Identity, limits and construction of the catalogue models, by model id and by class, and the
// sharing of the solver between an arm and its clones.

#include <orvalt/core/exceptions.hpp>
#include <orvalt/robots/model_registry.hpp>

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

// A record of expected values for each model is compared field by field with the arm built from
// its id, and a separate test ties each id to its class. Records come from the table here and from
// the other makers' lists, joined by all_identities. Further tests cover how limits behave at
// multiples of π and under set_speed, what clones share with their source, and how a reference of
// the wrong length is refused.
const std::vector<double> ur_wide(6, 6.2832);
// Differs from ur_wide only at joint 2, which is held to half a turn either way instead of a full
// one.
const std::vector<double> ur_narrow {6.2832, 6.2832, 3.1416, 6.2832, 6.2832, 6.2832};

// Takes its argument by value, so the constant passed in stays as it is. It builds the lower
// limits of arms with symmetric ranges: joint 2 of ur_narrow becomes -3.1416.
std::vector<double> negated(std::vector<double> v) {
    for (auto& x : v) {
        x = -x;
    }
    return v;
}

// Laid out by hand, a record to a few lines.
// clang-format off
const std::vector<Identity> universal_and_yaskawa {
    {"universal_ur5e", "Universal UR5e", 500.0, IKType::URAnalytic, negated(ur_narrow), ur_narrow,
     std::vector<double>(6, 3.1416), std::vector<double>(6, 12.6), std::vector<double>(6, 100.5), ur_default},
    {"universal_ur10", "Universal UR10", 125.0, IKType::URAnalytic, negated(ur_narrow), ur_narrow,
     {2.0944, 2.0944, 3.1416, 3.1416, 3.1416, 3.1416}, {8.4, 8.4, 12.6, 12.6, 12.6, 12.6},
     {67.0, 67.0, 100.5, 100.5, 100.5, 100.5}, ur_default},
    {"universal_ur10e", "Universal UR10e", 500.0, IKType::URAnalytic, negated(ur_narrow), ur_narrow,
     {2.0944, 2.0944, 3.1416, 3.1416, 3.1416, 3.1416}, {8.4, 8.4, 12.6, 12.6, 12.6, 12.6},
     {67.0, 67.0, 100.5, 100.5, 100.5, 100.5}, ur_default},
    {"universal_ur20", "Universal UR20", 500.0, IKType::URAnalytic, negated(ur_wide), ur_wide,
     {2.0944, 2.0944, 2.618, 3.6652, 3.6652, 3.6652}, {8.4, 8.4, 10.5, 14.7, 14.7, 14.7},
     {67.0, 67.0, 83.8, 117.3, 117.3, 117.3}, ur_default},
    {"yaskawa_gp12", "Yaskawa GP12", 40.0, IKType::Analytic, {-2.9671, -1.5708, -1.4835, -3.4907, -2.618, -7.9412},
     {2.9671, 2.7053, 2.618, 3.4907, 2.618, 7.9412}, {4.5379, 4.0143, 4.5379, 8.203, 8.203, 12.2173},
     {36.3, 32.1, 36.3, 65.6, 65.6, 97.7}, {363.0, 321.1, 363.0, 656.2, 656.2, 977.4}, zero},
    {"yaskawa_gp50", "Yaskawa GP50", 40.0, IKType::Analytic, {-3.1416, -1.5708, -1.3963, -6.2832, -2.1817, -6.2832},
     {3.1416, 2.3562, 3.5954, 6.2832, 2.1817, 6.2832}, {3.1416, 3.1067, 3.1067, 4.3633, 4.3633, 6.2832},
     {25.1, 24.9, 24.9, 34.9, 34.9, 50.3}, {251.3, 248.5, 248.5, 349.1, 349.1, 502.7}, zero},
    {"yaskawa_gp180", "Yaskawa GP180", 40.0, IKType::Analytic, {-3.1416, -1.0472, -1.501, -6.2832, -2.2689, -6.2832},
     {3.1416, 1.3265, 1.5708, 6.2832, 2.2689, 6.2832}, {2.1817, 2.0071, 2.1817, 3.1765, 3.0543, 4.6251},
     {17.5, 16.1, 17.5, 25.4, 24.4, 37.0}, {174.5, 160.6, 174.5, 254.1, 244.3, 370.0}, zero},
    {"yaskawa_gp180_120", "Yaskawa GP180-120", 40.0, IKType::Analytic,
     {-3.1416, -1.0472, -1.501, -6.2832, -2.2689, -6.2832}, {3.1416, 1.3265, 1.5708, 6.2832, 2.2689, 6.2832},
     {2.1817, 2.0071, 2.1817, 3.1765, 3.0543, 4.6251}, {17.5, 16.1, 17.5, 25.4, 24.4, 37.0},
     {174.5, 160.6, 174.5, 254.1, 244.3, 370.0}, zero},
    {"yaskawa_hc10", "Yaskawa HC10", 40.0, IKType::Numeric, {-3.6652, -3.1416, -5.0615, -3.6652, -3.1416, -3.6652},
     {3.6652, 3.1416, 5.0615, 3.6652, 3.1416, 3.6652}, {2.2689, 2.2689, 3.1416, 3.1416, 4.3633, 4.3633},
     {9.1, 9.1, 12.6, 12.6, 17.5, 17.5}, {145.2, 145.2, 201.1, 201.1, 279.3, 279.3}, zero},
    {"yaskawa_hc20", "Yaskawa HC20", 40.0, IKType::Analytic, {-3.6652, -3.1416, -1.1694, -3.6652, -3.1416, -3.6652},
     {3.6652, 3.1416, 4.311, 3.6652, 3.1416, 3.6652}, {1.3963, 1.3963, 2.0944, 2.2689, 3.1416, 3.1416},
     {5.6, 5.6, 8.4, 9.1, 12.6, 12.6}, {89.4, 89.4, 134.0, 145.2, 201.1, 201.1}, zero},
};
// clang-format on

std::vector<Identity> all_identities() {
    // Starts from a copy, so the shared table does not grow with each call.
    std::vector<Identity> all = universal_and_yaskawa;
    // Walks over pointers to the makers' lists, so records are copied only once, by the insert.
    for (const auto* maker :
         {&fanuc::identities(), &flexiv::identities(), &abb::identities(), &franka::identities(), &kinova::identities(),
          &kuka::identities(), &mecademic::identities(), &ufactory::identities()}) {
        all.insert(all.end(), maker->begin(), maker->end());
    }
    return all;
}

// Checks both directions: the class reports the id when constructed directly, and the id makes an
// object of the class. The typeid is taken of the object and not of the pointer, so it names the
// actual type, and a class derived from Model would not pass.
template <class Model>
void expect_class_has_id(const std::string& id) {
    Model arm;
    EXPECT_EQ(arm.model, id);
    EXPECT_EQ(typeid(*make_arm(id)), typeid(Model)) << id;
}

}  // namespace

TEST(CatalogueModels, IdentityAndLimitsOfEveryModel) {
    const auto identities = all_identities();
    // Catches a model that was added to the catalogue without a record here, which the loop alone
    // would never notice. The test stops at once if the counts differ.
    ASSERT_EQ(identities.size(), catalogue_ids().size());
    for (const auto& e : identities) {
        SCOPED_TRACE(e.id);
        const auto arm = make_arm(e.id);
        EXPECT_EQ(arm->model, e.id);
        EXPECT_EQ(arm->name, e.name);
        // The id is the same for all models; it does not tell them apart.
        EXPECT_EQ(arm->id, 1024u);
        EXPECT_EQ(arm->get_control_rate(), e.control_rate);
        // The arm stores its solver type as a plain integer, hence the cast of the enum.
        EXPECT_EQ(arm->ik_type, static_cast<std::int32_t>(e.ik_type));
        // The joint count comes from the record and not from the arm, so the size checks below do
        // not depend on the value they test.
        const std::size_t n = e.default_position.size();
        EXPECT_EQ(arm->get_degrees_of_freedom(), n);
        EXPECT_EQ(arm->number_joints, n);
        EXPECT_EQ(arm->get_min_position(), e.min_position);
        EXPECT_EQ(arm->get_max_position(), e.max_position);
        // Nominal limits are the model's own figures, and the getters return the current ones. The
        // two agree here because set_speed has not been called.
        EXPECT_EQ(arm->nominal_max_velocity, e.max_velocity);
        EXPECT_EQ(arm->nominal_max_acceleration, e.max_acceleration);
        EXPECT_EQ(arm->nominal_max_jerk, e.max_jerk);
        EXPECT_EQ(arm->get_max_velocity(), e.max_velocity);
        EXPECT_EQ(arm->get_max_acceleration(), e.max_acceleration);
        EXPECT_EQ(arm->get_max_jerk(), e.max_jerk);
        EXPECT_EQ(arm->default_position, e.default_position);
        // A new arm reports its default position as the current one, before anything has moved it.
        EXPECT_EQ(arm->get_position(), e.default_position);
        EXPECT_TRUE(arm->link_frames[0].isApprox(Frame::Identity(), 0.0));
        EXPECT_TRUE(arm->flange_to_tcp.isApprox(Frame::Identity(), 0.0));
        // Besides one frame per link there are three more, for the base, the flange and the TCP,
        // so a six-joint arm has 9.
        EXPECT_EQ(arm->link_frames.size(), n + 3);
        EXPECT_EQ(arm->joint_frames.size(), n);
        EXPECT_EQ(arm->link_obstacles.size(), n + 1);
        EXPECT_FALSE(arm->end_effector_obstacle || arm->item_obstacle);
    }
}

TEST(CatalogueModels, ClassesAndModelIdsMatch) {
    expect_class_has_id<robots::UniversalUR5e>("universal_ur5e");
    expect_class_has_id<robots::UniversalUR10>("universal_ur10");
    expect_class_has_id<robots::UniversalUR10e>("universal_ur10e");
    expect_class_has_id<robots::UniversalUR20>("universal_ur20");
    expect_class_has_id<robots::YaskawaGP12>("yaskawa_gp12");
    expect_class_has_id<robots::YaskawaGP50>("yaskawa_gp50");
    expect_class_has_id<robots::YaskawaGP180>("yaskawa_gp180");
    expect_class_has_id<robots::YaskawaGP180120>("yaskawa_gp180_120");
    expect_class_has_id<robots::YaskawaHC10>("yaskawa_hc10");
    expect_class_has_id<robots::YaskawaHC20>("yaskawa_hc20");
    expect_class_has_id<robots::FanucCRX30iA>("fanuc_crx_30ia");
    expect_class_has_id<robots::FanucLR10iA10>("fanuc_lr_10ia10");
    expect_class_has_id<robots::FanucLRMate200iD7L>("fanuc_lrmate200id7l");
    expect_class_has_id<robots::FanucM20iB25>("fanuc_m_20ib25");
    expect_class_has_id<robots::FanucM710iC45M>("fanuc_m_710ic45m");
    expect_class_has_id<robots::FlexivRizon4>("flexiv_rizon4");
    expect_class_has_id<robots::FlexivRizon4S>("flexiv_rizon4s");
    expect_class_has_id<robots::FlexivRizon10>("flexiv_rizon10");
    expect_class_has_id<robots::FlexivRizon10S>("flexiv_rizon10s");
    expect_class_has_id<robots::ABBIRB1200590>("abb_irb1200_5_90");
    expect_class_has_id<robots::ABBIRB1200770>("abb_irb1200_7_70");
    expect_class_has_id<robots::ABBIRB1300714>("abb_irb1300_7_14");
    expect_class_has_id<robots::ABBIRB130010115>("abb_irb1300_10_115");
    expect_class_has_id<robots::ABBIRB1600612>("abb_irb1600_6_12");
    expect_class_has_id<robots::ABBIRB260012185>("abb_irb2600_12_185");
    expect_class_has_id<robots::ABBIRB460060205>("abb_irb4600_60_205");
    expect_class_has_id<robots::ABBIRB6700150320>("abb_irb6700_150_320");
    expect_class_has_id<robots::ABBGoFaCRB1500010>("abb_gofa_crb15000_10");
    // This arm is a class nested in another robot's class, yet it has a model id of its own and
    // can be built alone.
    expect_class_has_id<robots::ABBYuMiIRB14000::Arm>("abb_yumi_irb14000_arm");
    expect_class_has_id<robots::FrankaPanda>("franka_panda");
    expect_class_has_id<robots::KinovaGen37DoF>("kinova_gen3_7dof");
    expect_class_has_id<robots::KukaIiwa7>("kuka_iiwa7");
    expect_class_has_id<robots::KukaKR6R700sixx>("kuka_kr6_r700_sixx");
    expect_class_has_id<robots::KukaKR70R2100>("kuka_kr70_r2100");
    expect_class_has_id<robots::MecademicMeca500>("mecademic_meca500");
    expect_class_has_id<robots::UfactoryXArm7>("ufactory_xarm7");
    // Robot::from_model reaches the same factory; ids are compared exactly.
    EXPECT_EQ(Robot::from_model("yaskawa_gp12")->model, "yaskawa_gp12");
    // Differs from the valid id only in its capital letter. An unknown id throws instead of
    // returning an empty pointer.
    EXPECT_THROW(RobotArm::from_model("Yaskawa_GP12"), OrvaltError);
    // An id that is already taken is refused, and the return value reports it. The next check
    // shows that the first factory stays in place, so a second registration cannot replace a
    // model.
    EXPECT_FALSE(robots::register_arm_model("universal_ur5e", &robots::make_model<robots::YaskawaGP12>));
    EXPECT_EQ(make_arm("universal_ur5e")->model, "universal_ur5e");
}

TEST(CatalogueModels, LimitsAreTheStatedDecimals) {
    // 6.2832 and 3.1416 lie just above 2π and π, 1.5708 just above π/2.
    const auto inside = [](const RobotArm& arm, std::size_t joint, double value) {
        // Both ends belong to the range. The stated decimals are rounded, so whether an exact
        // multiple of π is allowed depends on which way the rounding went.
        return arm.min_position[joint] <= value && value <= arm.max_position[joint];
    };
    const auto ur10 = make_arm("universal_ur10");
    // 3.1416 exceeds π by about 0.000007, so exactly half a turn is admitted. A limit cut to
    // 3.1415 would reject it.
    EXPECT_TRUE(inside(*ur10, 2, pi) && inside(*ur10, 2, -pi) && inside(*ur10, 0, 2 * pi));
    // This arm uses the wide limits, so its joint 2 may make a full turn, unlike that of the arm
    // above.
    EXPECT_TRUE(inside(*make_arm("universal_ur20"), 2, -2 * pi));
    const auto gp12 = make_arm("yaskawa_gp12");
    EXPECT_TRUE(inside(*gp12, 1, -pi / 2));
    // The margin is tiny: the limit is -1.5708, so -π/2 = -1.570796... is inside and -1.5709 is
    // already outside.
    EXPECT_FALSE(inside(*gp12, 1, -1.5709));
    // The last joint goes to 7.9412 either way, more than a full turn, so here 2π does not depend
    // on rounding.
    EXPECT_TRUE(inside(*gp12, 5, 2 * pi) && inside(*gp12, 5, -2 * pi));
    const auto gp50 = make_arm("yaskawa_gp50");
    EXPECT_TRUE(inside(*gp50, 0, pi) && inside(*gp50, 0, -pi) && inside(*gp50, 1, -pi / 2));
    EXPECT_TRUE(inside(*gp50, 3, 2 * pi) && inside(*gp50, 5, -2 * pi));
    const auto gp180 = make_arm("yaskawa_gp180_120");
    // Joint 2 of this arm ends at 1.5708, so a right angle is just inside its upper limit.
    EXPECT_TRUE(inside(*gp180, 0, pi) && inside(*gp180, 0, -pi) && inside(*gp180, 2, pi / 2));
    const auto hc10 = make_arm("yaskawa_hc10");
    EXPECT_TRUE(inside(*hc10, 2, 5.0) && inside(*hc10, 1, -pi));
}

TEST(CatalogueModels, SetSpeedScalesTheCurrentLimitsOnly) {
    const auto arm = make_arm("yaskawa_hc20");
    // One factor applies to all three kinds of limit: 0.5 × 1.3963 = 0.69815, 0.5 × 8.4 = 4.2 and
    // 0.5 × 201.1 = 100.55. Acceleration and jerk are not scaled by its square or cube.
    arm->set_speed(0.5);
    EXPECT_DOUBLE_EQ(arm->get_max_velocity()[0], 0.69815);
    EXPECT_DOUBLE_EQ(arm->get_max_acceleration()[2], 4.2);
    EXPECT_DOUBLE_EQ(arm->get_max_jerk()[5], 100.55);
    // The nominal values have to survive, as they are the unscaled figures. Position limits do not
    // depend on speed.
    EXPECT_EQ(arm->nominal_max_velocity[0], 1.3963);
    EXPECT_EQ(arm->max_position[2], 4.311);
}

TEST(CatalogueModels, ClonesShareTheSolverAndNothingElse) {
    auto source = std::make_shared<robots::UniversalUR10e>();
    EXPECT_EQ(source->ik.use_count(), 1);
    // The cast back to the concrete class is needed to reach its ik member.
    auto clone = std::static_pointer_cast<robots::UniversalUR10e>(source->clone());
    auto second = std::static_pointer_cast<robots::UniversalUR10e>(clone->clone());
    EXPECT_EQ(clone->ik, source->ik);
    // The source, the clone and the clone's clone each hold one reference. A copied solver would
    // leave this count at 1.
    EXPECT_EQ(source->ik.use_count(), 3);
    // shared_from_this must lead to the clone itself. It works only if the clone is owned by a
    // shared_ptr of its own.
    EXPECT_EQ(clone->shared_from_this(), clone);

    // Changes to the clone's limits and base must not show up in the source. The lower limit of
    // 1.0 stays in force for the solve below, where the reference has joint 0 at 0.3 and so still
    // fits.
    clone->max_position[0] = 1.0;
    clone->set_base(Frame::from_translation(1, 2, 3), Frame::Identity());
    EXPECT_EQ(source->max_position[0], 6.2832);
    EXPECT_TRUE(source->link_frames[0].isApprox(Frame::Identity(), 0.0));

    // The clone keeps solving after its source is gone; the solver goes with its last owner.
    const Frame target = source->calculate_tcp({0.3, -1.2, 1.1, -0.9, -1.4, 0.2});
    // A weak pointer observes the solver without owning it, so it does not disturb the counts
    // checked below.
    const std::weak_ptr<kinematics::URAnalyticIK> solver = source->ik;
    source.reset();
    second.reset();
    EXPECT_EQ(solver.use_count(), 1);
    // The target was computed by the source, whose base was the identity. With the clone's base
    // still at (1, 2, 3) the same target would mean another pose relative to the arm.
    clone->set_base(Frame::Identity(), Frame::Identity());
    const auto solution = clone->inverse_kinematics(target, std::vector<double> {0.3, -1.2, 1.1, -0.9, -1.4, 0.2});
    ASSERT_TRUE(solution);
    // The solution is judged by the position it reaches and not by its joint values, since several
    // joint positions can give the same pose.
    EXPECT_LT(position_error(clone->calculate_tcp(*solution), target), 1e-9);
    // The clone was the last owner, so releasing it must destroy the solver. If anything else
    // still held a reference, the weak pointer would not expire.
    clone.reset();
    EXPECT_TRUE(solver.expired());
}

TEST(CatalogueModels, NumericModelClonesSolveWithoutTouchingTheSource) {
    auto source = std::make_shared<robots::YaskawaHC10>();
    const std::vector<double> q {0.4, 0.3, 0.5, -0.6, 0.8, 0.2};
    const Frame target = source->calculate_tcp(q);
    // A copy of the source's frames at q, kept to compare with after the clone has solved.
    const auto frames = source->link_frames;
    auto clone = std::static_pointer_cast<robots::YaskawaHC10>(source->clone());
    EXPECT_EQ(clone->ik, source->ik);
    // The reference is all zeros and not the q behind the target, so the solver is not handed the
    // answer. The test only asks that a solution is found.
    const auto solution = clone->inverse_kinematics(target, std::vector<double>(6, 0.0));
    ASSERT_TRUE(solution);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        // Both arms hold the same solver object, so solving for the clone must not leave its poses
        // in the source. The frames must be equal to the last bit.
        EXPECT_TRUE(source->link_frames[k].isApprox(frames[k], 0.0));
    }
}

TEST(CatalogueModels, ReferencesOfTheWrongLengthAreRejected) {
    // The list includes models of different solver types, because the length check has to hold
    // whichever solver is used.
    for (const auto& id : {"universal_ur5e", "yaskawa_gp12", "yaskawa_hc10", "flexiv_rizon4"}) {
        const auto arm = make_arm(id);
        const std::size_t n = arm->degrees_of_freedom;
        const Frame target = arm->calculate_tcp(arm->default_position);
        try {
            arm->_inverse_kinematics(target, std::vector<double>(n - 1, 0.0), kinematics::default_distance);
            // Reached only if the call above did not throw, which is the failure this test looks
            // for.
            ADD_FAILURE() << id;
        } catch (const OrvaltError& e) {
            // Builds the text of the rejected reference, which has n - 1 zeros. For n = 6 the loop
            // adds four to the first one, giving [0, 0, 0, 0, 0].
            std::string zeros = "[0";
            for (std::size_t i = 1; i + 1 < n; ++i) {
                zeros += ", 0";
            }
            // The message has to show the reference that was passed, so the caller can see what
            // was wrong. The rest of the wording is left open.
            EXPECT_NE(e.message.find(zeros + "]"), std::string::npos) << e.message;
        }
        // Covers the other direction, one value too many, through the call that also takes a
        // collision callback.
        EXPECT_THROW(arm->_inverse_kinematics(target, std::vector<double>(n + 1, 0.0), kinematics::default_distance,
                                              [](const std::vector<double>&, CollisionDetail&) { return true; }),
                     OrvaltError);
    }
}
