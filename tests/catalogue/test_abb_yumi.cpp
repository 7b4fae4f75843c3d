// The YuMi: one seven-axis arm alone, and the dual-arm robot of two arms on the maker's mount
// frames. The maker's (cos, sin) pairs are rounded to five digits; each is scaled onto the unit
// circle, so the mounts, and every frame of a mounted arm, are rigid.

#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>

#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

using robots::ABBYuMiIRB14000;

// Serves both as the far start for the numeric solver and as the resting half of a 14-value state.
const std::vector<double> zero7(7, 0.0);
// Every joint is off zero, so an error at one of them can show in the frames. The solver tests use
// it as the source of the target and also as a start that already solves it.
const std::vector<double> q7 {0.4, -1.1, 0.6, -0.8, 1.3, 0.5, -0.9};

// Arms spread apart and bent: a start state free of collisions. The zero state is not one: it
// puts the two flanges 2.4 mm apart.
const std::vector<double> spread_left {-1.0, -1.0, 0.0, 0.3, 0.0, 0.5, 0.0};
// Differs from the left arm's state only in the sign of joint 1; the mounts do the rest of the
// mirroring.
const std::vector<double> spread_right {1.0, -1.0, 0.0, 0.3, 0.0, 0.5, 0.0};

// Rz, Ry and Rx from the maker's (cos, sin) pairs, written out; `unit` scales each pair onto the
// unit circle first.
Eigen::Matrix3d mount_rotation(double cz, double sz, double cy, double sy, double cx, double sx, bool unit = true) {
    if (unit) {
        // The pointers reach the function's own copies of the arguments, so the caller's numbers
        // stay as stated.
        for (auto [c, s] : {std::pair {&cz, &sz}, std::pair {&cy, &sy}, std::pair {&cx, &sx}}) {
            // For the left Rz pair, 0.67959² + 0.73359² = 0.99999686, so the length is 0.99999843
            // and the cosine becomes -0.67959107. The angle is kept; only the length is corrected.
            const double length = std::hypot(*c, *s);
            *c /= length;
            *s /= length;
        }
    }
    Eigen::Matrix3d z, y, x;
    z << cz, -sz, 0, sz, cz, 0, 0, 0, 1;
    y << cy, 0, sy, 0, 1, 0, -sy, 0, cy;
    x << 1, 0, 0, 0, cx, -sx, 0, sx, cx;
    // Applied to a vector, this turns about x first, then y, then z, all about fixed axes. Matrix
    // products do not commute, so another order would describe another mount.
    return z * y * x;
}

const Eigen::Matrix3d left_rotation = mount_rotation(-0.67959, 0.73359, 0.84104, -0.54098, 0.5586, 0.82944);
const Eigen::Matrix3d right_rotation = mount_rotation(-0.67775, -0.73529, 0.84287, -0.53812, 0.55744, -0.83022);
// The unscaled products are kept to show two things: that the raw pairs are measurably not rigid,
// and that scaling them stays within their rounding.
const Eigen::Matrix3d left_as_stated = mount_rotation(-0.67959, 0.73359, 0.84104, -0.54098, 0.5586, 0.82944, false);
const Eigen::Matrix3d right_as_stated = mount_rotation(-0.67775, -0.73529, 0.84287, -0.53812, 0.55744, -0.83022, false);

//! How far a rotation is from orthonormal: the largest entry of RᵀR − I.
double skew_of(const Eigen::Matrix3d& r) {
    // A lone Rz built from the raw left pair would give 0.99999686 - 1, about 3.1e-6 in size. A
    // reflection also scores zero here, which is why the tests check the determinant as well.
    return (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
}

// The left arm's values come first: indices 0 to 6 are the left arm and 7 to 13 the right, the
// order in which the dual arm reads a state.
std::vector<double> both(const std::vector<double>& left, const std::vector<double>& right) {
    std::vector<double> q = left;
    q.insert(q.end(), right.begin(), right.end());
    return q;
}

}  // namespace

TEST(ABBYuMiArm, JointOneTurnsTheWholeArmAboutTheBaseAxis) {
    const auto arm = make_arm("abb_yumi_irb14000_arm");
    EXPECT_EQ(typeid(*arm), typeid(ABBYuMiIRB14000::Arm));
    EXPECT_EQ(typeid(*Robot::from_model("abb_yumi_irb14000_arm")), typeid(ABBYuMiIRB14000::Arm));

    auto q = q7;
    q[0] = 0.0;
    arm->calculate_tcp(q);
    // This has to be a copy, because each later calculate_tcp overwrites the arm's own frames.
    const auto still = arm->link_frames;
    for (double angle : {-2.5, 1.7}) {
        q[0] = angle;
        arm->calculate_tcp(q);
        // A tolerance of 0.0 asks for exact equality. It holds at a nonzero angle because a joint
        // frame is taken before the joint's own turn, and joint 1 sits directly on the base frame.
        EXPECT_TRUE(arm->joint_frames[0].isApprox(arm->link_frames[0], 0.0));
        EXPECT_LT(arm->link_frames[1].translation().norm(), 1e-15);
        for (std::size_t i = 1; i < still.size(); ++i) {
            // Multiplying by Rz from the left turns a frame about the base's z axis, position
            // included. Frame 0 is the base itself and does not turn, so the loop starts at 1.
            EXPECT_TRUE(arm->link_frames[i].isApprox(Frame(Frame::Rz(angle) * still[i]), 1e-12)) << "link " << i;
        }
    }
}

TEST(ABBYuMiArm, JacobianColumnsAreTheJointAxes) {
    const auto arm = make_arm("abb_yumi_irb14000_arm");
    arm->calculate_tcp(q7);
    // The call takes no joint values: it works from the frames that the last forward calculation
    // left in the arm, so calculate_tcp must come first.
    const auto jacobian = arm->calculate_jacobian();
    ASSERT_EQ(jacobian.cols(), 7);
    for (int j = 0; j < 7; ++j) {
        const Frame& joint = arm->joint_frames[static_cast<std::size_t>(j)];
        EXPECT_TRUE(jacobian.col(j).tail<3>().isApprox(joint.linear().col(2), 0.0)) << j;
        const Eigen::Vector3d lever = arm->tcp_position().translation() - joint.translation();
        // The upper three rows are the TCP's velocity per unit of joint speed, axis × lever. With
        // the axis along z and a lever of (0.5, 0, 0) that is (0, 0.5, 0). The lower three rows
        // are the axis itself.
        EXPECT_LT((jacobian.col(j).head<3>() - joint.linear().col(2).cross(lever)).norm(), 1e-15) << j;
    }

    // Joint 1 alone: every frame, quarter turns and all, turns about the base z axis.
    std::vector<double> dq(7, 0.0);
    dq[0] = 0.8;
    arm->forward_velocity(q7.data(), dq.data());
    for (std::size_t i = 1; i < arm->link_frames.size(); ++i) {
        const Eigen::Matrix3d r = arm->link_frames[i].linear();
        const Eigen::Vector3d spin(0, 0, dq[0]);
        // Link twists are expressed in the link's own frame, linear part first, so r brings them
        // into base coordinates before comparing. A link origin at x = 0.5, y = 0 then moves at
        // 0.8 · 0.5 = 0.4 along y.
        EXPECT_LT((r * arm->link_velocities[i].tail<3>() - spin).norm(), 1e-15) << i;
        EXPECT_LT((r * arm->link_velocities[i].head<3>() - spin.cross(arm->link_frames[i].translation())).norm(), 1e-15)
            << i;
    }
    // Index 8 is the flange, which follows the seven links; it must carry link 7's twist exactly.
    EXPECT_TRUE(arm->link_velocities[8].isApprox(arm->link_velocities[7], 0.0));
}

TEST(ABBYuMiArm, SolvesNumericallyFromTheReference) {
    auto arm = std::static_pointer_cast<ABBYuMiIRB14000::Arm>(make_arm("abb_yumi_irb14000_arm"));
    const Frame target = arm->calculate_tcp(q7);
    const auto own = arm->_inverse_kinematics(target, q7);
    ASSERT_TRUE(own.best);
    // The start already reaches the target, so the solver must hand it back bit for bit instead of
    // taking a step that lands nearby.
    EXPECT_EQ(own.best->joint_position, q7);

    // Throwing from the distance function turns any call to it into a test failure, which shows
    // that these searches do not use it.
    const kinematics::DistanceFunction refusing = [](const std::vector<double>&, const std::vector<double>&) -> double {
        throw std::logic_error("the distance was called");
    };
    const auto from_zero = arm->_inverse_kinematics(target, zero7, refusing, accept_all);
    ASSERT_TRUE(from_zero.best);
    EXPECT_LT(position_error(arm->calculate_tcp(from_zero.best->joint_position), target), 1e-5);
    // With every state refused, the solver may return no best solution or one marked invalid, but
    // never a valid one.
    const auto refused = arm->_inverse_kinematics(target, q7, refusing,
                                                  [](const std::vector<double>&, CollisionDetail&) { return false; });
    EXPECT_FALSE(refused.best && refused.best->is_valid);

    const auto clone = std::static_pointer_cast<ABBYuMiIRB14000::Arm>(arm->clone());
    EXPECT_EQ(clone->ik, arm->ik);
    // The clone's joint 2 may now go no lower than -0.5, which rules out the reference's -1.1. The
    // original still returns the reference, so its limits are its own.
    clone->min_position[1] = -0.5;
    EXPECT_EQ(arm->_inverse_kinematics(target, q7).best->joint_position, q7);
}

TEST(ABBYuMiArm, HullsBelongToTheRobotAndStayUnchanged) {
    // Equal addresses mean there is one shared list of hulls, not a second copy in the nested
    // class.
    EXPECT_EQ(&ABBYuMiIRB14000::default_link_obstacles, &ABBYuMiIRB14000::Arm::default_link_obstacles);
    ABBYuMiIRB14000 robot;
    auto& body = std::get<Convex>(robot.left->link_obstacles[0].collision);
    // The vertices are copied before the left arm's hull is changed, so both the right arm and the
    // class's list can be compared with the state before the edit.
    const auto original = std::get<Convex>(ABBYuMiIRB14000::default_link_obstacles[0].collision).vertices;
    body.vertices[0] = {5.0, 5.0, 5.0};
    EXPECT_EQ(std::get<Convex>(robot.right->link_obstacles[0].collision).vertices, original);
    EXPECT_EQ(std::get<Convex>(ABBYuMiIRB14000::default_link_obstacles[0].collision).vertices, original);
    // Each obstacle must point back to the very arm that holds it, not to its twin or to the
    // dual-arm robot.
    EXPECT_EQ(robot.left->link_obstacles[0].robot, robot.left.get());
    EXPECT_EQ(robot.right->link_obstacles[0].robot, robot.right.get());
}

TEST(ABBYuMi, IdentityArmsAndMounts) {
    const auto robot = Robot::from_model("abb_yumi_irb14000");
    ASSERT_EQ(typeid(*robot), typeid(ABBYuMiIRB14000));
    const auto& yumi = static_cast<const ABBYuMiIRB14000&>(*robot);
    EXPECT_EQ(yumi.model, "abb_yumi_irb14000");
    EXPECT_EQ(yumi.name, "ABB YuMi IRB14000");
    EXPECT_EQ(yumi.get_degrees_of_freedom(), 14u);
    EXPECT_EQ(yumi.get_control_rate(), 250.0);
    EXPECT_EQ(yumi.get_position(), std::vector<double>(14, 0.0));
    // Both arms have the same limits, so the left arm's list appears twice.
    EXPECT_EQ(yumi.get_min_position(), both(yumi.left->min_position, yumi.left->min_position));
    EXPECT_EQ(yumi.left->min_position[1], -2.5045);
    EXPECT_TRUE(yumi.origin.isApprox(Frame::Identity(), 0.0));
    // The dual-arm model is known to Robot but is not a single arm, so asking RobotArm for it must
    // throw; reaching ADD_FAILURE means it did not.
    try {
        RobotArm::from_model("abb_yumi_irb14000");
        ADD_FAILURE();
    } catch (const OrvaltLoadProjectError& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown robot model 'abb_yumi_irb14000'. Valid models: "),
                  std::string::npos);
    }

    const std::tuple<std::shared_ptr<RobotArm>, std::string, std::uint64_t, Eigen::Vector3d, Eigen::Matrix3d,
                     Eigen::Matrix3d>
        arms[] {
            {yumi.left, "Left", 1024, {0.05355, 0.0725, 0.41492}, left_rotation, left_as_stated},
            {yumi.right, "Right", 1025, {0.05355, -0.0725, 0.41492}, right_rotation, right_as_stated},
        };
    for (const auto& [arm, name, id, origin, rotation, as_stated] : arms) {
        SCOPED_TRACE(name);
        EXPECT_EQ(typeid(*arm), typeid(ABBYuMiIRB14000::Arm));
        EXPECT_EQ(arm->name, name);
        EXPECT_EQ(arm->model, "abb_yumi_irb14000_arm");
        EXPECT_EQ(arm->id, id);
        EXPECT_EQ(arm->link_frames[0].translation(), origin);
        // The maker's pairs miss the unit circle by up to 1e-5; the mount is their rotation made
        // rigid, which moves no entry by more than that.
        EXPECT_TRUE(arm->base().linear().isApprox(rotation, 1e-15));
        // Shows that the raw pairs really would fail the rigidity check on the next line, so that
        // check tells the two apart.
        EXPECT_GT(skew_of(as_stated), 1e-6);
        EXPECT_LT(skew_of(arm->base().linear()), 1e-15);
        EXPECT_NEAR(arm->base().linear().determinant(), 1.0, 1e-15);
        EXPECT_LT((arm->base().linear() - as_stated).cwiseAbs().maxCoeff(), 1e-5);
    }
    // The walk over the arms starts from a null pointer, goes left, then right, and ends with
    // null.
    EXPECT_EQ(yumi.get_next_arm(std::shared_ptr<const RobotArm> {}), yumi.left);
    EXPECT_EQ(yumi.get_next_arm(std::shared_ptr<const RobotArm>(yumi.left)), yumi.right);
    EXPECT_EQ(yumi.get_next_arm(std::shared_ptr<const RobotArm>(yumi.right)), nullptr);
}

TEST(ABBYuMi, MountedArmsWorkInWorldPoses) {
    ABBYuMiIRB14000 yumi;
    const auto alone = make_arm("abb_yumi_irb14000_arm");
    const Frame own_flange = alone->calculate_tcp(q7);
    const auto q = both(q7, zero7);
    yumi.forward_position(q.data());
    const Frame world_flange = yumi.left->tcp_position();

    // Back into the mount's coordinates: the mount is rigid, so its rigid inverse undoes it.
    const Frame mount = yumi.left->base();
    // The isometry inverse transposes the rotation instead of inverting it, which is correct only
    // for a rigid mount. Scale left over from rounded pairs would remain in the result.
    const Frame rigid = Frame(mount.inverse(Eigen::Isometry) * world_flange);
    EXPECT_LT((rigid.matrix() - own_flange.matrix()).cwiseAbs().maxCoeff(), 1e-12);

    // Inverse kinematics of world targets: from the reference, and from afar.
    const auto own = yumi.left->_inverse_kinematics(world_flange, q7);
    ASSERT_TRUE(own.best);
    EXPECT_EQ(own.best->joint_position, q7);
    const auto from_zero = yumi.left->inverse_kinematics(world_flange, zero7);
    ASSERT_TRUE(from_zero);
    const Frame reached = yumi.left->calculate_tcp(*from_zero);
    EXPECT_LT(position_error(reached, world_flange), 1e-6);
    EXPECT_LT(rotation_error(reached, world_flange), 1e-6);

    // The right arm's frames depend on the last seven values only.
    const auto right_before = yumi.right->link_frames;
    // Only the left half changes between the two states; the right half is zero7 in both, so its
    // frames must match exactly.
    const auto moved = both(spread_left, zero7);
    yumi.forward_position(moved.data());
    for (std::size_t i = 0; i < right_before.size(); ++i) {
        EXPECT_TRUE(yumi.right->link_frames[i].isApprox(right_before[i], 0.0)) << i;
    }
}

TEST(ABBYuMi, EveryFrameOfAMountedArmIsRigid) {
    ABBYuMiIRB14000 yumi;
    // A tilted and shifted base adds one more product to the chain, so rigidity is tested through
    // base, mount and joints together. The fixed seed below repeats the same trials on each run.
    yumi.set_base(Frame::from_euler(0.2, -0.1, 0.7, 0.3, -0.4, 1.1), Frame::Identity());
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const auto q = both(random_position(*yumi.left, rng), random_position(*yumi.right, rng));
        yumi.forward_position(q.data());
        for (const auto& arm : {yumi.left, yumi.right}) {
            for (std::size_t i = 0; i < arm->link_frames.size(); ++i) {
                const Eigen::Matrix3d r = arm->link_frames[i].linear();
                EXPECT_LT(skew_of(r), 1e-12) << arm->name << " frame " << i << " at trial " << trial;
                EXPECT_NEAR(r.determinant(), 1.0, 1e-12) << arm->name << " frame " << i << " at trial " << trial;
            }
        }
    }
}

TEST(ABBYuMi, MovingTheRobotKeepsTheMounts) {
    ABBYuMiIRB14000 yumi;
    const Frame left_mount = yumi.left->base();
    const Frame right_mount = yumi.right->base();
    const Frame base = Frame::from_euler(0.5, -0.2, 0.8, 0.0, 0.0, 1.2);
    const Frame parent = Frame::from_euler(1.0, 2.0, 0.0, 0.1, 0.0, 0.0);
    yumi.set_base(base, parent);
    EXPECT_TRUE(yumi.base().isApprox(base, 0.0));
    // An arm's base is its mount relative to the robot, so moving the robot must leave it
    // untouched; the move shows only in the link frames.
    EXPECT_EQ(yumi.left->base().matrix(), left_mount.matrix());
    EXPECT_EQ(yumi.right->base().matrix(), right_mount.matrix());
    // World poses chain from the outside in: parent, then the robot's base, then the mount.
    // Swapping two factors would place the arms elsewhere.
    EXPECT_TRUE(yumi.left->link_frames[0].isApprox(Frame(parent * base * left_mount), 1e-15));
    EXPECT_TRUE(yumi.right->link_frames[0].isApprox(Frame(parent * base * right_mount), 1e-15));

    yumi.set_speed(0.5);
    // Index 13 is the right arm's last joint, so the factor must reach both arms: 0.5 · 6.9813 =
    // 3.49065.
    EXPECT_DOUBLE_EQ(yumi.get_max_velocity()[13], 0.5 * 6.9813);
}

TEST(ABBYuMi, ClonesAreGeneralDualArms) {
    ABBYuMiIRB14000 yumi;
    yumi.tags = {"cell"};
    yumi.set_base(Frame::from_translation(0.1, 0.2, 0.3), Frame::Identity());
    const auto clone = yumi.clone();
    // The clone gives up the YuMi type for the general one, while the arms inside it keep theirs.
    // Code that casts a clone back to the YuMi class would be wrong.
    ASSERT_EQ(typeid(*clone), typeid(robots::DualArm));
    const auto& dual = static_cast<const robots::DualArm&>(*clone);
    EXPECT_EQ(dual.name, "ABB YuMi IRB14000");
    EXPECT_EQ(dual.model, "abb_yumi_irb14000");
    EXPECT_EQ(dual.tags, yumi.tags);
    EXPECT_TRUE(dual.origin.isApprox(yumi.origin, 0.0));
    EXPECT_EQ(dual.left->name, "Left");
    EXPECT_EQ(dual.right->name, "Right");
    EXPECT_EQ(typeid(*dual.left), typeid(ABBYuMiIRB14000::Arm));
    EXPECT_EQ(dual.left->base().matrix(), yumi.left->base().matrix());
    EXPECT_EQ(dual.right->base().matrix(), yumi.right->base().matrix());
    EXPECT_NE(dual.left, yumi.left);
}

TEST(ABBYuMi, LoadsFromRobotJson) {
    ABBYuMiIRB14000 yumi;
    yumi.name = "Assembly";
    yumi.set_base(Frame::from_translation(0.0, 0.0, 0.9), Frame::Identity());
    // Changing one limit on one arm makes the arms distinguishable, so swapped or merged children
    // would show after loading.
    yumi.left->max_position[3] = 1.0;
    nlohmann::json j;
    yumi.to_json(j);
    const auto loaded = Robot::load_from_json(j, ".");
    ASSERT_EQ(typeid(*loaded), typeid(ABBYuMiIRB14000));
    const auto& back = static_cast<const ABBYuMiIRB14000&>(*loaded);
    EXPECT_EQ(back.name, "Assembly");
    EXPECT_TRUE(back.origin.isApprox(yumi.origin, 0.0));
    EXPECT_EQ(back.left->max_position[3], 1.0);
    EXPECT_EQ(back.right->max_position[3], 1.3963);
    EXPECT_TRUE(back.left->link_frames[0].isApprox(yumi.left->link_frames[0], 1e-15));
    EXPECT_TRUE(back.right->link_frames[0].isApprox(yumi.right->link_frames[0], 1e-15));

    // One child and three children must both be refused: the loader takes exactly two and neither
    // fills up nor cuts off the list.
    for (const auto& children : {nlohmann::json::array({j["children"][0]}),
                                 nlohmann::json::array({j["children"][0], j["children"][1], j["children"][1]})}) {
        auto wrong = j;
        wrong["children"] = children;
        EXPECT_THROW(Robot::load_from_json(wrong, "."), OrvaltLoadProjectError);
    }
    auto childless = j;
    childless.erase("children");
    try {
        Robot::load_from_json(childless, ".");
        ADD_FAILURE();
    } catch (const OrvaltLoadProjectError& e) {
        EXPECT_NE(std::string(e.what()).find("The dual arm robot does not have two child robots."), std::string::npos);
    }

    // Two empty children keep both arms as the model has them, as the README tells a project.
    const auto kept = Robot::load_from_json(
        nlohmann::json {{"model", "abb_yumi_irb14000"},
                        {"children", nlohmann::json::array({nlohmann::json::object(), nlohmann::json::object()})}},
        ".");
    EXPECT_EQ(typeid(*kept), typeid(robots::ABBYuMiIRB14000));
    EXPECT_EQ(kept->get_max_position(), Robot::from_model("abb_yumi_irb14000")->get_max_position());

    // Two YuMi arms under the general dual-arm model make a general dual arm.
    auto general = j;
    // The model entry alone picks the robot's class; the children still name their own arm model.
    general["model"] = "dual_arm";
    const auto plain = Robot::load_from_json(general, ".");
    EXPECT_EQ(typeid(*plain), typeid(robots::DualArm));
    EXPECT_EQ(typeid(*static_cast<const robots::DualArm&>(*plain).left), typeid(ABBYuMiIRB14000::Arm));
}

TEST(ABBYuMi, TheZeroStateIsNoCollisionFreeStart) {
    auto yumi = std::make_shared<ABBYuMiIRB14000>();
    const auto zero = both(zero7, zero7);
    yumi->forward_position(zero.data());
    // Index 8 is each arm's flange frame in world coordinates, filled by the forward_position call
    // above.
    const double gap = position_error(yumi->left->link_frames[8], yumi->right->link_frames[8]);
    EXPECT_NEAR(gap, 0.0024, 0.0001);

    Environment environment(yumi);
    EXPECT_TRUE(environment.check_collision(yumi, zero));
    // The state is passed in, so the same environment can judge both without the robot being set
    // to either.
    EXPECT_FALSE(environment.check_collision(yumi, both(spread_left, spread_right)));
}
