/*
 * Tests the iterative solver, which starts a damped least-squares run at the reference and, where
 * allowed, restarts from random positions that spread toward the joint limits. Solutions are
 * judged by running them forward again, within the accuracy at which the solver stops. Further
 * tests pin what callers rely on: equal calls give equal answers whatever else draws random
 * numbers, clones solve on several threads through one shared solver, and the arm's stored frames
 * are the same after a solve as before it.
 */
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

bool reaches(CustomRobot& robot, const std::vector<double>& q, const Frame& target) {
    // Running q forward leaves the robot at the solution and not at the pose it had before.
    const Frame tcp = robot.calculate_tcp(q);
    const double rotation = Eigen::AngleAxisd(Eigen::Matrix3d(tcp.linear().transpose() * target.linear())).angle();
    // A solution has a squared pose error below 1e-6.
    return (tcp.translation() - target.translation()).norm() < 1e-3 && rotation < 1e-3;
}

// The comparison is written so that NaN fails it: both bounds have to hold, and the negation turns
// anything else into false.
bool within_limits(const CustomRobot& robot, const std::vector<double>& q) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (!(q[i] >= robot.min_position[i] && q[i] <= robot.max_position[i])) {
            return false;
        }
    }
    return true;
}

// Solves each pose from three starts: its own joint positions, the default reference and an
// unrelated random position. The first has to succeed every time, because the run starts at a
// solution; the others depend on convergence and may miss a few.
void expect_round_trip(const std::string& name, CustomRobot& robot) {
    std::srand(11);
    const int trials = 300;
    int own = 0, from_default = 0, from_random = 0;
    for (int t = 0; t < trials; ++t) {
        const auto q = random_joints(robot.min_position, robot.max_position);
        const Frame target = robot.calculate_tcp(q);
        const auto check = [&](const std::optional<std::vector<double>>& s) {
            // An empty result ends the check before it is dereferenced.
            return s && within_limits(robot, *s) && reaches(robot, *s, target);
        };
        own += check(robot.inverse_kinematics(target, q)) ? 1 : 0;
        from_default += check(robot.inverse_kinematics(target, std::nullopt)) ? 1 : 0;
        from_random +=
            check(robot.inverse_kinematics(target, random_joints(robot.min_position, robot.max_position))) ? 1 : 0;
    }
    std::cout << "[ success  ] " << name << ": from the solution " << own << "/" << trials << ", default reference "
              << from_default << "/" << trials << ", random reference " << from_random << "/" << trials << "\n";
    EXPECT_EQ(own, trials);
    // Integer arithmetic makes this 300 * 99 / 100 = 297, so three misses are tolerated.
    EXPECT_GE(from_default, trials * 99 / 100);
    EXPECT_GE(from_random, trials * 99 / 100);
}

}  // namespace

TEST(NumericIK, SolvesReachablePoses) {
    expect_round_trip("numeric, 6-axis OPW chain", *make_opw_chain(opw_large_arm(), pi));
    expect_round_trip("numeric, 6-axis UR chain", *make_ur_chain(ur5e_geometry(), 2 * pi));
    expect_round_trip("numeric, 7-axis chain", *make_redundant_chain());
}

TEST(NumericIK, TargetAtTheReferenceNeedsNoRestart) {
    auto robot = make_opw_chain(opw_large_arm(), pi);
    // The start is clamped to the limits before the first run, which brings 4.0 down to pi. The
    // target was computed from the clamped position, so that start already solves it.
    const std::vector<double> reference {0.1, 0.2, 0.3, 0.4, 0.5, 4.0};  // last joint beyond its limit
    const std::vector<double> clamped {0.1, 0.2, 0.3, 0.4, 0.5, pi};
    const Frame target = robot->calculate_tcp(clamped);
    const auto result = robot->_inverse_kinematics(target, reference);
    ASSERT_TRUE(result.best);
    EXPECT_FALSE(result.random_restart);
    // Exact equality holds because no step is taken from a start that already solves the pose.
    EXPECT_EQ(result.best->joint_position, clamped);
    // The solver returns a single best answer and does not fill the list of candidates as the
    // analytic one does.
    EXPECT_TRUE(result.solutions.empty());
}

TEST(NumericIK, UnreachableTargets) {
    auto robot = make_opw_chain(opw_large_arm(), pi);
    const Frame far = Frame::from_translation(10, 0, 0);
    // Calling the solver directly allows the restarts to be switched off, so a single run from the
    // reference has to give up.
    const auto once = robot->numeric_ik->solve(robot.get(), far, robot->default_reference(), false, robot->min_position,
                                               robot->max_position);
    EXPECT_FALSE(once.best);
    EXPECT_FALSE(once.random_restart);
    const auto restarted = robot->_inverse_kinematics(far, robot->default_reference());
    EXPECT_FALSE(restarted.best);
    // The flag tells that restarts were tried, not that one of them succeeded.
    EXPECT_TRUE(restarted.random_restart);
}

// A pose that is solved but refused by the check sends the solver on to another start. An accepted
// solution ends the search; if all are refused, the first one is kept and marked invalid.
TEST(NumericIK, CheckDecidesWhichSolutionIsKept) {
    auto robot = make_opw_chain(opw_large_arm(), pi);
    const Frame target = robot->calculate_tcp({0.5, 0.3, 0.2, 0.1, 0.6, 0.2});
    const std::vector<double> reference(6, 0.0);
    Obstacle a(Sphere(1.0f)), b(Sphere(2.0f));

    int calls = 0;
    const auto second = [&](const std::vector<double>&, CollisionDetail& detail) {
        // The details are written even on the accepting call, so the cleared pointer below has to
        // come from the solver.
        detail = {&a, &b};
        return ++calls > 1;
    };
    const auto later = robot->_inverse_kinematics(target, reference, second);
    ASSERT_TRUE(later.best);
    EXPECT_TRUE(later.best->is_valid);
    EXPECT_EQ(later.best->collision_detail.link_obstacle, nullptr);
    // The first solution came from the reference and was refused, so the accepted one needs a
    // restart.
    EXPECT_TRUE(later.random_restart);

    std::vector<std::vector<double>> seen;
    const auto never = [&](const std::vector<double>& q, CollisionDetail& detail) {
        seen.push_back(q);
        detail = {&a, &b};
        return false;
    };
    const auto rejected = robot->_inverse_kinematics(target, reference, never);
    ASSERT_TRUE(rejected.best);
    // Asserted before front() is used, which needs at least one recorded call.
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(rejected.best->is_valid);
    EXPECT_EQ(rejected.best->joint_position, seen.front());
    EXPECT_EQ(rejected.best->collision_detail.other_obstacle, &b);
}

TEST(NumericIK, RedundantArmStaysNearTheReference) {
    // Solved from a random start, the null-space pass pulls the free elbow toward the reference.
    auto robot = make_redundant_chain();
    std::srand(19);
    int nearer = 0;
    const int trials = 50;
    for (int t = 0; t < trials; ++t) {
        const auto q = random_joints(robot->min_position, robot->max_position);
        const Frame target = robot->calculate_tcp(q);
        std::vector<double> reference = q;
        // Shifting the third joint by 0.3 keeps q a solution of the pose while moving the
        // reference away from it.
        reference[2] += 0.3;  // moves only the redundant direction much
        const auto solution = robot->inverse_kinematics(target, reference);
        ASSERT_TRUE(solution);
        EXPECT_TRUE(reaches(*robot, *solution, target));
        // The distance is a sum of squares, and q itself lies at 0.3 * 0.3 = 0.09 from the
        // reference. The answer has to be at least as near as this known solution, with 1e-9 for
        // rounding.
        nearer += kinematics::default_distance(*solution, reference) <= 0.3 * 0.3 + 1e-9 ? 1 : 0;
    }
    EXPECT_EQ(nearer, trials);
}

TEST(LevenbergMarquardt, SolvesWithinBounds) {
    using Solver = kinematics::LevenbergMarquardt<-1, 6>;
    Solver solver;
    // r(x) = A·x − b with a solution at (0.5, −0.25): residual and Jacobian of a linear map.
    Eigen::Matrix<double, 6, 2> a;
    a << 1, 0, 0, 1, 1, 1, 2, -1, 0, 3, -1, 2;
    const Eigen::Vector2d solution(0.5, -0.25);
    // Works out to (0.5, -0.25, 0.25, 1.25, -0.75, -1), so the residual is exactly zero at the
    // solution.
    const Eigen::Matrix<double, 6, 1> b = a * solution;
    // The stated return type forces the product to be evaluated here; otherwise the lambda would
    // return an Eigen expression instead of a vector.
    const auto residual = [&](const Solver::Vector& x) -> Solver::Residual { return a * x - b; };
    const auto jacobian = [&](const Solver::Vector&) -> Solver::JacobianMatrix { return a; };

    // The start lies outside the box of ±1 on purpose, so the solver has to bring it inside as
    // well.
    Solver::Vector x = Eigen::Vector2d(3.0, 2.0);
    const Solver::Vector lower = Eigen::Vector2d(-1.0, -1.0), upper = Eigen::Vector2d(1.0, 1.0);
    EXPECT_TRUE(solver.solve(x, residual, jacobian, lower, upper));
    EXPECT_LT((x - solution).norm(), 1e-3);

    // The solution lies outside the box: the iterate stays clamped and the run fails.
    x = Eigen::Vector2d(0.0, 0.0);
    // Both coordinates of the solution, 0.5 and -0.25, lie outside the range from 0 to 0.2, so no
    // point of the box makes the residual vanish.
    const Solver::Vector tight = Eigen::Vector2d(0.0, 0.0), tight_upper = Eigen::Vector2d(0.2, 0.2);
    EXPECT_FALSE(solver.solve(x, residual, jacobian, tight, tight_upper));
    EXPECT_TRUE((x.array() >= 0.0).all() && (x.array() <= 0.2).all()) << x.transpose();

    // Without iterations only the starting point counts.
    Solver none;
    // The starting point is still evaluated, so a run without iterations succeeds exactly when it
    // begins at a solution.
    none.max_iterations = 0;
    x = Eigen::Vector2d(0.5, -0.25);
    EXPECT_TRUE(none.solve(x, residual, jacobian, lower, upper));
    x = Eigen::Vector2d(0.0, 0.0);
    EXPECT_FALSE(none.solve(x, residual, jacobian, lower, upper));
}

namespace {

// Records where each damping run starts: with no iterations a run evaluates only its start.
class RecordingChain : public CustomRobot {
public:
    // Holds one entry per forward pass in the order of the calls, which is one per attempt as long
    // as the solver runs no iterations.
    std::vector<std::vector<double>> starts;

    explicit RecordingChain(const CustomRobot& chain) : CustomRobot(chain) {}

    // Stores the joint positions and then hands over to the base class, so the frames are still
    // computed and the solver sees a working robot.
    void forward_position(const double* q) override {
        starts.emplace_back(q, q + degrees_of_freedom);
        CustomRobot::forward_position(q);
    }
};

}  // namespace

TEST(NumericIK, RandomStartsWidenToTheLimits) {
    RecordingChain robot(*make_opw_chain(opw_large_arm(), pi));
    // A separate solver keeps the changed settings away from the one the robot carries.
    kinematics::NumericIK solver;
    solver.max_attempts = 6;
    solver.levenberg_marquardt.max_iterations = 0;
    const std::vector<double> reference {3.0, -3.0, 0.0, 1.0, -1.0, 0.5};
    // The target is out of reach, so no attempt ends the search early and all six starts are
    // recorded.
    const auto result = solver.solve(&robot, Frame::from_translation(10, 0, 0), reference, true, robot.min_position,
                                     robot.max_position);
    EXPECT_FALSE(result.best);
    EXPECT_TRUE(result.random_restart);
    ASSERT_EQ(robot.starts.size(), 6u);
    EXPECT_EQ(robot.starts[0], reference);

    // The box grows by a quarter per restart up to the full limits. A start lies in the limits
    // scaled by this fraction plus the reference scaled by the rest: for a reference of 3.0 and a
    // fraction of 0.25 that is 2.25 ± 0.785, from about 1.465 to 3.035. Such a mixture cannot
    // leave the limits when the reference is within them.
    const double fractions[] = {0.25, 0.5, 0.75, 1.0, 1.0};
    bool wide = false;
    for (std::size_t attempt = 1; attempt < 6; ++attempt) {
        const double box = fractions[attempt - 1];
        for (std::size_t i = 0; i < 6; ++i) {
            const double low = -pi * box + reference[i] * (1 - box);
            const double high = pi * box + reference[i] * (1 - box);
            EXPECT_GE(robot.starts[attempt][i], low - 1e-12) << attempt << " " << i;
            EXPECT_LE(robot.starts[attempt][i], high + 1e-12) << attempt << " " << i;
            // At a quarter the farthest start is 0.25 * (pi + 3) = 1.54 away, short of the 2.36
            // asked for here. This fails if the box never widens, which the bounds above would not
            // notice.
            wide = wide || std::abs(robot.starts[attempt][i] - reference[i]) > 0.75 * pi;
        }
    }
    EXPECT_TRUE(wide);
}

namespace {

// Targets of random poses that the solver reaches only after random restarts from the reference.
std::vector<Frame> targets_needing_restarts(CustomRobot& robot, const std::vector<double>& reference, int count) {
    std::srand(23);
    std::vector<Frame> targets;
    // Runs until enough targets are found, so the robot and the reference have to leave some
    // reachable poses that the first run misses.
    while (static_cast<int>(targets.size()) < count) {
        const Frame target = robot.calculate_tcp(random_joints(robot.min_position, robot.max_position));
        const auto result = robot._inverse_kinematics(target, reference);
        // A pose solved from the reference directly would not touch the random starts and would
        // tell the callers nothing about them.
        if (result.best && result.random_restart) {
            targets.push_back(target);
        }
    }
    return targets;
}

// Keeps failed solves as empty entries, so two result lists line up target by target and can be
// compared as a whole.
std::vector<std::optional<std::vector<double>>> solve_all(RobotArm& robot, const std::vector<Frame>& targets,
                                                          const std::vector<double>& reference) {
    std::vector<std::optional<std::vector<double>>> solutions;
    for (const auto& target : targets) {
        solutions.push_back(robot.inverse_kinematics(target, reference));
    }
    return solutions;
}

}  // namespace

// The answers are compared exactly, so the random starts have to come from a source that begins
// alike for each call and not from the process-wide std::rand.
TEST(NumericIK, SameCallGivesTheSameAnswerWhateverElseDrawsRandomNumbers) {
    auto robot = make_redundant_chain();
    const auto reference = robot->default_reference();
    const auto targets = targets_needing_restarts(*robot, reference, 20);
    const auto first = solve_all(*robot, targets, reference);
    for (unsigned seed : {1u, 77u}) {
        std::srand(seed);
        // Drawing a few numbers also moves the generator on from its seed, in case a solve
        // depended on its position.
        for (int k = 0; k < 5; ++k) {
            std::rand();
        }
        EXPECT_EQ(solve_all(*robot, targets, reference), first) << "after srand(" << seed << ")";
    }
}

// The clones have their own frames but share one solver object, so that object must not keep
// anything of a running solve. State left in it would mix up the threads or make the answers
// depend on their timing.
TEST(NumericIK, ClonesSolveOnSeveralThreadsAsTheyWouldAlone) {
    auto robot = make_redundant_chain();
    const auto reference = robot->default_reference();
    const auto targets = targets_needing_restarts(*robot, reference, 20);
    const auto alone = solve_all(*robot, targets, reference);

    std::vector<std::shared_ptr<CustomRobot>> clones;
    for (int t = 0; t < 4; ++t) {
        clones.push_back(std::static_pointer_cast<CustomRobot>(robot->clone()));
        ASSERT_EQ(clones.back()->numeric_ik, robot->numeric_ik);
    }
    // Sized before the threads start, so each writes to its own element and the vector is never
    // reallocated under them.
    std::vector<std::vector<std::optional<std::vector<double>>>> found(clones.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < clones.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // Three rounds lengthen the time in which the threads overlap; only the last
                // result is kept for the comparison.
                found[t] = solve_all(*clones[t], targets, reference);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& solutions : found) {
        EXPECT_EQ(solutions, alone);
    }
}

namespace {

// A robot to solve for, together with the arms whose stored frames are compared before and after.
struct PoseCase {
    std::string name;
    std::shared_ptr<CustomRobot> robot;
    //! The arms whose frames the solve must leave alone: the robot and the arm mounted on it.
    std::vector<RobotArm*> arms;
};

// Gives one robot for each way the frames have to be kept: a short chain, a chain with more frames
// than fit the solver's stack storage, and a robot whose child has frames of its own.
std::vector<PoseCase> pose_cases() {
    std::vector<PoseCase> cases;
    auto plain = make_redundant_chain();
    cases.push_back({"7-axis chain", plain, {plain.get()}});

    // Thirty fixed joints between the first two: more frames than the solver keeps on the stack.
    std::vector<ChainJoint> joints {{Frame::from_translation(0, 0, 0.3), {0, 0, 1}}};
    for (int k = 0; k < 30; ++k) {
        // A fixed joint has no axis and adds no degree of freedom, only another pair of frames.
        joints.push_back({Frame::from_translation(0, 0, 0.01), {0, 0, 0}, CustomRobot::JointType::Fixed});
    }
    for (const auto& [offset, axis] : std::vector<std::pair<double, std::array<double, 3>>> {
             {0.0, {0, 1, 0}}, {0.4, {0, 1, 0}}, {0.4, {0, 0, 1}}, {0.0, {0, 1, 0}}, {0.1, {0, 0, 1}}}) {
        joints.push_back({Frame::from_translation(0, 0, offset), axis});
    }
    // One joint before the 30 fixed ones and five after them make 36, of which six move, so the
    // limits have six entries.
    auto long_chain = make_chain(joints, std::vector<double>(6, -pi), std::vector<double>(6, pi));
    cases.push_back({"chain of 36 joints", long_chain, {long_chain.get()}});

    // A 1-axis rail carrying a 6-axis arm on its last link.
    auto rail = make_chain({{Frame::Identity(), {1, 0, 0}, CustomRobot::JointType::Prismatic}}, {-1.0}, {1.0});
    auto arm = make_opw_chain(opw_large_arm(), pi);
    rail->child = arm;
    cases.push_back({"arm on a rail", rail, {rail.get(), arm.get()}});
    return cases;
}

}  // namespace

// Solving tries out many joint positions on the robot itself, which overwrites its frames. They
// have to be back at the caller's pose however the solve ends: with a solution, without one, with
// a refusing check or with an exception thrown out of the check.
TEST(NumericIK, FramesDescribeTheArmsOwnPoseAfterASolve) {
    Obstacle marker;
    const std::vector<std::pair<std::string, kinematics::CheckFunction>> checks {
        {"accepting", [](const std::vector<double>&, CollisionDetail&) { return true; }},
        {"refusing",
         [&](const std::vector<double>&, CollisionDetail& d) {
             d.other_obstacle = &marker;
             return false;
         }},
        {"throwing", [](const std::vector<double>&, CollisionDetail&) -> bool { throw OrvaltError("test", "stop"); }},
    };
    for (const auto& c : pose_cases()) {
        SCOPED_TRACE(c.name);
        auto& robot = *c.robot;
        const std::size_t n = robot.get_degrees_of_freedom();
        std::vector<double> own(n), other(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The two poses differ in every joint: the formulas would only meet at index 8, and
            // these robots have at most seven degrees of freedom. Frames left at the target
            // therefore cannot pass for the original ones.
            own[i] = 0.1 + 0.05 * static_cast<double>(i);
            other[i] = -0.3 + 0.1 * static_cast<double>(i);
        }
        const Frame reachable = robot.calculate_tcp(other);
        const Frame unreachable = Frame::from_translation(10, 0, 0);
        // Has to come after the target is computed, since the frames of this last call are the
        // ones to be kept.
        robot.calculate_tcp(own);
        std::vector<std::vector<Frame>> before;
        for (const RobotArm* arm : c.arms) {
            // Copies two lists per arm, so arm a has its joint frames at index 2a and its link
            // frames at 2a + 1.
            before.push_back(arm->joint_frames);
            before.push_back(arm->link_frames);
        }
        const auto expect_unchanged = [&](const std::string& what) {
            for (std::size_t a = 0; a < c.arms.size(); ++a) {
                for (const auto& [frames, kept] : {std::pair {&c.arms[a]->joint_frames, &before[2 * a]},
                                                   std::pair {&c.arms[a]->link_frames, &before[2 * a + 1]}}) {
                    ASSERT_EQ(frames->size(), kept->size());
                    for (std::size_t k = 0; k < frames->size(); ++k) {
                        // A precision of zero asks for equal values, so frames that are only close
                        // to the old ones do not pass.
                        EXPECT_TRUE((*frames)[k].isApprox((*kept)[k], 0.0)) << what << ", arm " << a << ", frame " << k;
                    }
                }
            }
        };
        const auto reference = robot.default_reference();
        EXPECT_TRUE(robot.inverse_kinematics(reachable, reference));
        expect_unchanged("solved");
        EXPECT_FALSE(robot.inverse_kinematics(unreachable, reference));
        expect_unchanged("unreachable");
        for (const auto& [name, check] : checks) {
            // Only the throwing check is meant to raise an error, and it is swallowed because the
            // frames are what matters here, not the outcome of the solve.
            try {
                robot._inverse_kinematics(reachable, reference, check);
            } catch (const OrvaltError&) {
            }
            expect_unchanged(name);
        }
    }
}
