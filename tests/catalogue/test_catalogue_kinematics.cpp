// Forward kinematics, link twists and Jacobians of the catalogue models: the makers' worked
// poses, and the properties that tie positions, twists and Jacobian together for every model.

#include <optional>

#include "examples.hpp"
#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// Tables of expected flange poses, Jacobian columns and link origins are compared with what each
// arm computes, and later tests check relations that need no table. An arm keeps its last result
// in its own frame and twist arrays: calculate_tcp fills the frames, which the Jacobian then
// reads, while the forward passes fill the twists from the joint values handed to them. Pose
// checks therefore call calculate_tcp first, and results needed later are copied before the next
// call overwrites them. Slot 0 of link_frames is the base, slots 1 to n the links, then come the
// flange and the TCP.
struct FlangeCase {
    std::string model;
    std::vector<double> q;
    // Origin of the flange in the base frame.
    Vec position;
    // Columns of the flange rotation, each a flange axis seen in the base frame. An empty one
    // means no stated value, and the test skips it.
    std::optional<Vec> x_axis, y_axis, z_axis;
};

// The letter names the axis and p or n its sign, so zn is the unit vector along minus Z.
const Vec xp {1, 0, 0}, xn {-1, 0, 0}, yp {0, 1, 0}, yn {0, -1, 0}, zp {0, 0, 1}, zn {0, 0, -1};

// Six-joint position with one joint moved and the rest at zero: only(2, h) gives {0, 0, h, 0, 0,
// 0}. The index counts from 0 and must stay below 6, because operator[] does not check it.
std::vector<double> only(std::size_t joint, double value) {
    std::vector<double> q(6, 0.0);
    q[joint] = value;
    return q;
}

const std::vector<FlangeCase> flange_cases {
    {"universal_ur5e", zero, {0.8172, 0.2329, 0.0628}, xn, zp, yp},
    {"universal_ur5e", ur_default, {0.4919, 0.1333, 0.4879}, yn, xn, zn},
    {"universal_ur10", zero, {1.1843, 0.256141, 0.0116}, xn, zp, yp},
    {"universal_ur10", ur_default, {0.688, 0.163941, 0.6471}, yn, xn, zn},
    {"universal_ur10e", zero, {1.18425, 0.2907, 0.06085}, xn, zp, yp},
    {"universal_ur10e", ur_default, {0.6914, 0.17415, 0.67685}, yn, xn, zn},
    {"universal_ur20", zero, {1.5907, 0.3553, 0.077}, xn, zp, yp},
    {"universal_ur20", ur_default, {0.888, 0.2010, 0.944}, yn, xn, zn},
    {"yaskawa_gp12", zero, {0.895, 0, 1.264}, zp, yn, xp},
    {"yaskawa_gp12", only(2, h), {-0.045, 0, 1.804}, {}, {}, zp},
    {"yaskawa_gp12", only(4, h), {0.795, 0, 1.364}, xn, {}, zp},
    {"yaskawa_gp12", only(1, h), {0.969, 0, -0.29}, {}, {}, zn},
    {"yaskawa_gp50", zero, {1.345, 0, 1.62}, zp, yn, xp},
    {"yaskawa_gp50", only(2, h), {-0.065, 0, 2.61}, {}, {}, zp},
    {"yaskawa_gp50", only(4, h), {1.17, 0, 1.795}, xn, {}, zp},
    {"yaskawa_gp50", only(1, h), {1.225, 0, -0.66}, {}, {}, zn},
    {"yaskawa_gp180", zero, {1.775, 0, 2.1}, zp, yn, xp},
    {"yaskawa_gp180", only(2, h), {0.025, 0, 3.25}, xn, yn, zp},
    {"yaskawa_gp180", only(4, h), {1.55, 0, 2.325}, xn, yn, zp},
    {"yaskawa_gp180", only(3, h), {1.775, 0, 2.1}, yp, zp, {}},
    {"yaskawa_gp180", only(5, h), {1.775, 0, 2.1}, yp, zp, {}},
    {"yaskawa_gp180_120", zero, {2.14, 0, 2.1}, zp, yn, xp},
    {"yaskawa_gp180_120", only(2, h), {0.025, 0, 3.615}, xn, yn, zp},
    {"yaskawa_gp180_120", only(4, h), {1.915, 0, 2.325}, xn, yn, zp},
    {"yaskawa_gp180_120", only(3, h), {2.14, 0, 2.1}, yp, zp, {}},
    {"yaskawa_gp180_120", only(5, h), {2.14, 0, 2.1}, yp, zp, {}},
    {"yaskawa_hc10", zero, {0.67, 0.162, 0.975}, zp, yn, xp},
    {"yaskawa_hc20", zero, {1.08, 0, 1.2}, zp, yn, xp},
    {"yaskawa_hc20", only(0, h), {0, 1.08, 1.2}, {}, {}, {}},
    {"yaskawa_hc20", only(1, h), {0.82, 0, -0.7}, {}, {}, {}},
};

// Expected Jacobian of one arm at the zero position, with one column per joint in joint order.
struct JacobianCase {
    std::string model;
    //! Column j: linear x, y, z, angular x, y, z; empty when the maker states no value.
    std::vector<std::optional<std::array<double, 6>>> columns;
};

// A linear part is the joint axis crossed with the vector from the joint to the flange. In the
// first row joint 0 turns about Z and the flange is at (0.8172, 0.2329), which gives (-0.2329,
// 0.8172, 0). A joint whose axis passes through the flange origin has a zero linear part.
const std::vector<JacobianCase> jacobian_cases {
    {"universal_ur5e",
     {{{-0.2329, 0.8172, 0, 0, 0, 1}},
      {{-0.0997, 0, -0.8172, 0, 1, 0}},
      {{-0.0997, 0, -0.3922, 0, 1, 0}},
      {{-0.0997, 0, 0, 0, 1, 0}},
      {{0.0996, 0, 0, 0, 0, -1}},
      {{0, 0, 0, 0, 1, 0}}}},
    {"universal_ur10",
     {{{-0.256141, 1.1843, 0, 0, 0, 1}}, {}, {}, {}, {{0.0922, 0, 0, 0, 0, -1}}, {{0, 0, 0, 0, 1, 0}}}},
    {"universal_ur10e",
     {{{-0.2907, 1.18425, 0, 0, 0, 1}},
      {{-0.11985, 0, -1.18425, 0, 1, 0}},
      {{-0.11985, 0, -0.57155, 0, 1, 0}},
      {{-0.11985, 0, 0, 0, 1, 0}},
      {{0.11655, 0, 0, 0, 0, -1}},
      {{0, 0, 0, 0, 1, 0}}}},
    {"universal_ur20",
     {{{-0.3553, 1.5907, 0, 0, 0, 1}},
      {{-0.1593, 0, -1.5907, 0, 1, 0}},
      {{-0.1593, 0, -0.7287, 0, 1, 0}},
      {{-0.1593, 0, 0, 0, 1, 0}},
      {{0.1543, 0, 0, 0, 0, -1}},
      {{0, 0, 0, 0, 1, 0}}}},
    {"yaskawa_gp12",
     {{{0, 0.895, 0, 0, 0, 1}},
      {{0.814, 0, -0.74, 0, 1, 0}},
      {{-0.2, 0, 0.74, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}},
      {{0, 0, 0.1, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}}}},
    {"yaskawa_gp50",
     {{{0, 1.345, 0, 0, 0, 1}},
      {{1.08, 0, -1.2, 0, 1, 0}},
      {{-0.21, 0, 1.2, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}},
      {{0, 0, 0.175, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}}}},
    {"yaskawa_gp180",
     {{{0, 1.775, 0, 0, 0, 1}},
      {{1.45, 0, -1.45, 0, 1, 0}},
      {{-0.3, 0, 1.45, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}},
      {{0, 0, 0.225, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}}}},
    {"yaskawa_gp180_120",
     {{{0, 2.14, 0, 0, 0, 1}},
      {{1.45, 0, -1.815, 0, 1, 0}},
      {{-0.3, 0, 1.815, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}},
      {{0, 0, 0.225, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}}}},
    {"yaskawa_hc10",
     {{{-0.162, 0.67, 0, 0, 0, 1}},
      {{0.7, 0, -0.67, 0, 1, 0}},
      {{0, 0, 0.67, 0, -1, 0}},
      {{0, 0, 0.162, 1, 0, 0}},
      {{0, 0, 0.17, 0, -1, 0}},
      {{0, 0, 0, -1, 0, 0}}}},
};

// Link frame origins at the zero position (links 1 to n, then the flange).
const std::vector<std::pair<std::string, std::vector<Vec>>> link_origin_cases {
    {"universal_ur10",
     {{0, 0, 0.1273},
      {0, 0.220941, 0.1273},
      {0.612, 0.049041, 0.1273},
      {1.1843, 0.049041, 0.1273},
      {1.1843, 0.163941, 0.1273},
      {1.1843, 0.163941, 0.0116},
      {1.1843, 0.256141, 0.0116}}},
    {"yaskawa_gp180",
     {{0, 0, 0.65},
      {0.325, 0, 0.65},
      {0.325, 0, 1.8},
      {1.55, 0, 2.1},
      {1.55, 0, 2.1},
      {1.55, 0, 2.1},
      {1.775, 0, 2.1}}},
    {"yaskawa_gp180_120",
     {{0, 0, 0.65},
      {0.325, 0, 0.65},
      {0.325, 0, 1.8},
      {1.915, 0, 2.1},
      {1.915, 0, 2.1},
      {1.915, 0, 2.1},
      {2.14, 0, 2.1}}},
};

// The tolerance applies to each component on its own, not to the length of the difference. A
// failure is reported without ending the test, so one bad component does not hide the others.
void expect_vec(const Eigen::Vector3d& actual, const Vec& expected, double tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " component " << k;
    }
}

// Converts a twist to a plain 6-vector, linear part first and angular part last, so that
// differences of twists use ordinary matrix arithmetic.
Eigen::Matrix<double, 6, 1> as_vector(const Twist& twist) { return twist; }

}  // namespace

TEST(CatalogueKinematics, FlangePosesOfTheWorkedExamples) {
    for (const auto& c : flange_cases) {
        SCOPED_TRACE(c.model);
        const auto arm = make_arm(c.model);
        // No base or tool has been set on the new arm, so the TCP frame returned here is also the
        // flange pose in the base frame.
        const Frame flange = arm->calculate_tcp(c.q);
        expect_vec(flange.translation(), c.position, 1e-9, "position");
        // Pairs each column index of the rotation matrix with its expected axis, so the loop can
        // skip the empty ones.
        const auto axes = {std::pair {0, c.x_axis}, std::pair {1, c.y_axis}, std::pair {2, c.z_axis}};
        for (const auto& [column, expected] : axes) {
            if (expected) {
                expect_vec(flange.linear().col(column), *expected, 1e-12, "axis " + std::to_string(column));
            }
        }
        // The flange is stored right after the last link, at index n + 1. A tolerance of 0 asks
        // for equality to the last bit, not just closeness.
        EXPECT_TRUE(arm->link_frames[arm->number_joints + 1].isApprox(flange, 0.0));
    }
}

TEST(CatalogueKinematics, LinkAndJointOriginsOfTheWorkedExamples) {
    for (const auto& [model, origins] : link_origin_cases) {
        SCOPED_TRACE(model);
        const auto arm = make_arm(model);
        // Called for its side effect: it fills the link frames that get_link_frame reads below.
        arm->calculate_tcp(zero);
        for (std::size_t i = 0; i < origins.size(); ++i) {
            // The list starts at link 1 because slot 0 is the base, so entry i belongs to frame i
            // + 1. The seventh entry of a six-joint arm is therefore the flange.
            expect_vec(arm->get_link_frame(i + 1).translation(), origins[i], 1e-12, "link " + std::to_string(i + 1));
        }
    }
    const auto hc10 = make_arm("yaskawa_hc10");
    hc10->calculate_tcp(zero);
    // Joint frames count from 0 and have no base entry. These origins fit the Jacobian table: from
    // joint 3 at (0.5, 0, 0.975) to the flange at (0.67, 0.162, 0.975) is (0.17, 0.162, 0), and
    // crossing the X axis with that gives the stated column (0, 0, 0.162).
    const std::vector<Vec> joints {{0, 0, 0.275},   {0, 0, 0.275},       {0, 0, 0.975},
                                   {0.5, 0, 0.975}, {0.5, 0.162, 0.975}, {0.5, 0.162, 0.975}};
    for (std::size_t i = 0; i < joints.size(); ++i) {
        expect_vec(hc10->joint_frames[i].translation(), joints[i], 1e-12, "joint " + std::to_string(i));
    }
}

TEST(CatalogueKinematics, JacobianColumnsOfTheWorkedExamples) {
    for (const auto& c : jacobian_cases) {
        SCOPED_TRACE(c.model);
        const auto arm = make_arm(c.model);
        // The Jacobian is built from the frames of the latest pose, so the zero pose has to be
        // computed first.
        arm->calculate_tcp(zero);
        const auto jacobian = arm->calculate_jacobian();
        // The size checks are ASSERTs because the loop below indexes the matrix directly. A wrong
        // shape ends the whole test, including the models still to come.
        ASSERT_EQ(jacobian.rows(), 6);
        ASSERT_EQ(jacobian.cols(), 6);
        for (std::size_t j = 0; j < c.columns.size(); ++j) {
            if (!c.columns[j]) {
                continue;
            }
            for (int r = 0; r < 6; ++r) {
                EXPECT_NEAR(jacobian(r, j), (*c.columns[j])[r], 1e-9) << "column " << j << " row " << r;
            }
        }
    }
}

TEST(CatalogueKinematics, JointsWithoutOffsetShareTheirLinkFrame) {
    const auto hc20 = make_arm("yaskawa_hc20");
    // Unequal, nonzero angles are used so that the frames do not coincide merely because the arm
    // stands at zero.
    hc20->calculate_tcp({0.3, -0.7, 1.1, 2.0, -0.4, 0.9});
    // Joint i sits on link i and moves link i + 1. Where no fixed offset lies between link and
    // joint, the two frames must be identical, not just close.
    for (std::size_t i : {1, 4, 5}) {
        EXPECT_TRUE(hc20->joint_frames[i].isApprox(hc20->link_frames[i], 0.0)) << "joint " << i;
    }
    const auto gp180 = make_arm("yaskawa_gp180");
    gp180->calculate_tcp(zero);
    // The loop stops at link 6 because the flange frame that follows has its own axes: at zero its
    // X axis points along the base's Z.
    for (std::size_t k = 1; k <= 6; ++k) {
        EXPECT_TRUE(gp180->link_frames[k].linear().isIdentity(0.0)) << "link " << k;
    }
}

TEST(CatalogueKinematics, ZeroPoseRotationsAreExact) {
    // Fixed rotations come from exact (cos, sin) pairs: at q = 0 no rounding residue appears.
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        // The vector is sized from the arm because the catalogue also holds arms with seven
        // joints.
        arm->calculate_tcp(std::vector<double>(arm->degrees_of_freedom, 0.0));
        for (const auto& frames : {arm->joint_frames, arm->link_frames}) {
            for (const auto& frame : frames) {
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) {
                        const double value = frame.linear()(r, c);
                        // Plain equality is intended here. A residue such as 6e-17, which is what
                        // the cosine of a rounded π/2 leaves, fails, while a negative zero passes
                        // because it compares equal to 0.0.
                        EXPECT_TRUE(value == 0.0 || value == 1.0 || value == -1.0) << id << " " << value;
                    }
                }
            }
        }
    }
}

TEST(CatalogueKinematics, NegativeAxesTurnTheOtherWay) {
    // Joint 2 of the GP12 turns about -Y: q gives the same frames as a +Y joint at -q would.
    const auto arm = make_arm("yaskawa_gp12");
    const std::vector<double> q {0.2, 0.3, 0.4, 0.0, 0.0, 0.0};
    arm->calculate_tcp(q);
    // A joint frame is the pose before the joint turns, so the link after it is that frame times
    // the joint's own rotation. Joint 2 stands at 0.4 and turns about minus Y, hence Ry(-0.4).
    const Frame expected = Frame(arm->joint_frames[2] * Frame::Ry(-0.4));
    EXPECT_TRUE(arm->link_frames[3].isApprox(expected, 1e-15));
    const std::vector<double> dq {0, 0, 1.5, 0, 0, 0};
    arm->forward_velocity(q.data(), dq.data());
    // Twists are expressed in the link's own axes with the angular part last. Only joint 2 moves,
    // so its rate of 1.5 about minus Y is all that link 3 sees.
    expect_vec(arm->link_velocities[3].tail<3>(), {0, -1.5, 0}, 1e-15, "joint twist");
}

TEST(CatalogueKinematics, FixedBaseAndToolAreHonoured) {
    for (const auto& id : catalogue_ids()) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        const auto q = some_position(*arm);
        // Taken before the base and tool are set, so it can serve as the bare arm in the product
        // below.
        const Frame plain = arm->calculate_tcp(q);
        // The last slot is the TCP. Without a tool it must match the flange slot before it
        // exactly.
        EXPECT_TRUE(arm->link_frames.back().isApprox(arm->link_frames[arm->number_joints + 1], 0.0));

        const Frame base = Frame::from_euler(0.3, -0.2, 0.5, 0.1, 0.2, 0.3);
        const Frame tool = Frame::from_euler(0.01, 0.02, 0.15, 0.0, 0.4, 0.0);
        arm->set_base(base, Frame::Identity());
        arm->set_flange_to_tcp(tool);
        const Frame moved = arm->calculate_tcp(q);
        EXPECT_TRUE(arm->link_frames[0].isApprox(base, 0.0));
        // The base multiplies from the left and the tool from the right. Both have rotations, so
        // swapping the order would give another pose. The small tolerance covers rounding, since
        // the arm multiplies its frames in a different grouping.
        EXPECT_TRUE(moved.isApprox(base * plain * tool, 1e-12));
    }
}

TEST(CatalogueKinematics, RestingJointsGiveZeroTwists) {
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        const auto q = some_position(*arm);
        // The base is displaced but not moving, so it must add nothing to any twist.
        arm->set_base(Frame::from_euler(0.3, -0.2, 0.5, 0.1, 0.2, 0.3), Frame::Identity());
        const std::vector<double> none(arm->degrees_of_freedom, 0.0);
        arm->forward_velocity(q.data(), none.data());
        arm->forward_acceleration(q.data(), none.data(), none.data());
        // Starts at slot 0, so the base is covered too. Exact zeros also show that the link
        // accelerations carry no gravity term, which would appear even in an arm at rest.
        for (std::size_t k = 0; k < arm->link_velocities.size(); ++k) {
            EXPECT_TRUE(arm->link_velocities[k].isZero(0.0)) << id << " link " << k;
            EXPECT_TRUE(arm->link_accelerations[k].isZero(0.0)) << id << " link " << k;
        }
    }
}

// Twists against finite differences of the positions, and the Jacobian against the TCP twist,
// for every model at random states, with a moved base and an offset tool.
TEST(CatalogueKinematics, TwistsAndJacobianAgreeWithThePositions) {
    // A fixed seed makes each run draw the same states, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> speed(-1.0, 1.0);
    for (const auto& id : catalogue_ids()) {
        SCOPED_TRACE(id);
        const auto arm = make_arm(id);
        arm->set_base(Frame::from_euler(0.3, -0.2, 0.5, 0.1, 0.2, 0.3), Frame::Identity());
        arm->set_flange_to_tcp(Frame::from_euler(0.02, -0.01, 0.12, 0.3, 0.0, -0.2));
        const std::size_t n = arm->degrees_of_freedom;
        const std::size_t links = arm->link_frames.size();
        for (int trial = 0; trial < 5; ++trial) {
            const auto q = random_position(*arm, rng);
            std::vector<double> dq(n), ddq(n);
            for (std::size_t i = 0; i < n; ++i) {
                dq[i] = speed(rng);
                ddq[i] = speed(rng);
            }
            // Central differences have an error of the order of step squared, about 1e-12, and
            // rounding adds roughly 1e-16 / 1e-6 = 1e-10. Both stay well under the limits of 1e-7
            // and 1e-6 used below, whereas a much smaller step would let the rounding grow.
            constexpr double step = 1e-6;
            // Joint positions and rates at time t on a path of constant acceleration. At t = 0 the
            // path has exactly the position q, rate dq and acceleration ddq, so differences across
            // it can be compared with the forward passes at that state.
            const auto along = [&](double t) {
                std::vector<double> qt(n), dqt(n);
                for (std::size_t i = 0; i < n; ++i) {
                    qt[i] = q[i] + t * dq[i] + 0.5 * t * t * ddq[i];
                    dqt[i] = dq[i] + t * ddq[i];
                }
                return std::pair {qt, dqt};
            };

            // Velocities of each link frame from its poses just before and after.
            const auto [q_before, dq_before] = along(-step);
            const auto [q_after, dq_after] = along(step);
            arm->calculate_tcp(q_before);
            // A copy is needed, because the next calculate_tcp overwrites the arm's frames.
            const auto frames_before = arm->link_frames;
            arm->calculate_tcp(q_after);
            const auto frames_after = arm->link_frames;
            arm->forward_velocity(q_before.data(), dq_before.data());
            const auto twists_before = arm->link_velocities;
            arm->forward_velocity(q_after.data(), dq_after.data());
            const auto twists_after = arm->link_velocities;

            // The frames still belong to q_after at this point. The rotations and the Jacobian
            // read below need those of q itself.
            arm->calculate_tcp(q);
            arm->forward_velocity(q.data(), dq.data());
            arm->forward_acceleration(q.data(), dq.data(), ddq.data());
            // Slot 0 is the fixed base, so the comparison starts at the first link and runs
            // through to the TCP.
            for (std::size_t k = 1; k < links; ++k) {
                const Eigen::Matrix3d r = arm->link_frames[k].linear();
                const Eigen::Vector3d velocity =
                    (frames_after[k].translation() - frames_before[k].translation()) / (2 * step);
                const Eigen::Matrix3d dr = (frames_after[k].linear() - frames_before[k].linear()) / (2 * step);
                // The transposed rotation times its derivative is the skew matrix of the angular
                // velocity in the link's own axes, the same axes the twists use.
                const Eigen::Matrix3d omega = r.transpose() * dr;
                // Reads x, y and z from the skew matrix. For a turn about Z at rate w, entry (1,
                // 0) is w and the other two are 0.
                const Eigen::Vector3d angular(omega(2, 1), omega(0, 2), omega(1, 0));
                // The link's linear velocity is rotated into world axes to match the difference of
                // origins. A relative comparison cannot succeed for a link whose origin stays put,
                // such as one on the first axis, so a small absolute error is accepted as well.
                EXPECT_TRUE((r * arm->link_velocities[k].head<3>()).isApprox(velocity, 1e-6) ||
                            (r * arm->link_velocities[k].head<3>() - velocity).norm() < 1e-7)
                    << "link " << k;
                EXPECT_LT((arm->link_velocities[k].tail<3>() - angular).norm(), 1e-7) << "link " << k;
                // This differentiates the twist components as seen in the moving link axes. The
                // stored accelerations are therefore the rates of those components, not the
                // acceleration of the link origin in world axes.
                const Eigen::Matrix<double, 6, 1> acceleration =
                    (as_vector(twists_after[k]) - as_vector(twists_before[k])) / (2 * step);
                EXPECT_LT((as_vector(arm->link_accelerations[k]) - acceleration).norm(), 1e-6) << "link " << k;
            }

            const auto jacobian = arm->calculate_jacobian();
            const Eigen::VectorXd dq_vector = Eigen::Map<const Eigen::VectorXd>(dq.data(), n);
            // The Jacobian gives the TCP velocity in world axes, while tcp_velocity is in the
            // TCP's own axes. The checks below rotate the latter before comparing. No finite
            // difference is involved, so the tolerance can be 1e-12.
            const Eigen::Matrix<double, 6, 1> world = jacobian * dq_vector;
            const Eigen::Matrix3d tcp = arm->tcp_position().linear();
            EXPECT_LT((world.head<3>() - tcp * arm->tcp_velocity().head<3>()).norm(), 1e-12);
            EXPECT_LT((world.tail<3>() - tcp * arm->tcp_velocity().tail<3>()).norm(), 1e-12);
        }
    }
}

TEST(CatalogueKinematics, JacobianDescribesTheLatestPoseOnly) {
    const auto arm = make_arm("yaskawa_hc10");
    const std::vector<double> a {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    const std::vector<double> b {-0.4, 0.1, 1.2, -0.3, 0.9, 0.2};
    arm->calculate_tcp(b);
    const auto at_b = arm->calculate_jacobian();
    // Visiting another pose in between would reveal anything that the Jacobian kept from it.
    arm->calculate_tcp(a);
    arm->calculate_tcp(b);
    EXPECT_TRUE(arm->calculate_jacobian().isApprox(at_b, 0.0));
    // A velocity pass for another pose leaves the frames, and so the Jacobian, alone.
    const std::vector<double> dq(6, 0.3);
    arm->forward_velocity(a.data(), dq.data());
    EXPECT_TRUE(arm->calculate_jacobian().isApprox(at_b, 0.0));
    // The TCP lies on the last axis, which therefore moves it nowhere.
    EXPECT_LT(arm->calculate_jacobian().col(5).head<3>().norm(), 1e-15);
}
