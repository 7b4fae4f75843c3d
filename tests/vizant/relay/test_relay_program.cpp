// The relay as a program of its own for the tests. It leaves its process id beside its own path,
// so the test that caused it to start (directly or through a client) can end it.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "relay.hpp"

int main(int argc, char** argv) {
    const std::string pid_file = std::string(argv[0]) + ".pid";
    std::ofstream(pid_file + ".part") << ::getpid() << "\n";
    std::rename((pid_file + ".part").c_str(), pid_file.c_str());
    return orvalt::vizant::start_daemon(argc, argv);
}
