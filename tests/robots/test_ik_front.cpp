/*
 * Tests the steps around the solvers: moving joints by whole turns toward a reference, choosing
 * among eight candidates, and checking references on entry. Most tests use made-up candidates that
 * differ in the first joint alone, so the distance to the reference can be read off a single
 * number. The choice drops candidates with NaN or outside the limits, takes the nearest of the
 * rest and, when a check is given, asks it in order of distance until one is accepted.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/points.hpp>

#include "arms.hpp"

using namespace orvalt;
using namespace orvalt::test;
using kinematics::Candidates;
namespace IK = kinematics::IK;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

Candidates all_nan() {
    Candidates candidates;
    for (auto& candidate : candidates) {
        candidate.fill(not_a_number);
    }
    return candidates;
}

// Candidates whose first joint tells them apart; the others sit at 0.
Candidates first_joint(const std::array<double, 8>& values) {
    Candidates candidates {};
    for (std::size_t k = 0; k < 8; ++k) {
        candidates[k] = {values[k], 0, 0, 0, 0, 0};
    }
    return candidates;
}

// The range is 6.0 wide, less than a full turn of about 6.283, so a joint has at most one position
// within it and no whole turn can make a second one.
const std::vector<double> lower(6, -3.0), upper(6, 3.0), zero(6, 0.0);

}  // namespace

TEST(IKFront, HarmonizeMovesByWholeTurnsWithinTheLimits) {
    struct Case {
        double value, reference, limit, expected;
    };
    // 3.5 and 7.0 move down by one turn and 10.0 by two, since 10 - 12.566 = -2.566. In the fourth
    // case 3.0 - 6.283 = -3.283 would be nearer to -3.5 but falls below -3.2, so the value stays.
    // NaN passes through unchanged.
    const Case cases[] = {
        {3.5, 0.0, 2 * pi, -2.7831853071795862},   {7.0, 0.0, 2 * pi, 0.7168146928204138},
        {10.0, 0.0, 2 * pi, -2.5663706143591725},  {3.0, -3.5, 3.2, 3.0},
        {not_a_number, 0.0, 2 * pi, not_a_number},
    };
    for (const auto& c : cases) {
        std::vector<double> q {c.value};
        IK::harmonize_toward_reference(q, {c.reference}, {-c.limit}, {c.limit});
        // NaN never equals itself, so it needs its own test.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(q[0]));
        } else {
            EXPECT_DOUBLE_EQ(q[0], c.expected) << c.value;
        }
    }
}

TEST(IKFront, FindBestWithoutCheck) {
    const auto none = IK::find_best(all_nan(), zero, kinematics::default_distance, lower, upper);
    EXPECT_FALSE(none.best);
    EXPECT_TRUE(none.solutions.empty());

    // 3.0 equals the upper limit and is admissible; 3.2 is not, and one turn down would leave
    // the lower limit; the two at ±0.5 tie and the earlier wins.
    const auto result = IK::find_best(first_joint({3.2, 3.0, 0.5, -0.5, not_a_number, 2.0, 1.0, -1.0}), zero,
                                      kinematics::default_distance, lower, upper);
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->joint_position[0], 0.5);
    EXPECT_TRUE(result.best->is_valid);
    std::vector<double> listed;
    for (const auto& s : result.solutions) {
        listed.push_back(s.joint_position[0]);
    }
    // The list keeps the order of the candidates and is not sorted by distance; only 3.2 and the
    // NaN entry drop out.
    EXPECT_EQ(listed, (std::vector<double> {3.0, 0.5, -0.5, 2.0, 1.0, -1.0}));

    // A reference holding NaN is nearer to nothing, but the candidates are still listed.
    std::vector<double> bad_reference = zero;
    bad_reference[0] = not_a_number;
    const auto unsure = IK::find_best(first_joint({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}), bad_reference,
                                      kinematics::default_distance, lower, upper);
    // A distance that is NaN compares false with everything, so no candidate ever becomes the
    // best.
    EXPECT_FALSE(unsure.best);
    EXPECT_EQ(unsure.solutions.size(), 8u);
}

TEST(IKFront, FindBestWithCheck) {
    const auto candidates = first_joint({2.0, -0.5, 0.5, 1.0, not_a_number, not_a_number, not_a_number, not_a_number});
    Obstacle a(Sphere(1.0f)), b(Sphere(2.0f));
    std::vector<double> checked;
    const auto reject_near = [&](const std::vector<double>& q, CollisionDetail& detail) {
        // Records the order of the calls, which is compared below.
        checked.push_back(q[0]);
        if (std::abs(q[0]) < 0.9) {
            detail = {&a, &b};
            return false;
        }
        return true;
    };
    const auto result = IK::find_best(candidates, zero, kinematics::default_distance, lower, upper, reject_near);
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->joint_position[0], 1.0);
    EXPECT_TRUE(result.best->is_valid);
    // The details written for the rejected candidates must not carry over to the accepted one.
    EXPECT_EQ(result.best->collision_detail.link_obstacle, nullptr);
    // With a check the list of solutions stays empty, since not all candidates are checked.
    EXPECT_TRUE(result.solutions.empty());
    // The nearest come first, and the tie at 0.5 keeps the order of the candidates. The search
    // ends at 1.0, so the candidate at 2.0 is never checked.
    EXPECT_EQ(checked, (std::vector<double> {-0.5, 0.5, 1.0}));

    const auto reject_all = [&](const std::vector<double>&, CollisionDetail& detail) {
        detail = {&a, &b};
        return false;
    };
    const auto rejected = IK::find_best(candidates, zero, kinematics::default_distance, lower, upper, reject_all);
    ASSERT_TRUE(rejected.best);
    // When the check refuses them all, the nearest candidate is still returned, marked invalid and
    // with its own collision details, so the caller can tell what was in the way.
    EXPECT_EQ(rejected.best->joint_position[0], -0.5);
    EXPECT_FALSE(rejected.best->is_valid);
    EXPECT_EQ(rejected.best->collision_detail.link_obstacle, &a);
    EXPECT_EQ(rejected.best->collision_detail.other_obstacle, &b);
}

TEST(IKFront, FindBestRefusesShortVectors) {
    // The candidates hold nothing but NaN, so the error has to come from the length of the
    // reference and not from comparing candidates.
    EXPECT_THROW(IK::find_best(all_nan(), {0.0, 0.0}, kinematics::default_distance, lower, upper), OrvaltError);
}

TEST(IKFront, DefaultReferenceAndEntryChecks) {
    auto robot = make_opw_chain(opw_large_arm(), pi);
    robot->min_position[0] = -1.0;
    robot->max_position[0] = 3.0;
    robot->max_position[1] = std::numeric_limits<double>::infinity();
    const auto reference = robot->default_reference();
    // The middle of -1 and 3 is 1. The second joint has an infinite upper limit and therefore no
    // middle, so it falls back to 0.
    EXPECT_EQ(reference[0], 1.0);
    EXPECT_EQ(reference[1], 0.0);

    const Frame target = robot->calculate_tcp({0.2, 0.3, 0.1, 0.0, 0.4, 0.0});
    // Too few and too many entries are both refused before solving, and forward kinematics checks
    // the length as well.
    EXPECT_THROW(robot->inverse_kinematics(target, std::vector<double> {0.0, 0.0}), OrvaltError);
    EXPECT_THROW(robot->_inverse_kinematics(target, std::vector<double>(7, 0.0)), OrvaltError);
    EXPECT_THROW(robot->calculate_tcp({0.0}), OrvaltError);

    // A waypoint without a reference solves from the default reference.
    CartesianWaypoint waypoint;
    waypoint.position = target;
    std::srand(3);
    const auto from_waypoint = inverse_kinematics(*robot, waypoint);
    // The same seed puts both solves in front of the same std::rand sequence, so the joint
    // positions can be compared exactly.
    std::srand(3);
    const auto from_default = robot->inverse_kinematics(target, reference);
    ASSERT_TRUE(from_waypoint);
    EXPECT_EQ(*from_waypoint, *from_default);
}
