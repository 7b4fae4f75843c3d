// The numeric solver's storage follows the arm: an arm of the usual size solves on a thread with a
// small stack, as embedded controllers and some runtimes give, and a long chain, whose work arrays
// are kept per thread, still solves, also when a check solves for another arm in the middle.

#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

//! Runs the job on a new thread with a stack of the given size and waits for it.
void run_on_stack(std::size_t bytes, std::function<void()> job) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// The sanitizer's guard zones around every local take several times the stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t small_stack = 4 * 64 * 1024;
#else
constexpr std::size_t small_stack = 64 * 1024;
#endif

//! How many of `count` random poses the arm solves from random references, each onto its target.
int solved_round_trips(RobotArm& arm, int count) {
    std::srand(5);
    const auto lower = arm.get_min_position(), upper = arm.get_max_position();
    int solved = 0;
    for (int k = 0; k < count; ++k) {
        const Frame target = arm.calculate_tcp(random_joints(lower, upper));
        const auto result = arm._inverse_kinematics(target, random_joints(lower, upper));
        solved += result.best && result.best->is_valid &&
                          arm.calculate_tcp(result.best->joint_position).isApprox(target, 1e-6)
                      ? 1
                      : 0;
    }
    return solved;
}

TEST(NumericIKStorage, ArmsOfSixAndSevenAxesSolveOnA64KiBStack) {
    for (const std::string model : {"abb_gofa_crb15000_10", "franka_panda"}) {
        SCOPED_TRACE(model);
        const auto arm = RobotArm::from_model(model);
        ASSERT_EQ(arm->ik_type, static_cast<std::int32_t>(IKType::Numeric));
        int solved = -1;
        run_on_stack(small_stack, [&] { solved = solved_round_trips(*arm, 20); });
        EXPECT_EQ(solved, 20);
    }
}

//! A chain of 39 revolute joints, 3 cm apart, turning about z, y and x in turn.
std::shared_ptr<CustomRobot> long_chain() {
    const std::array<std::array<double, 3>, 3> axes {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    std::vector<ChainJoint> joints;
    for (std::size_t j = 0; j < 39; ++j) {
        joints.push_back({Frame::from_translation(0, 0, j == 0 ? 0.0 : 0.03), axes[j % 3]});
    }
    return make_chain(joints, std::vector<double>(39, -1.5), std::vector<double>(39, 1.5));
}

TEST(NumericIKStorage, ChainOf39JointsSolvesAlsoWithinAnotherSolvesCheck) {
    const auto chain = long_chain();
    EXPECT_EQ(solved_round_trips(*chain, 5), 5);

    // A check that solves for a clone of the chain on the same thread, as a check that plans
    // another arm could: both solves keep their own work arrays and frames, which the clone,
    // posed elsewhere, would tell apart.
    std::srand(9);
    const auto lower = chain->get_min_position(), upper = chain->get_max_position();
    const Frame outer_target = chain->calculate_tcp(random_joints(lower, upper));
    const Frame inner_target = chain->calculate_tcp(random_joints(lower, upper));
    const auto reference = random_joints(lower, upper);
    const auto clone = std::static_pointer_cast<CustomRobot>(chain->clone());
    const auto inner_alone = clone->_inverse_kinematics(inner_target, reference);
    const auto outer_alone = chain->_inverse_kinematics(outer_target, reference);
    ASSERT_TRUE(inner_alone.best && outer_alone.best);
    clone->calculate_tcp(random_joints(lower, upper));
    const auto frames = chain->link_frames;

    std::vector<std::optional<std::vector<double>>> inner;
    const auto check = [&](const std::vector<double>&, CollisionDetail&) {
        const auto result = clone->_inverse_kinematics(inner_target, reference);
        inner.push_back(result.best ? std::optional(result.best->joint_position) : std::nullopt);
        return true;
    };
    const auto outer = chain->numeric_ik->solve(chain.get(), outer_target, reference, true, lower, upper, check);
    ASSERT_TRUE(outer.best);
    EXPECT_EQ(outer.best->joint_position, outer_alone.best->joint_position);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_TRUE(chain->link_frames[k].matrix() == frames[k].matrix()) << "link frame " << k;
    }
    ASSERT_FALSE(inner.empty());
    for (const auto& found : inner) {
        EXPECT_EQ(found, std::optional(inner_alone.best->joint_position));
    }
}

}  // namespace
