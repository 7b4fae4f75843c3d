// The relay as a program of its own for the tests. It leaves its process id beside its own path,
// so the test that caused it to start (directly or through a client) can end it. Tests may shorten
// its limits with ORVALT_TEST_RELAY_IDLE_MS and ORVALT_TEST_RELAY_MAX_CONNECTIONS.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "relay.hpp"

int main(int argc, char** argv) {
    const std::string pid_file = std::string(argv[0]) + ".pid";
    std::ofstream(pid_file + ".part") << ::getpid() << "\n";
    std::rename((pid_file + ".part").c_str(), pid_file.c_str());
    orvalt::vizant::RelaySettings settings;
    if (const char* idle = std::getenv("ORVALT_TEST_RELAY_IDLE_MS")) {
        settings.idle_timeout = std::chrono::milliseconds(std::atol(idle));
    }
    if (const char* cap = std::getenv("ORVALT_TEST_RELAY_MAX_CONNECTIONS")) {
        settings.max_connections = static_cast<std::size_t>(std::atol(cap));
    }
    return orvalt::vizant::run_relay(argc, argv, settings);
}
