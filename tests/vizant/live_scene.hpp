#pragma once

// A relay that the client under test starts itself on a free loopback port, with a visualiser
// stand-in attached before the client is admitted.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <orvalt/vizant/vizant.hpp>

#include "frontend.hpp"
#include "relay_process.hpp"

namespace orvalt::test {

class LiveRelay : public testing::Test {
protected:
    RelayDirectory relays {testing::UnitTest::GetInstance()->current_test_info()->name()};
    int port {free_port()};
    ScopedEnv host {"ORVALT_VIZANT_HOST", "127.0.0.1"};
    ScopedEnv port_setting {"ORVALT_VIZANT_PORT", std::to_string(port)};
    ScopedEnv program {"ORVALT_VIZANT_DAEMON", relays.program.string()};
    Frontend frontend;

    //! A connected client; `prepare` runs before it connects (listeners are set up then). The
    //! relay closes library clients while no visualiser is attached, so the client connects once
    //! more after the stand-in is in.
    std::unique_ptr<Vizant> connect_client(const std::function<void(Vizant&)>& prepare = {}) {
        auto client = std::make_unique<Vizant>(true, false, 0.0);
        if (prepare) {
            prepare(*client);
        }
        bool attached = false;
        std::thread attach([&] { attached = frontend.connect(port); });
        client->reconnect(10.0);
        attach.join();
        EXPECT_TRUE(attached);
        EXPECT_TRUE(client->reconnect(10.0));
        return client;
    }
};

}  // namespace orvalt::test
