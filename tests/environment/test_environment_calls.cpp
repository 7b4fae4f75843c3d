// One call at a time per environment: in builds with assertions a second thread's call into an
// environment while another call into it runs stops the program with words that name the
// environment; calls that take turns, and the library's own nested calls, pass.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt::test {
namespace {

const std::vector<double> home {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};
const std::vector<double> away {-0.4, -1.5, 1.4, -1.5, -1.57, 0.6};

//! A UR10e whose inverse kinematics, when asked to hold, waits until released: it keeps the
//! Cartesian check of its environment that called it open meanwhile.
class HeldArm : public robots::UniversalUR10e {
public:
    using robots::UniversalUR10e::_inverse_kinematics;

    bool hold {false};
    std::promise<void> inside;
    std::promise<void> release;

    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance,
                                           const kinematics::CheckFunction& check) override {
        if (std::exchange(hold, false)) {
            inside.set_value();
            release.get_future().wait();
        }
        return robots::UniversalUR10e::_inverse_kinematics(target, reference, distance, check);
    }
};

struct HeldScene {
    std::shared_ptr<HeldArm> arm = std::make_shared<HeldArm>();
    std::shared_ptr<Environment> environment;
    Frame tcp;

    //! With a neighbour, the environment holds a second arm beside the held one.
    explicit HeldScene(bool neighbour = false) {
        arm->name = "held";
        std::set<std::shared_ptr<Robot>> robots {arm};
        if (neighbour) {
            auto beside = std::make_shared<robots::UniversalUR10e>();
            beside->name = "beside";
            beside->set_base(Frame::from_translation(1.6, 0.0, 0.0), Frame::Identity());
            robots.insert(beside);
        }
        environment = std::make_shared<Environment>(robots);
        arm->forward_position(home.data());
        tcp = arm->tcp_position();
    }

    //! Runs `second` on this thread while a Cartesian check of the environment is open on another.
    void during_open_check(const std::function<void()>& second) {
        arm->hold = true;
        std::thread first([this] { environment->check_collision(arm, tcp, home); });
        arm->inside.get_future().wait();
        second();
        arm->release.set_value();
        first.join();
    }
};

struct SecondCall {
    const char* name;
    std::function<void(HeldScene&, Planner&)> call;
};

TEST(EnvironmentCalls, ASecondThreadsCallIsStoppedWithWordsNamingTheEnvironment) {
#ifdef NDEBUG
    GTEST_SKIP() << "the call mark is asserted in builds with assertions only";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<SecondCall> calls {
        {"check", [](HeldScene& scene, Planner&) { scene.environment->check_collision(scene.arm, home); }},
        {"pose update", [](HeldScene& scene, Planner&) { scene.environment->update_joint_position(scene.arm, away); }},
        {"plan", [](HeldScene&, Planner& planner) { (void)planner.plan(home, away); }},
        {"scene change", [](HeldScene& scene, Planner&) { scene.environment->add_obstacle(Box(0.1f, 0.1f, 0.1f)); }},
    };
    const std::string why =
        " came from a second thread while another call into it was running. One call at a time per environment: "
        "planners used at the same time need environments and robot objects of their own.";
    for (const auto& second : calls) {
        SCOPED_TRACE(second.name);
        EXPECT_DEATH(
            {
                HeldScene scene;
                Planner planner(scene.environment);
                scene.during_open_check([&] { second.call(scene, planner); });
            },
            "A call into the environment of the robot 'held'" + why);
    }
    EXPECT_DEATH(
        {
            HeldScene scene(true);
            scene.during_open_check([&] { scene.environment->check_collision(scene.arm, home); });
        },
        "A call into the environment of the robots 'beside', 'held'" + why);
}

TEST(EnvironmentCalls, CallsThatTakeTurnsAndNestedCallsPass) {
    HeldScene scene;
    Planner planner(scene.environment);
    // A call that throws gives the mark back too.
    EXPECT_THROW(scene.environment->check_collision(scene.arm, std::vector<double> {0.0}), OrvaltError);
    std::thread([&] {
        // A Cartesian check checks joint positions within, and a plan checks and poses.
        EXPECT_FALSE(scene.environment->check_collision(scene.arm, scene.tcp, home));
        EXPECT_TRUE(planner.plan(home, away).has_value());
    }).join();
    EXPECT_FALSE(scene.environment->check_collision(scene.arm, away));
    // Another environment of its own robot is another mark: its call runs beside an open one.
    auto other = std::make_shared<robots::UniversalUR10e>();
    Environment beside(other);
    scene.during_open_check([&] { EXPECT_FALSE(beside.check_collision(other, home)); });
}

}  // namespace
}  // namespace orvalt::test
