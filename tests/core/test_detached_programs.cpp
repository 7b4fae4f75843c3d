// Helper programs started and never waited for: they run with exactly their arguments and
// environment, keep none of the caller's standard streams, and none of them is left behind as a
// child of this process.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    // Linux shows each process as a folder in /proc named by its number; other entries, such as
    // "self", are skipped below.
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
        // A process may end between the listing and the reading. The text is then empty, no
        // parenthesis is found, and the entry is passed over.
        if (end_of_command == std::string::npos) {
            continue;
        }
        // Searching from the last parenthesis gives " S 77 ..." for "12 (a) b) S 77 ...", so the
        // state is S and the parent 77. The state is read only to step over it.
        std::istringstream rest(text.substr(end_of_command + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        count += parent == own ? 1 : 0;
    }
    return count;
}

// Polls for the file, as a detached program is no child that could be waited for. Seeing the file
// is enough to read it: the helper scripts write to a ".part" file and rename it when it is
// complete. Gives nothing after 20 seconds, which the callers assert against.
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

// Gives each test a folder of its own, holding a small shell script that reports how it was
// started.
class DetachedPrograms : public ::testing::Test {
protected:
    fs::path directory;
    fs::path helper;

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a modifiable string,
        // and the directory is taken from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "orvalt-detached-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        helper = directory / "detached-helper";
        // Writes its argument count, its environment and its session to the file named first,
        // whole or not at all.
        std::ofstream(helper) << "#!/bin/sh\n"
                                 "{ echo \"$#\"; env; cut -d' ' -f6 /proc/$$/stat; } > \"$1.part\"\n"
                                 "mv \"$1.part\" \"$1\"\n";
        // The script needs the execute permission, and the stream that wrote it is closed by now;
        // a file still open for writing may be refused as a program.
        fs::permissions(helper, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(directory); }
};

TEST_F(DetachedPrograms, ManyStartsLeaveNoChildBehind) {
    constexpr int starts = 20;
    for (int i = 0; i < starts; ++i) {
        const auto output = (directory / ("run-" + std::to_string(i))).string();
        // The argument list includes the program's own name first, so the script counts one
        // argument, the output path. The third parameter is the whole environment, not an addition
        // to the caller's.
        orvalt::utils::start_detached(helper.string(), {helper.string(), output},
                                      {"DETACHED_MARK=" + std::to_string(i)}, "/dev/null");
    }
    // Programs that cannot be started leave nothing either.
    orvalt::utils::start_detached("", {""}, {}, "/dev/null");
    orvalt::utils::start_detached((directory / "missing").string(), {"missing"}, {}, "/dev/null");
    orvalt::utils::start_detached("orvalt-no-such-program-anywhere", {"orvalt-no-such-program-anywhere"}, {},
                                  "/dev/null");

    const std::string own_session = std::to_string(::getsid(0));
    // Results are read in a second loop, so that all the programs are started before the first is
    // waited for.
    for (int i = 0; i < starts; ++i) {
        SCOPED_TRACE(i);
        const auto text = wait_for_detached_output(directory / ("run-" + std::to_string(i)));
        ASSERT_TRUE(text);
        std::istringstream lines(*text);
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);) {
            seen.push_back(line);
        }
        // At least the argument count, the mark and the session number, in this order.
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), "1");
        EXPECT_NE(std::find(seen.begin(), seen.end(), "DETACHED_MARK=" + std::to_string(i)), seen.end());
        // HOME is in nearly every caller's environment, so finding it here would mean that the
        // environment had been inherited.
        EXPECT_EQ(
            std::find(seen.begin(), seen.end(), "HOME=" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "")),
            seen.end());
        // The last line is the sixth field of the script's stat entry, its session. A different
        // number from ours shows that the program was moved to a session of its own.
        EXPECT_NE(seen.back(), own_session);
    }
    // Checked after every output has arrived; a program that had ended but was not collected would
    // still be counted as a zombie.
    EXPECT_EQ(detached_children_of_this_process(), 0);
}

//! Sets PATH and the helper program directory for the scope, restoring both after.
class HelperLookup {
public:
    // No path means that PATH is unset, which is a different case from an empty PATH.
    HelperLookup(const std::optional<std::string>& path, const fs::path& beside) {
        if (const char* old = std::getenv("PATH")) {
            // Copied into a string, as the pointer from getenv may no longer hold the old value
            // once setenv has run.
            saved_path = old;
        }
        if (path) {
            ::setenv("PATH", path->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        orvalt::utils::set_helper_program_directory(beside);
    }
    ~HelperLookup() {
        if (saved_path) {
            ::setenv("PATH", saved_path->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        orvalt::utils::set_helper_program_directory({});
    }

private:
    std::optional<std::string> saved_path;
};

TEST_F(DetachedPrograms, AHelperIsLookedForBesideTheInterpreterThenOnThePath) {
    const fs::path beside = directory / "interpreter-bin";
    const fs::path on_path = directory / "on-path";
    fs::create_directories(beside);
    fs::create_directories(on_path);
    // The copies keep the helper's execute permission, while the file written by a stream below
    // gets none.
    fs::copy_file(helper, on_path / "detached-helper");
    fs::copy_file(helper, on_path / "only-on-path");
    fs::copy_file(helper, beside / "detached-helper");
    std::ofstream(beside / "not-executable") << "#!/bin/sh\n";
    // The search has to get past a folder that does not exist and an empty entry before it reaches
    // the right one.
    const std::string path = "/nonexistent-orvalt-dir::" + on_path.string();

    struct Case {
        std::string program;
        std::optional<std::string> path;
        fs::path beside;
        std::string expected;  // the file found, or the failure's text
    };
    // The folder beside the interpreter wins over PATH, and a file there without execute
    // permission does not count as found. A name with a slash is taken as a path and not searched
    // for, so it works with an empty PATH too. Each failure text says which places were searched.
    const std::vector<Case> cases {
        {"detached-helper", path, beside, (beside / "detached-helper").string()},
        {"only-on-path", path, beside, (on_path / "only-on-path").string()},
        {"detached-helper", path, {}, (on_path / "detached-helper").string()},
        {"not-executable", path, beside,
         "The program 'not-executable' was found neither beside the Python interpreter in '" + beside.string() +
             "' nor on PATH ('" + path + "')."},
        {"missing",
         "/nonexistent-orvalt-dir",
         {},
         "The program 'missing' was not found on PATH ('/nonexistent-orvalt-dir')."},
        {"missing",
         std::nullopt,
         {},
         "The program 'missing' was not found on the default path ('/bin:/usr/bin', PATH is not set)."},
        {(beside / "detached-helper").string(), "", {}, (beside / "detached-helper").string()},
        {(beside / "not-executable").string(), path, beside,
         "The program '" + (beside / "not-executable").string() + "' is not an executable file."},
        {"", path, beside, "The program's name is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " beside " + c.beside.string());
        // Lives for one round of the loop, so each case starts from the restored PATH.
        const HelperLookup lookup(c.path, c.beside);
        const auto found = orvalt::utils::locate_helper_program(c.program);
        // Either the file or the failure text is compared, so one expected string serves both
        // outcomes.
        EXPECT_EQ(found.file ? found.file->string() : found.failure, c.expected);
    }

    // What is found is what runs.
    const auto output = (directory / "by-name").string();
    {
        const HelperLookup lookup(path, beside);
        // The file found is what is started, while the program still sees the bare name as its
        // first argument.
        orvalt::utils::start_detached(*orvalt::utils::locate_helper_program("only-on-path").file,
                                      {"only-on-path", output}, {}, "/dev/null");
    }
    const auto text = wait_for_detached_output(output);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, 2), "1\n");
    EXPECT_EQ(detached_children_of_this_process(), 0);
}

TEST_F(DetachedPrograms, StandardStreamsGoToTheLogNotToTheCaller) {
    // Reports where its standard streams lead, then writes to both output streams.
    const fs::path reporter = directory / "stream-reporter";
    // $$ stays the main shell's number inside $(...), so the links read are those of the script
    // itself, not of the subshell, whose output is a pipe. The lines for the log are written
    // before the rename, so they are already out when the report appears.
    std::ofstream(reporter) << "#!/bin/sh\n"
                               "streams=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
                               "echo \"$streams\" > \"$1.part\"\n"
                               "echo to-output; echo to-error >&2\n"
                               "mv \"$1.part\" \"$1\"\n";
    fs::permissions(reporter, fs::perms::owner_all);
    const fs::path log = directory / "helper.log";
    // The earlier line would be lost if the log were truncated on opening.
    std::ofstream(log) << "earlier run\n";

    struct Case {
        fs::path log;
        std::string expected_output;
    };
    const std::vector<Case> cases {
        {log, log.string()},
        // A log that cannot be opened: the streams go nowhere rather than to the caller.
        {directory / "missing-directory" / "helper.log", "/dev/null"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].log);
        const auto output = (directory / ("streams-" + std::to_string(i))).string();
        orvalt::utils::start_detached(reporter.string(), {reporter.string(), output}, {}, cases[i].log);
        const auto text = wait_for_detached_output(output);
        ASSERT_TRUE(text);
        // Input comes first and leads to /dev/null in both cases; output and error then share one
        // target.
        EXPECT_EQ(*text, "/dev/null\n" + cases[i].expected_output + "\n" + cases[i].expected_output + "\n");
    }
    // Appended to what the log held, with both output streams.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string content;
    // Empty content makes the loop run at least once, which is also what loads the log.
    while (std::chrono::steady_clock::now() < deadline && content.find("to-error") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A single pair of lines: the second program's went to /dev/null.
    EXPECT_EQ(content, "earlier run\nto-output\nto-error\n");
    // The missing folder is not created for the log's sake.
    EXPECT_EQ(fs::status(directory / "missing-directory").type(), fs::file_type::not_found);
}

TEST(HelperLogFile, LiesInTheUserDirectoryOrNowhere) {
    std::string pattern = (fs::temp_directory_path() / "orvalt-helper-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path home = pattern;
    const char* old_home = std::getenv("ORVALT_HOME_DIRECTORY");
    // Keeps unset apart from empty, so that the end of the test can restore either.
    const std::optional<std::string> saved = old_home ? std::optional<std::string>(old_home) : std::nullopt;

    ::setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    const auto log = orvalt::utils::get_helper_log_file("helper.log");
    EXPECT_EQ(log, home / ".orvalt" / "logs" / "helper.log");
    // The log folder is open to its owner alone. The mask leaves out special bits, such as an
    // inherited set-group-id, which do not matter here.
    EXPECT_EQ(fs::status(home / ".orvalt" / "logs").permissions() & fs::perms::all, fs::perms::owner_all);
    // A home that cannot hold the user directory: the output goes nowhere, and nothing is thrown.
    std::ofstream(home / "file") << "";
    ::setenv("ORVALT_HOME_DIRECTORY", (home / "file").c_str(), 1);
    // The home is now a regular file, so no folder can be created below it.
    EXPECT_EQ(orvalt::utils::get_helper_log_file("helper.log"), fs::path("/dev/null"));

    if (saved) {
        ::setenv("ORVALT_HOME_DIRECTORY", saved->c_str(), 1);
    } else {
        ::unsetenv("ORVALT_HOME_DIRECTORY");
    }
    fs::remove_all(home);
}

}  // namespace
