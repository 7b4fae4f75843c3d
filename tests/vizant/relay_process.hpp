#pragma once

// Relays started for one test: their program is a link to the test relay in a directory of the
// test's own, where each started relay leaves its process id; the fixture ends them all.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend.hpp"

namespace orvalt::test {

//! Sets an environment variable for the scope, restoring the earlier value after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (previous) {
            ::setenv(name, previous->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name;
    std::optional<std::string> previous;
};

class RelayDirectory {
public:
    std::filesystem::path directory;
    std::filesystem::path program;

    explicit RelayDirectory(const std::string& name)
        : directory(std::filesystem::temp_directory_path() /
                    ("orvalt-vizant-" + name + "-" + std::to_string(::getpid()))),
          program(directory / "orvalt-vizant-daemon") {
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        std::filesystem::create_symlink(ORVALT_TEST_RELAY, program);
    }

    ~RelayDirectory() {
        stop_all();
        std::filesystem::remove_all(directory);
    }

    RelayDirectory(const RelayDirectory&) = delete;
    RelayDirectory& operator=(const RelayDirectory&) = delete;

    //! Starts the relay directly with the arguments after the program name and this environment;
    //! its standard output goes to `output` when one is named.
    pid_t start(std::vector<std::string> arguments, std::vector<std::string> environment,
                const std::string& output = {}) {
        std::vector<char*> argv;
        std::string name = program.string();
        argv.push_back(name.data());
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_t child = 0;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        ::posix_spawn(&child, name.c_str(), &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    //! The relay started from this directory, once it has left its process id.
    std::optional<pid_t> started(std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(pid_file());
            pid_t pid = 0;
            if (file >> pid && pid > 0) {
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    //! Ends the relay that left its process id and waits until it has gone. A relay that the
    //! client started is no child of this process; one started here directly is reaped.
    void stop_all() {
        std::ifstream file(pid_file());
        pid_t pid = 0;
        if (file >> pid && pid > 0) {
            ::kill(pid, SIGTERM);
            if (::waitpid(pid, nullptr, 0) != pid) {
                wait_until_gone(pid);
            }
        }
        std::filesystem::remove(pid_file());
    }

    //! Waits until the process has ended: it no longer exists or is a zombie of another parent.
    static void wait_until_gone(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            if (!std::getline(stat_file, text)) {
                return;
            }
            const auto end_of_command = text.rfind(')');
            if (end_of_command != std::string::npos && text.compare(end_of_command, 3, ") Z") == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    std::filesystem::path pid_file() const { return program.string() + ".pid"; }
};

}  // namespace orvalt::test
