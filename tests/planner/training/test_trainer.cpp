/*
 * Checks the trainer, which times a motion through given waypoints and returns whether it is
 * valid, its loss and its duration. An arm with a box in its way serves the collision tests, and a
 * ball moving in an empty plane gives path lengths that can be worked out by hand. The other tests
 * cover refused input, motions that are copied or shared, and the collision time step that a
 * trainer changes in the environment while it lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/planner/training/trainer.hpp>

#include "../../environment/scenes.hpp"
#include "../../sampling/planar_scene.hpp"

namespace orvalt {
namespace {

using Joints = std::vector<double>;

//! A UR5e swinging its base from one side to the other, with a box where the tool passes
//! half-way: the direct swing hits it, lifting the arm on the way clears it.
struct ToyScene {
    // Members are initialised in the order they are declared: the environment needs the robot, and
    // the motion needs the robot, start and goal, so they must stay below them.
    std::shared_ptr<Robot> robot = std::make_shared<robots::UniversalUR5e>();
    std::shared_ptr<Environment> environment = std::make_shared<Environment>(robot);
    const Joints start {-0.8, -1.9, 1.9, -1.57, -1.57, 0.0};
    const Joints goal {0.8, -1.9, 1.9, -1.57, -1.57, 0.0};
    // Halfway between base angles -0.8 and 0.8 with the other joints unchanged, so this point lies
    // on the direct swing.
    const Joints midpoint {0.0, -1.9, 1.9, -1.57, -1.57, 0.0};
    //! A safe but wasteful detour: the whole arm straight up.
    const Joints upright {0.0, -1.5708, 0.0, -1.5708, -1.57, 0.0};
    Motion motion {"swing", robot, start, goal};

    ToyScene() {
        const Eigen::Vector3d tool = std::dynamic_pointer_cast<RobotArm>(robot)->calculate_tcp(midpoint).translation();
        // The box goes where the tool is at the midpoint, computed from the robot itself, so it
        // stays in the way if the joint values above are changed.
        environment->add_obstacle(Box(0.15f, 0.15f, 0.15f), Frame::from_translation(tool.x(), tool.y(), tool.z()));
    }
};

//! A ball on two prismatic joints in an empty plane.
struct PlanarBall {
    std::shared_ptr<Robot> robot = test::make_planar_ball();
    std::shared_ptr<Environment> environment = std::make_shared<Environment>(robot);
    // The move from (0, 0) to (3, 4) has length 5, which the loss checks below rely on.
    Motion motion {"slide", robot, Joints {0.0, 0.0}, Joints {3.0, 4.0}};
};

// A failed evaluation carries the fixed value 10 for loss and duration, so a caller never sees
// numbers from another evaluation.
void expect_failed(const Trainer::Result& result) {
    EXPECT_FALSE(result.is_valid);
    EXPECT_EQ(result.loss, 10.0);
    EXPECT_EQ(result.duration, 10.0);
}

TEST(Trainer, SearchedWaypointBeatsTheNaiveOnesOnAToyScene) {
    ToyScene scene;
    Trainer trainer(scene.environment, scene.motion, 1);
    const Waypoint start(scene.start), goal(scene.goal);

    EXPECT_FALSE(trainer.is_direct_motion_valid(start, goal));
    // A waypoint on the direct swing does not help, since the path still meets the box.
    const auto through_box = trainer.calculate_motion_with_waypoints(start, goal, {scene.midpoint});
    EXPECT_FALSE(through_box.is_valid);
    const auto detour = trainer.calculate_motion_with_waypoints(start, goal, {scene.upright});
    ASSERT_TRUE(detour.is_valid);

    // A small seeded random search around the midpoint, scored by the trainer alone.
    std::mt19937 random(7);
    // Each joint moves up to 1 rad from the midpoint. The generator's sequence is fixed by the C++
    // standard but the distribution's is not, so another standard library may try other candidates
    // with the same seed.
    std::uniform_real_distribution<double> step(-1.0, 1.0);
    // Starts as invalid with a huge loss: the first valid candidate replaces it, and if none is
    // found the assertion after the loop stops the test.
    Trainer::Result best {false, 1e9, 1e9};
    for (int i = 0; i < 100; ++i) {
        Joints candidate = scene.midpoint;
        for (double& q : candidate) {
            q += step(random);
        }
        const auto result = trainer.calculate_motion_with_waypoints(start, goal, {candidate});
        if (result.is_valid && result.loss < best.loss) {
            best = result;
        }
    }
    ASSERT_TRUE(best.is_valid);
    EXPECT_LT(best.loss, detour.loss);
    EXPECT_LT(best.duration, detour.duration);
}

TEST(Trainer, LossAddsTheWeightedPathLengthPerJoint) {
    PlanarBall ball;
    Trainer trainer(ball.environment, ball.motion, 2);
    const auto weighted =
        trainer.calculate_motion_with_waypoints(Waypoint(Joints {0.0, 0.0}), Waypoint(Joints {3.0, 4.0}), {});
    ASSERT_TRUE(weighted.is_valid);
    EXPECT_GT(weighted.duration, 0.0);
    // The path length 5 is divided by the two joints and weighted with 0.1, the weight in a motion
    // that does not set its own: duration + 0.1 * 5 / 2 = duration + 0.25.
    EXPECT_NEAR(weighted.loss, weighted.duration + 0.1 * 5.0 / 2.0, 1e-12);

    auto plain = std::make_shared<Motion>(ball.motion);
    // With weight 0 the loss must equal the duration exactly, even though the waypoint (1, 3)
    // makes the path longer than 5.
    plain->path_length_loss_weight = 0.0;
    Trainer unweighted(ball.environment, plain, 2);
    const auto result = unweighted.calculate_motion_with_waypoints(Waypoint(Joints {0.0, 0.0}),
                                                                   Waypoint(Joints {3.0, 4.0}), {{1.0, 3.0}});
    ASSERT_TRUE(result.is_valid);
    EXPECT_EQ(result.loss, result.duration);
}

TEST(Trainer, AcceptsAtMostItsNumberOfWaypoints) {
    PlanarBall ball;
    Trainer trainer(ball.environment, ball.motion, 2);
    const Waypoint start(Joints {0.0, 0.0}), goal(Joints {3.0, 4.0});
    EXPECT_TRUE(trainer.calculate_motion_with_waypoints(start, goal, {{1.0, 1.0}, {2.0, 3.0}}).is_valid);
    try {
        (void)trainer.calculate_motion_with_waypoints(start, goal, {{1.0, 1.0}, {2.0, 2.0}, {2.5, 3.0}});
        ADD_FAILURE() << "three waypoints accepted";
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "training");
        EXPECT_EQ(error.message, "More than 2 waypoints during training.");
    }
    // One or three joint values are refused for this two-joint robot, whether in the start, a
    // waypoint or the goal. These are errors by the caller and throw, while a request that cannot
    // be planned gets a failed score.
    EXPECT_THROW(trainer.calculate_motion_with_waypoints(Waypoint(Joints {0.0}), goal, {}), OrvaltError);
    EXPECT_THROW(trainer.calculate_motion_with_waypoints(start, goal, {{1.0, 1.0, 1.0}}), OrvaltError);
    EXPECT_THROW(trainer.is_direct_motion_valid(start, Waypoint(Joints {3.0, 4.0, 5.0})), OrvaltError);
}

TEST(Trainer, UnplannableRequestsScoreAsFailedNeverWithStaleNumbers) {
    PlanarBall ball;
    Trainer trainer(ball.environment, ball.motion, 1);
    const Waypoint start(Joints {0.0, 0.0}), goal(Joints {3.0, 4.0});
    // This valid evaluation must come first: it leaves behind the trajectory that the next,
    // refused request could be scored with by mistake.
    ASSERT_TRUE(trainer.calculate_motion_with_waypoints(start, goal, {}).is_valid);

    // The generator refuses a goal velocity beyond the limits; the trajectory left from the
    // evaluation before must not be scored in its place.
    const Waypoint too_fast(Joints {3.0, 4.0}, Joints {50.0, 0.0});
    expect_failed(trainer.calculate_motion_with_waypoints(start, too_fast, {}));
    EXPECT_FALSE(trainer.is_direct_motion_valid(start, too_fast));

    // A retraction whose far end is out of reach; the direct check leaves the sections out.
    ToyScene scene;
    scene.motion.linear_retraction = LinearSection {Frame::from_translation(0.0, 0.0, -5.0)};
    // The environment is a new one without the box, so the failure can only come from the
    // retraction, and the direct motion between the same ends is valid.
    Trainer with_sections(std::make_shared<Environment>(scene.robot), scene.motion, 1);
    expect_failed(with_sections.calculate_motion_with_waypoints(Waypoint(scene.start), Waypoint(scene.goal), {}));
    EXPECT_TRUE(with_sections.is_direct_motion_valid(Waypoint(scene.start), Waypoint(scene.goal)));
}

TEST(Trainer, LinearSectionsMoveTheEndsOfTheTimedMotion) {
    ToyScene scene;
    Trainer plain(scene.environment, scene.motion, 1);
    // The waypoint is needed in both evaluations, because the direct swing would hit the box and
    // leave no valid durations to compare.
    const auto without =
        plain.calculate_motion_with_waypoints(Waypoint(scene.start), Waypoint(scene.goal), {scene.upright});
    scene.motion.linear_retraction = LinearSection {Frame::from_translation(0.0, 0.0, -0.05)};
    scene.motion.linear_approach = LinearSection {Frame::from_translation(0.0, 0.0, -0.05)};
    Trainer with_sections(scene.environment, scene.motion, 1);
    const auto with =
        with_sections.calculate_motion_with_waypoints(Waypoint(scene.start), Waypoint(scene.goal), {scene.upright});
    ASSERT_TRUE(without.is_valid);
    ASSERT_TRUE(with.is_valid);
    // Only a difference is required, since sections of 5 cm at both ends may make the timed part
    // shorter or longer.
    EXPECT_NE(with.duration, without.duration);
}

TEST(Trainer, RefusesWhatItCannotScore) {
    // Runs the builder and expects a training error whose text begins with the message, so a
    // caller may give just the start of a longer text. An exception of another type is not caught
    // here and fails the test.
    const auto refused = [](const std::function<void()>& build, const std::string& message) {
        try {
            build();
            ADD_FAILURE() << "accepted: " << message;
        } catch (const OrvaltError& error) {
            EXPECT_EQ(error.type, "training");
            EXPECT_EQ(error.message.substr(0, message.size()), message);
        }
    };
    PlanarBall ball;
    refused([&] { Trainer(nullptr, ball.motion, 1); }, "The trainer needs an environment");
    // The typed null pointer selects the constructor that takes a shared motion.
    refused([&] { Trainer(ball.environment, std::shared_ptr<const Motion>(), 1); }, "The trainer needs a motion");
    refused(
        [&] {
            Trainer(ball.environment, Motion(Joints {0.0, 0.0}, Joints {1.0, 1.0}), 1);
        },
        "Motion doesn't have a defined robot.");

    auto left = std::make_shared<robots::UniversalUR5e>();
    auto right = std::make_shared<robots::UniversalUR5e>();
    right->set_base(Frame::from_translation(1.0, 0.0, 0.0), Frame::Identity());
    std::shared_ptr<Robot> pair = std::make_shared<robots::DualArm>(left, right);
    auto environment = std::make_shared<Environment>(pair);
    // Two arms of six joints each make 12 values.
    const Joints rest(12, 0.0);
    Motion two_arms("pair", pair, rest, rest);
    // A section with default values is enough, because its mere presence is refused for two arms.
    two_arms.linear_retraction = LinearSection {};
    refused([&] { Trainer(environment, two_arms, 1); },
            "Cartesian approach or retraction is currently only supported for single arm robots.");
    // Each setting is taken back before the next is tried, so that every refusal has a single
    // cause.
    two_arms.linear_retraction.reset();
    two_arms.linear_approach = LinearSection {};
    refused([&] { Trainer(environment, two_arms, 1); },
            "Cartesian approach or retraction is currently only supported for single arm robots.");
    two_arms.linear_approach.reset();
    two_arms.orientation_loss_weight = 0.5;
    refused([&] { Trainer(environment, two_arms, 1); }, "The orientation loss needs a single arm");

    // The same holds when the owner of a shared motion asks for it later.
    two_arms.orientation_loss_weight = 0.0;
    auto shared = std::make_shared<Motion>(two_arms);
    Trainer trainer(environment, shared, 1);
    // The trainer was built while the weight was 0, so its constructor had nothing to refuse. The
    // check must therefore run again at each evaluation, as a shared motion can change in between.
    shared->orientation_loss_weight = 0.5;
    refused([&] { (void)trainer.calculate_motion_with_waypoints(Waypoint(rest), Waypoint(rest), {}); },
            "The orientation loss needs a single arm");
}

TEST(Trainer, CopiedMotionOutlivesItsSourceAndSharedMotionFollowsItsOwner) {
    PlanarBall ball;
    const Waypoint start(Joints {0.0, 0.0}), goal(Joints {3.0, 4.0});

    auto source = std::make_unique<Motion>(ball.motion);
    Trainer copied(ball.environment, *source, 1);
    // Destroys the motion the trainer was built from. A trainer holding a reference instead of its
    // own copy would read freed memory in the next evaluation.
    source.reset();
    const auto before = copied.calculate_motion_with_waypoints(start, goal, {});
    ASSERT_TRUE(before.is_valid);
    EXPECT_NEAR(before.loss, before.duration + 0.25, 1e-12);

    auto owned = std::make_shared<Motion>(ball.motion);
    Trainer shared(ball.environment, owned, 1);
    // Changed after the trainer was built: without the path length term the loss falls back to the
    // plain duration, which shows that the trainer reads the owner's object.
    owned->path_length_loss_weight = 0.0;
    const auto after = shared.calculate_motion_with_waypoints(start, goal, {});
    EXPECT_EQ(after.loss, after.duration);
}

TEST(Trainer, EnvironmentChecksAtItsOwnStepOnceTheTrainerIsGone) {
    // A ball flying at 15 m/s through a 1 mm wall: samples 0.01 s apart land on the wall,
    // samples 0.02 s apart jump over it.
    auto slider = test::make_slider(Obstacle(Sphere(0.1f)));
    auto environment = std::make_shared<Environment>(std::shared_ptr<Robot>(slider));
    environment->add_obstacle(Box(0.001f, 1.0f, 1.0f), Frame::from_translation(0.15, 0.0, 0.0));
    // 3 m in 0.2 s. At 0.01 s the samples are 0.15 m apart and one falls on the wall at 0.15. At
    // 0.02 s they are 0.3 m apart, and the nearest ones, at 0 and 0.3, leave 0.15 m to the wall,
    // more than the ball's radius of 0.1.
    const mirvek::Trajectory flight = test::line_trajectory(-1.5, 1.5, 0.2);
    ASSERT_EQ(environment->collision->time_step, 0.01);

    {
        Motion motion("fly", slider, Joints {-1.5}, Joints {1.5});
        Trainer trainer(environment, motion, 1);
        // The trainer sets its coarser step on the shared environment, so direct checks by others
        // use it too while the trainer lives, and miss the wall.
        EXPECT_EQ(environment->collision->time_step, 0.02);
        EXPECT_FALSE(environment->collision->check_trajectory(slider, flight, {}));
    }
    EXPECT_EQ(environment->collision->time_step, 0.01);
    EXPECT_TRUE(environment->collision->check_trajectory(slider, flight, {}));

    // A step set by someone else while a trainer lives is theirs to keep.
    {
        Motion motion("fly", slider, Joints {-1.5}, Joints {1.5});
        Trainer trainer(environment, motion, 1);
        environment->collision->time_step = 0.005;
    }
    // The trainer's destructor must put 0.01 back only if the step is still the one it set; here
    // it finds 0.005 and leaves it.
    EXPECT_EQ(environment->collision->time_step, 0.005);
}

}  // namespace
}  // namespace orvalt
