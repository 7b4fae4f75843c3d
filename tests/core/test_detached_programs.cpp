// Helper programs started and never waited for: they run with exactly their arguments and
// environment, and none of them is left behind as a child of this process.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/utils.hpp>

namespace {

namespace fs = std::filesystem;

//! Processes whose parent is this process, zombies included.
int detached_children_of_this_process() {
    int count = 0;
    const std::string own = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string text;
        std::getline(stat_file, text);
        // "pid (command) state ppid ...": the command may hold blanks and parentheses.
        const auto end_of_command = text.rfind(')');
        if (end_of_command == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(end_of_command + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        count += parent == own ? 1 : 0;
    }
    return count;
}

std::optional<std::string> wait_for_detached_output(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file)) {
            std::ifstream in(file);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

class DetachedPrograms : public ::testing::Test {
protected:
    fs::path directory;
    fs::path helper;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalt-detached-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        helper = directory / "detached-helper";
        // Writes its argument count, its environment and its session to the file named first,
        // whole or not at all.
        std::ofstream(helper) << "#!/bin/sh\n"
                                 "{ echo \"$#\"; env; cut -d' ' -f6 /proc/$$/stat; } > \"$1.part\"\n"
                                 "mv \"$1.part\" \"$1\"\n";
        fs::permissions(helper, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(directory); }
};

TEST_F(DetachedPrograms, ManyStartsLeaveNoChildBehind) {
    constexpr int starts = 20;
    for (int i = 0; i < starts; ++i) {
        const auto output = (directory / ("run-" + std::to_string(i))).string();
        orvalt::utils::start_detached(helper.string(), {helper.string(), output}, {"DETACHED_MARK=" + std::to_string(i)});
    }
    // Programs that cannot be started leave nothing either.
    orvalt::utils::start_detached("", {""}, {});
    orvalt::utils::start_detached((directory / "missing").string(), {"missing"}, {});
    orvalt::utils::start_detached("orvalt-no-such-program-anywhere", {"orvalt-no-such-program-anywhere"}, {});

    const std::string own_session = std::to_string(::getsid(0));
    for (int i = 0; i < starts; ++i) {
        SCOPED_TRACE(i);
        const auto text = wait_for_detached_output(directory / ("run-" + std::to_string(i)));
        ASSERT_TRUE(text);
        std::istringstream lines(*text);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) {
            seen.push_back(line);
        }
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), "1");
        EXPECT_NE(std::find(seen.begin(), seen.end(), "DETACHED_MARK=" + std::to_string(i)), seen.end());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "")),
                  seen.end());
        EXPECT_NE(seen.back(), own_session);
    }
    EXPECT_EQ(detached_children_of_this_process(), 0);
}

TEST_F(DetachedPrograms, ANameIsLookedUpOnThePath) {
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", ("/nonexistent-orvalt-dir::" + directory.string()).c_str(), 1);
    const auto output = (directory / "by-name").string();
    orvalt::utils::start_detached("detached-helper", {"detached-helper", output}, {});
    if (old_path) {
        ::setenv("PATH", saved.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
    const auto text = wait_for_detached_output(output);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 2), "1\n");
    EXPECT_EQ(detached_children_of_this_process(), 0);
}

}  // namespace
