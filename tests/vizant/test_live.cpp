// The client, the relay it starts and a visualiser stand-in, end to end on loopback.

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "live_scene.hpp"

namespace orvalt::test {
namespace {

using nlohmann::json;

std::vector<json> parsed(const std::vector<std::string>& frames) {
    std::vector<json> objects;
    for (const auto& frame : frames) {
        objects.push_back(json::parse(frame));
    }
    return objects;
}

//! Objects that reach the client's listeners.
struct Heard {
    std::mutex mutex;
    std::vector<json> objects;

    void listen(Vizant& client) {
        client.listeners.push_back([this](const json& object) {
            std::lock_guard lock {mutex};
            objects.push_back(object);
        });
    }
    std::vector<json> until(std::size_t count) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock {mutex};
                if (objects.size() >= count) {
                    return objects;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard lock {mutex};
        return objects;
    }
};

// The stand-in answers "get-joint-position" as the visualiser would.
std::optional<std::string> answer_joint_position(const std::string& frame) {
    if (json::parse(frame).value("key", "") == "get-joint-position") {
        return R"({"key":"joint-position","value":[1.5]})";
    }
    return std::nullopt;
}

TEST_F(LiveRelay, SceneChangesPlaybackAndQueriesReachTheVisualiserInOrder) {
    auto client = connect_client();
    ASSERT_TRUE(client && client->is_connected());
    // The relay this client started listens on the client's port, not the default one.
    ASSERT_TRUE(relays.started());

    auto arm = std::make_shared<robots::CustomRobot>(1);
    arm->name = "arm";
    Environment environment(arm);
    Obstacle ball(Sphere(0.1f));
    ball.name = "ball";
    environment.add_obstacle(ball);
    environment.update_joint_position(arm, {0.5});

    Trajectory trajectory(1);
    trajectory.times = {0.0, 0.05, 0.1};
    trajectory.positions = {{0.0}, {0.05}, {0.1}};
    trajectory.duration = 0.1;
    Vizant::Events events;
    events.emplace(0.0, Vizant::Action("reset", nullptr));
    ASSERT_TRUE(client->run_trajectory(trajectory, events, false, arm));
    ASSERT_TRUE(client->run_action(Vizant::Action("done", nullptr)));

    frontend.answer(answer_joint_position);
    const auto reply = client->get_from_action(Vizant::Action("get-joint-position", nullptr), "joint-position");
    EXPECT_EQ(reply, json::parse(R"({"key":"joint-position","value":[1.5]})"));

    auto frames = frontend.received();
    for (int i = 0; i < 500 && (frames.empty() || json::parse(frames.back()).value("key", "") != "get-joint-position");
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        frames = frontend.received();
    }
    ASSERT_GE(frames.size(), 6u);
    EXPECT_EQ(json::parse(frames[0])["key"], "add-obstacle");
    EXPECT_EQ(json::parse(frames[0])["value"]["name"], "ball");
    EXPECT_EQ(frames[1], R"({"element":"arm","key":"set-joint-position","robot":"arm","value":[0.5]})");
    // Playback: the first sample after t = 0, then the event at 0, then later samples up to the last.
    EXPECT_EQ(json::parse(frames[2])["value"], json({0.05}));
    EXPECT_EQ(json::parse(frames[3])["key"], "reset");
    const auto objects = parsed(frames);
    std::vector<double> played;
    for (std::size_t i = 4; i + 2 < objects.size(); ++i) {
        ASSERT_EQ(objects[i]["key"], "set-joint-position");
        ASSERT_EQ(objects[i]["robot"], "arm");
        played.push_back(objects[i]["value"][0].get<double>());
    }
    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
    ASSERT_FALSE(played.empty());
    EXPECT_DOUBLE_EQ(played.back(), 0.1);
    EXPECT_EQ(objects[objects.size() - 2]["key"], "done");
    EXPECT_EQ(objects.back(), json::parse(R"({"key":"get-joint-position","value":null})"));
}

// The robots sit below the visualiser: an arm's tool and item reach it through the mirror the
// client installs, with no robot name.
TEST_F(LiveRelay, AnArmsEndEffectorAndItemReachTheVisualiser) {
    auto client = connect_client();
    ASSERT_TRUE(client && client->is_connected());
    robots::CustomRobot arm(1);
    Obstacle tool(Sphere(0.1f));
    tool.name = "tool";
    arm.set_end_effector(tool);
    arm.set_item(std::nullopt);
    const auto frames = frontend.wait_for(2);
    ASSERT_EQ(frames.size(), 2u);
    const auto first = json::parse(frames[0]);
    EXPECT_EQ(first["key"], "set-end-effector");
    EXPECT_EQ(first["value"]["name"], "tool");
    EXPECT_FALSE(first.contains("robot"));
    EXPECT_EQ(frames[1], R"({"key":"set-item","value":null})");
}

TEST_F(LiveRelay, ConnectionSurvivesTheVisualiserLeavingAndComingBack) {
    auto client = connect_client();
    ASSERT_TRUE(client && client->is_connected());
    frontend.disconnect();
    // Without a visualiser the relay drops the frame, but keeps the client.
    EXPECT_TRUE(client->run_action(Vizant::Action("lost", nullptr)));
    Frontend returning;
    ASSERT_TRUE(returning.connect(port));
    EXPECT_TRUE(client->is_connected());
    ASSERT_TRUE(client->run_action(Vizant::Action("found", nullptr)));
    // The client's frames and the visualiser's connection reach the relay on separate sockets: a
    // frame sent while no visualiser was there may be taken only once the returning one is, and
    // then goes to it, before the frames that follow.
    auto frames = returning.wait_for(1);
    if (!frames.empty() && json::parse(frames[0])["key"] == "lost") {
        frames = returning.wait_for(2);
    }
    ASSERT_FALSE(frames.empty());
    ASSERT_LE(frames.size(), 2u);
    EXPECT_EQ(json::parse(frames.back())["key"], "found");
    if (frames.size() == 2) {
        EXPECT_EQ(json::parse(frames[0])["key"], "lost");
    }
    EXPECT_TRUE(client->is_connected());
}

TEST_F(LiveRelay, APlaybackEndsWhenTheRelayCloses) {
    auto arm = std::make_shared<robots::CustomRobot>(1);
    arm->name = "arm";
    Trajectory trajectory(1);
    for (int k = 0; k <= 500; ++k) {
        trajectory.times.push_back(0.01 * k);
        trajectory.positions.push_back({0.001 * k});
    }
    trajectory.duration = 5.0;
    for (const bool loop_forever : {false, true}) {
        SCOPED_TRACE(loop_forever ? "looping" : "once");
        auto client = connect_client();
        ASSERT_TRUE(client && client->is_connected());
        const auto before = frontend.received().size();
        auto playback =
            std::async(std::launch::async, [&] { return client->run_trajectory(trajectory, {}, loop_forever, arm); });
        ASSERT_GE(frontend.wait_for(before + 5).size(), before + 5);
        // Ending, the relay closes every connection, also while frames are on their way.
        relays.stop_all();
        // Seconds of the trajectory are left: a playback into nothing would still be running.
        ASSERT_EQ(playback.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        EXPECT_FALSE(playback.get());
        EXPECT_FALSE(client->is_connected());
    }
}

TEST_F(LiveRelay, TwoClientsShareOneRelay) {
    Heard first_heard, second_heard;
    auto first = connect_client([&](Vizant& client) { first_heard.listen(client); });
    ASSERT_TRUE(first && first->is_connected());
    const auto relay = relays.started();
    Vizant second(false, false, 0.0);
    second_heard.listen(second);
    ASSERT_TRUE(second.reconnect(5.0));
    EXPECT_EQ(relays.started(), relay);
    ASSERT_TRUE(first->run_action(Vizant::Action("one", nullptr)));
    ASSERT_TRUE(second.run_action(Vizant::Action("two", nullptr)));
    const auto frames = frontend.wait_for(2);
    ASSERT_EQ(frames.size(), 2u);
    frontend.send(R"({"key":"news"})");
    EXPECT_EQ(first_heard.until(1), std::vector<json> {json::parse(R"({"key":"news"})")});
    EXPECT_EQ(second_heard.until(1), std::vector<json> {json::parse(R"({"key":"news"})")});
}

TEST_F(LiveRelay, MalformedFramesReachNoClientAndEachQueryIsAnsweredOnce) {
    Heard heard;
    auto client = connect_client([&](Vizant& client) { heard.listen(client); });
    ASSERT_TRUE(client && client->is_connected());

    const std::vector<std::string> hostile = {
        "",
        "not json",
        "{",
        "[1, 2]",
        "42",
        "\"text\"",
        "null",
        R"({"key":"joint-position","key":"other"})",
        R"({"key":"joint-position","value":{"a":1,"a":2}})",
        R"({"key":5})",
        R"({"key":null})",
        // Deep, but under the relay's 64 KiB of unsent data per peer, past which it drops frames.
        std::string(20000, '[') + std::string(20000, ']'),
    };
    // Replies to the query: the malformed ones first, then two well-formed answers.
    frontend.answer([&](const std::string& frame) -> std::optional<std::string> {
        if (frame.find("get-joint-position") == std::string::npos) {
            return std::nullopt;
        }
        for (const auto& text : hostile) {
            frontend.send(text);
        }
        // Text frames must be UTF-8 (the relay closes a peer that breaks that), binary ones need not.
        frontend.send(std::string("\xff\xfe\x00{\"key\":\"joint-position\"}", 27), true);
        frontend.send("{\"key\":\"joint-position\"}", true);
        frontend.send(R"({"key":"joint-position","value":[1]})");
        return R"({"key":"joint-position","value":[2]})";
    });
    const auto reply = client->get_from_action(Vizant::Action("get-joint-position", nullptr), "joint-position");
    // The binary frame holds a well-formed reply and answers it; the later ones are not taken again.
    EXPECT_EQ(reply, json::parse(R"({"key":"joint-position"})"));
    const auto later = heard.until(2);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0], json::parse(R"({"key":"joint-position","value":[1]})"));
    EXPECT_EQ(later[1], json::parse(R"({"key":"joint-position","value":[2]})"));
    EXPECT_TRUE(client->is_connected());
}

TEST_F(LiveRelay, RepliesNestedDeeperThanOutsideJsonMayAreIgnored) {
    Heard heard;
    auto client = connect_client([&](Vizant& client) { heard.listen(client); });
    ASSERT_TRUE(client && client->is_connected());
    // Once taken as the reply and copied on the connection thread, recursively, level by level.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    frontend.answer([&](const std::string& frame) -> std::optional<std::string> {
        if (frame.find("get-joint-position") == std::string::npos) {
            return std::nullopt;
        }
        frontend.send(R"({"key":"joint-position","value":)" + nested(30000) + "}");
        // One level past the limit; the frame itself is the first level.
        frontend.send(R"({"key":"joint-position","value":)" + nested(json_input::max_depth) + "}");
        return R"({"key":"joint-position","value":)" + nested(json_input::max_depth - 1) + "}";
    });
    const auto reply = client->get_from_action(Vizant::Action("get-joint-position", nullptr), "joint-position");
    EXPECT_EQ(reply.at("value").dump(), nested(json_input::max_depth - 1));
    {
        // Frames are handled in order: the refused ones came before the reply, and none reached a listener.
        std::lock_guard lock {heard.mutex};
        EXPECT_TRUE(heard.objects.empty());
    }
    EXPECT_TRUE(client->is_connected());
}

TEST_F(LiveRelay, PagesOfForeignOriginsAreRefused) {
    auto client = connect_client();
    ASSERT_TRUE(client && client->is_connected());
    Frontend foreign;
    EXPECT_FALSE(foreign.connect(port, "http://attacker.example"));
    EXPECT_EQ(foreign.refusal_status(), 403);
    Frontend lookalike;
    EXPECT_FALSE(lookalike.connect(port, "http://localhost.attacker.example"));
    ASSERT_TRUE(client->run_action(Vizant::Action("private", nullptr)));
    EXPECT_EQ(frontend.wait_for(1).size(), 1u);
    EXPECT_TRUE(foreign.received().empty());
    EXPECT_TRUE(lookalike.received().empty());
}

}  // namespace
}  // namespace orvalt::test
