#pragma once

// A home directory of its own for the planners a test builds: their telemetry files go there, and
// it is removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace orvalt::test {

struct TemporaryHome {
    std::filesystem::path path;

    explicit TemporaryHome(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        ::setenv("ORVALT_HOME_DIRECTORY", path.c_str(), 1);
    }
    ~TemporaryHome() {
        ::unsetenv("ORVALT_HOME_DIRECTORY");
        std::filesystem::remove_all(path);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
};

}  // namespace orvalt::test
