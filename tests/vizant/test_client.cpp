// The visualiser client without a visualiser: building actions, what it refuses, the global
// client, and the interrupt signal.

#include <csignal>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "relay_process.hpp"

namespace orvalt::test {
namespace {

using nlohmann::json;
using robots::CustomRobot;

// The name given here shows up in the commands and error texts that the tests compare, so arms are
// told apart by it ("L" and "R").
std::shared_ptr<CustomRobot> named_arm(const std::string& name, std::size_t joints) {
    auto arm = std::make_shared<CustomRobot>(joints);
    arm->name = name;
    return arm;
}

// Runs f and hands back the error's message, so that callers can compare the text. An exception of
// another type is not caught and fails the test by leaving it.
template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "vizant");
        return error.message;
    }
    // FAIL() returns void and cannot stand in a function that returns a string. The failure is
    // recorded here, and the empty message then goes on to the caller's own comparison.
    ADD_FAILURE() << "no OrvaltError";
    return {};
}

// Each sample holds its own time as the value of every joint: samples({0.0, 0.1}, 6) gives one
// position of six 0.0 and one of six 0.1, with a duration of 0.1.
Trajectory samples(std::vector<double> times, std::size_t joints) {
    Trajectory trajectory(joints);
    // back() on an empty vector is undefined, so a trajectory without samples gets duration 0.
    trajectory.duration = times.empty() ? 0.0 : times.back();
    for (double time : times) {
        trajectory.times.push_back(time);
        trajectory.positions.emplace_back(joints, time);
    }
    return trajectory;
}

TEST(VizantActions, JointPositionSplitsAcrossArms) {
    // One value more than the six joints of the arm below: the seventh is dropped without an
    // error.
    const std::vector<double> seven {1, 2, 3, 4, 5, 6, 7};
    const auto single = Vizant::Events::set_joint_position(seven, named_arm("R", 6));
    EXPECT_EQ(single.key, "set-joint-position");
    ASSERT_EQ(single.commands.size(), 1u);
    EXPECT_EQ(single.commands[0].value, json({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(single.commands[0].name, "R");

    // Without a robot there is no joint count to cut at, so all seven values go out in one command
    // that carries no name.
    const auto nameless = Vizant::Events::set_joint_position(seven, nullptr);
    ASSERT_EQ(nameless.commands.size(), 1u);
    EXPECT_EQ(nameless.commands[0].value, json(seven));
    EXPECT_FALSE(nameless.commands[0].name);

    std::vector<double> fourteen(14);
    for (std::size_t i = 0; i < fourteen.size(); ++i) {
        // Each value equals its index, so the expected slices show directly where the split falls:
        // 0 to 6 for the first arm, 7 to 13 for the second.
        fourteen[i] = static_cast<double>(i);
    }
    auto dual = std::make_shared<robots::DualArm>(named_arm("L", 7), named_arm("R", 7));
    const auto both = Vizant::Events::set_joint_position(fourteen, dual);
    ASSERT_EQ(both.commands.size(), 2u);
    EXPECT_EQ(both.commands[0].name, "L");
    EXPECT_EQ(both.commands[0].value, json({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(both.commands[1].name, "R");
    EXPECT_EQ(both.commands[1].value, json({7, 8, 9, 10, 11, 12, 13}));

    // Surplus values are tolerated, but missing ones are refused as a whole: three values are not
    // handed to the left arm with the right one left out.
    EXPECT_EQ(error_of([&] {
                  Vizant::Events::set_joint_position({1, 2, 3}, dual);
              }),
              "The joint position [1, 2, 3] has 3 values, fewer than the 14 joints of robot '" + dual->name + "'.");
}

TEST(VizantClient, WithoutConnectionNothingIsSent) {
    // The first argument makes the client the global one, the second makes the constructor
    // connect, and the third is the timeout for that. With the second false no relay is needed.
    Vizant client(false, false, 0.0);
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(client.port, 8768);
    EXPECT_DOUBLE_EQ(client.speedup, 1.0);
    // A key alone leaves nothing to send and counts as success. With a value, even null, there is
    // something to send, and the missing connection is reported as false instead of thrown.
    EXPECT_TRUE(client.run_action(Vizant::Action("reset")));
    EXPECT_FALSE(client.run_action(Vizant::Action("reset", json(nullptr))));
    EXPECT_TRUE(client.run_events({}));
    EXPECT_FALSE(client.run_trajectory(samples({0.0, 0.1}, 1), {}, false, nullptr));
}

TEST(VizantClient, PlaybackRefusesWhatWouldNotAdvanceOrCannotBeSent) {
    // This client has no connection either, yet the calls below throw where a valid playback would
    // return false. The arguments are therefore checked before the connection is.
    Vizant client(false, false, 0.0);
    const auto trajectory = samples({0.0, 0.1}, 6);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a check for "not above zero" must be written to catch
    // it, and infinity passes such a check altogether. Hence both stand beside zero and a negative
    // number.
    for (const double bad : {0.0, -1.0, nan, infinity}) {
        SCOPED_TRACE(bad);
        client.speedup = bad;
        EXPECT_NE(error_of([&] { client.run_trajectory(trajectory, {}, true, nullptr); }).find("speedup"),
                  std::string::npos);
        Vizant::Events one;
        one.emplace(0.5, Vizant::Action("reset"));
        EXPECT_NE(error_of([&] { client.run_events(one); }).find("speedup"), std::string::npos);
        // Speedup is made valid again before step is spoiled, so that the error can come from one
        // setting at a time.
        client.speedup = 1.0;
        client.step = bad;
        EXPECT_NE(error_of([&] { client.run_trajectory(trajectory, {}, true, nullptr); }).find("step"),
                  std::string::npos);
        // A usable step again, or the next round's speedup checks would run with two bad settings.
        client.step = 0.01667;
    }
    // An event's time must be finite. The error names the event by its key in quotes, and both
    // ways of playing events have to raise it.
    for (const double bad : {nan, infinity, -infinity}) {
        Vizant::Events events;
        events.emplace(bad, Vizant::Action("reset"));
        EXPECT_NE(error_of([&] { client.run_events(events); }).find("'reset'"), std::string::npos);
        EXPECT_NE(error_of([&] { client.run_trajectory(trajectory, events, false, nullptr); }).find("'reset'"),
                  std::string::npos);
    }
    // The two position sizes are compared exactly here: 6 values for 7 joints. The trajectory was
    // given no name, which leaves the quotes empty.
    EXPECT_EQ(error_of([&] { client.run_trajectory(trajectory, {}, false, named_arm("R", 7)); }),
              "The trajectory '' holds a position of 6 values for robot 'R' of 7 joints.");
    EXPECT_EQ(error_of([&] { client.run_trajectories({}, {}, false); }), "A playback needs at least one trajectory.");
    EXPECT_NE(error_of([&] { client.reconnect(-1.0); }).find("-1"), std::string::npos);
}

TEST(VizantClient, GlobalClientIsWithdrawn) {
    // Clears what an earlier test in the same process may have left, so the checks start from a
    // known state.
    global_vizant = nullptr;
    {
        Vizant first(true, false, 0.0);
        EXPECT_EQ(global_vizant, &first);
        {
            // A later global client replaces the earlier one. When it goes, the pointer becomes
            // null and does not return to `first`, although that client still exists.
            Vizant second(true, false, 0.0);
            EXPECT_EQ(global_vizant, &second);
        }
        EXPECT_EQ(global_vizant, nullptr);
    }
    EXPECT_EQ(global_vizant, nullptr);

    // A constructor that gives up leaves no global client behind: when no relay answers, and when
    // none can be started, which its timeout's error tells with the program that is missing.
    RelayDirectory relays("missing");
    ScopedEnv host("ORVALT_VIZANT_HOST", "127.0.0.1");
    ScopedEnv port("ORVALT_VIZANT_PORT", std::to_string(free_port()));
    // Read back from the environment because another call of free_port() could give a different
    // number from the one the client uses.
    const std::string at_port = "port '" + std::string(std::getenv("ORVALT_VIZANT_PORT")) + "'";
    {
        // This program can be started but exits at once without listening. The error is then the
        // plain timeout, with no word about a relay that could not be started.
        ScopedEnv program("ORVALT_VIZANT_DAEMON", "/bin/true");
        EXPECT_EQ(error_of([] { Vizant client(true, true, 0.0); }),
                  "Timeout while connecting to Vizant Live at " + at_port + ".");
        EXPECT_EQ(global_vizant, nullptr);
    }
    // A path with a slash is tried as it stands. The bare name further down is searched for on
    // PATH and gets a different explanation.
    const auto missing = (relays.directory / "no-such-relay").string();
    ScopedEnv program("ORVALT_VIZANT_DAEMON", missing);
    const std::string no_relay = "Timeout while connecting to Vizant Live at " + at_port +
                                 ". No relay could be started: The program '" + missing +
                                 "' is not an executable file. Install the Python package orvalt there, or name the "
                                 "relay program with ORVALT_VIZANT_DAEMON.";
    EXPECT_EQ(error_of([] { Vizant client(true, true, 0.2); }), no_relay);
    EXPECT_EQ(global_vizant, nullptr);
    // Without connecting, the constructor does not mind the missing program; the error comes from
    // reconnect. A timeout of 0 gives the same text as 0.2, so one attempt to start a relay is
    // made even with no time to wait.
    Vizant client(true, false, 0.0);
    EXPECT_EQ(error_of([&] { client.reconnect(0.0); }), no_relay);
    EXPECT_FALSE(client.is_connected());

    // A bare name is looked for on PATH, which the error shows.
    ScopedEnv bare("ORVALT_VIZANT_DAEMON", "no-such-relay");
    // PATH is cut down to a single known directory, since the message quotes it in full.
    ScopedEnv path("PATH", relays.directory.string());
    EXPECT_EQ(error_of([&] { client.reconnect(0.2); }),
              "Timeout while connecting to Vizant Live at " + at_port +
                  ". No relay could be started: The program 'no-such-relay' was not found on PATH ('" +
                  relays.directory.string() +
                  "'). Install the Python package orvalt there, or name the relay program with ORVALT_VIZANT_DAEMON.");
}

TEST(VizantClient, ARelayThatAnotherProcessStartsLaterIsReached) {
    // The client cannot start a relay of its own; a launcher starts one half a second into its tries.
    RelayDirectory relays("late");
    // Chosen once and given to both sides: the client reads it from the environment, and the
    // launcher passes it to the relay.
    const int free = free_port();
    ScopedEnv host("ORVALT_VIZANT_HOST", "127.0.0.1");
    ScopedEnv port("ORVALT_VIZANT_PORT", std::to_string(free));
    // With this program missing, a connection can only come from the launcher's relay.
    ScopedEnv program("ORVALT_VIZANT_DAEMON", (relays.directory / "no-such-relay").string());
    Vizant client(false, false, 0.0);
    // For the first half second every try of the client fails. It must keep trying until its ten
    // seconds are over and not give up at the first relay it cannot start.
    std::thread launcher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        relays.start({}, {"ORVALT_VIZANT_PORT=" + std::to_string(free)});
    });
    bool reached = false;
    // An exception or an early return here would skip the join, and destroying a thread that is
    // still joinable ends the whole process. That is why the checks up to the join are not fatal
    // ones.
    EXPECT_NO_THROW(reached = client.reconnect(10.0));
    launcher.join();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(relays.started());
}

TEST(VizantClient, SettingsOverwriteHostAndPortAndOnlyALocalHostGetsARelay) {
    RelayDirectory relays("remote");
    const int free = free_port();
    // On Linux this address is loopback too, but the client does not count it as local. The relay
    // program below is a working one, so nothing else keeps a relay from being started.
    ScopedEnv host("ORVALT_VIZANT_HOST", "127.0.0.2");
    // Leading digits are read and the rest is ignored: "45123th" gives port 45123.
    ScopedEnv port("ORVALT_VIZANT_PORT", std::to_string(free) + "th");
    ScopedEnv program("ORVALT_VIZANT_DAEMON", relays.program.string());
    Vizant client(false, false, 0.0);
    EXPECT_FALSE(client.reconnect(0.0));
    EXPECT_EQ(client.host, "127.0.0.2");
    EXPECT_EQ(client.port, free);
    // A started relay needs a moment to show itself, so its absence is checked over half a second.
    EXPECT_FALSE(relays.started(std::chrono::milliseconds(500)));
}

TEST(VizantClient, MirroringNeverThrowsAfterTheChange) {
    auto arm = named_arm("arm", 1);
    Environment environment(arm);
    // Has to be the global client, as the environment and the arm are never handed one and mirror
    // their changes through it.
    Vizant client(true, false, 0.0);
    // Text that is not UTF-8 cannot be sent; the obstacle is in the scene regardless.
    Obstacle bad(Sphere(0.1f));
    // Neither byte can occur in UTF-8, so serialising the name to JSON fails.
    bad.name = "\xff\xfe";
    std::shared_ptr<Obstacle> added;
    EXPECT_NO_THROW(added = environment.add_obstacle(bad));
    EXPECT_EQ(environment.obstacles.size(), 1u);
    // The same text sent directly does throw. The error is held back only where a change to the
    // scene is mirrored, because the caller would otherwise take a completed change for a failed
    // one.
    EXPECT_THROW(client.run_action(Vizant::Action("add-obstacle", json(bad.name))), OrvaltError);
    EXPECT_NO_THROW(arm->set_end_effector(bad));
    EXPECT_TRUE(arm->end_effector_obstacle);
    EXPECT_NO_THROW(environment.remove_obstacle(added));
    EXPECT_TRUE(environment.obstacles.empty());
}

// The interrupt ends a playback that would never end, then reaches the handler installed before
// the client (an interpreter's, for one), which is back in place once the client has gone.
std::atomic<int> earlier_handler_calls {0};
// Runs in signal context, where locking or allocating is not allowed; a lock-free atomic increment
// is.
void earlier_handler(int) { earlier_handler_calls.fetch_add(1); }

TEST(VizantClient, InterruptEndsPlaybackAndReachesTheEarlierHandler) {
    struct sigaction earlier {};
    earlier.sa_handler = &earlier_handler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved {};
    // Must come before the client is built, which takes over the handler it finds. `saved` keeps
    // the test runner's own for the end.
    sigaction(SIGINT, &earlier, &saved);
    earlier_handler_calls = 0;
    {
        Vizant client(false, false, 0.0);
        // Its only sample is at time 0: nothing is ever sent, so only an interrupt ends the loop.
        const auto still = samples({0.0}, 1);
        // kill() addresses the process, as Ctrl-C does, so the signal may arrive on either thread.
        // The delay lets the playback begin first.
        std::thread interrupter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGINT);
        });
        // An interrupted playback returns true: false is kept for a connection that is missing or
        // lost.
        EXPECT_TRUE(client.run_trajectory(still, {}, true, nullptr));
        interrupter.join();
        EXPECT_EQ(earlier_handler_calls.load(), 1);
        // Events far ahead are not waited for once an interrupt has come.
        Vizant::Events late;
        // An hour ahead, so a playback that slept until the event's time would hang the test.
        late.emplace(3600.0, Vizant::Action("reset", nullptr));
        std::thread second([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(::getpid(), SIGINT);
        });
        EXPECT_TRUE(client.run_events(late));
        second.join();
        EXPECT_EQ(earlier_handler_calls.load(), 2);
        // Later playbacks run normally.
        client.stop = true;
        // This loop has no end of its own either. It returns because stop was set before it began,
        // so a playback must not clear the flag on entry.
        EXPECT_TRUE(client.run_trajectory(still, {}, true, nullptr));
    }
    struct sigaction now {};
    // A null new action only queries. It is asked after the client's scope has closed, since its
    // destructor puts the earlier handler back.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &earlier_handler);
    sigaction(SIGINT, &saved, nullptr);
}

TEST(VizantClientDeathTest, InterruptStillEndsAProgramWithoutHandler) {
    // Runs the child by starting the test binary anew and not by a bare fork, which would copy a
    // process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child. The client finds the default action as the earlier handler, so
    // the child must die of SIGINT itself: returning from raise() or exiting with a code would
    // both fail the test.
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_DFL);
            Vizant client(false, false, 0.0);
            std::raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace orvalt::test
