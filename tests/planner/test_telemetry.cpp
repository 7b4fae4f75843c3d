/*
 * Checks the plan logger by what it leaves on disk. The fixture gives each test a temporary home
 * directory, points the logger at it through environment variables and puts a shell script in the
 * uploader's place that notes how it was started. Tests that log keep the logger in an inner scope
 * and read the file after that scope has closed, because they count on its destructor to finish
 * the queued records. Two tests skip the logger and call to_json on a record directly.
 */
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/planner/telemetry.hpp>
#include <orvalt/robots/robot.hpp>

namespace fs = std::filesystem;
using nlohmann::json;
using orvalt::OrvaltError;
using orvalt::PlanningError;
using orvalt::telemetry::Log;
using orvalt::telemetry::PlanLogger;

namespace {

// A home directory of its own for each test, so that the logger and the stand-in uploader only
// ever touch files below it; the environment is put back afterwards.
class Telemetry : public ::testing::Test {
protected:
    fs::path home;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalt-telemetry-test-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so home can be taken from
        // pattern only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        set("ORVALT_HOME_DIRECTORY", home.c_str());
        set("ORVALT_API_KEY", nullptr);
        // Records the arguments it was started with and whether it saw our environment.
        const fs::path uploader = home / "uploader.sh";
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before anything can run it. The script writes a .part file and renames it, so
        // uploader-run appears with its three lines complete: the argument count, the first
        // argument, and the home variable or the word unset.
        std::ofstream(uploader)
            << "#!/bin/sh\n"
               "printf '%s\\n' \"$#\" \"$1\" \"${ORVALT_HOME_DIRECTORY-unset}\" > \"$1/uploader-run.part\"\n"
               "mv \"$1/uploader-run.part\" \"$1/uploader-run\"\n";
        // A file created by a stream has no execute permission; without this step the script could
        // not be started.
        fs::permissions(uploader, fs::perms::owner_all);
        set("ORVALT_TELEMETRY_DAEMON", uploader.c_str());
    }

    void TearDown() override {
        // Uploaders are started detached: none of them is ever a child of this process.
        EXPECT_EQ(children_left(), 0);
        // Newest first, so that a variable set twice ends at its value from before the test.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            const auto& [name, value] = *it;
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                // A variable that did not exist before the test is removed again, which is not the
                // same as leaving it empty.
                unsetenv(name.c_str());
            }
        }
        fs::remove_all(home);
    }

    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied into a string before the change, since setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    fs::path directory() const { return home / ".orvalt" / "telemetry"; }
    fs::path file() const { return directory() / "telemetry.log"; }

    //! Processes whose parent is this process, zombies included.
    static int children_left() {
        int count = 0;
        int status = 0;
        while (waitpid(-1, &status, WNOHANG) > 0) {
            ++count;
        }
        // The loop has reaped the children that ended. waitpid now gives 0 if some child still
        // runs and -1 if there is none, so running children add 1 however many they are. The
        // result is good for a comparison with zero, not as an exact count.
        return count + (waitpid(-1, &status, WNOHANG) == 0 ? 1 : 0);
    }

    //! The uploader's record of its run, once it has written it.
    std::vector<std::string> uploader_run() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A detached uploader cannot be waited for with waitpid, so its file is polled for. After
        // 20 seconds the wait ends, and a missing file then reads as no lines, which fails the
        // caller's comparison instead of hanging the test.
        while (!fs::exists(directory() / "uploader-run") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines_of(directory() / "uploader-run");
    }

    static std::vector<std::string> lines_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // The compute time is in milliseconds and the duration in seconds: 12.3456 and -1.0 are
    // expected in the log as 12345 and -1000000 microseconds.
    static Log plan(double compute_time, double duration) {
        Log log;
        log.result = PlanningError::Success;
        log.message = "direct";
        log.robot = orvalt::RobotArm::from_model("universal_ur5e");
        log.start = {0.0, -1.5, 1.5, 0.0, 0.5, 0.0};
        log.goal = {1.0, -1.0, 1.0, 0.0, 0.5, 0.25};
        log.compute_time = compute_time;
        log.duration = duration;
        return log;
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Telemetry, DisabledLoggerCreatesPrivateEmptyFileAndRecordsNothing) {
    {
        PlanLogger logger;
        EXPECT_EQ(logger.log_file_path, file());
        EXPECT_FALSE(logger.enabled);
        EXPECT_FALSE(logger.account);
        // set_account is not called in this test, so the logger is still disabled and these fifty
        // records must leave the file at size 0.
        for (int i = 0; i < 50; ++i) {
            logger.log_async(plan(1.0, 2.0));
        }
    }
    struct stat status {};
    ASSERT_EQ(stat(directory().c_str(), &status), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: the owner alone may
    // enter the directory or, below, read and write the file.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_FALSE(fs::exists(directory() / "uploader-run"));
}

TEST_F(Telemetry, EnabledLoggerWritesOneSortedCompactLinePerPlanAndStartsTheUploader) {
    Log first = plan(12.3456, -1.0);
    first.result = PlanningError::PathNotFound;
    first.message = "trajectory not found, planner";
    first.robot->name = "Schweißroboter";
    Log second = plan(0.0004, 2.5);
    auto arm = std::dynamic_pointer_cast<orvalt::RobotArm>(second.robot);
    // JSON has no number for infinity and the library writes null instead. The cast pointer shares
    // the robot with the record, so the change reaches the log, where index 2 is checked for null
    // and index 1 for a number.
    arm->max_velocity[2] = std::numeric_limits<double>::infinity();
    {
        PlanLogger logger;
        logger.set_account(true, "account-7");
        logger.log_async(first);
        logger.log_async(second);
    }
    const auto run = uploader_run();
    // One argument, the telemetry directory. The word unset shows that the uploader does not
    // inherit ORVALT_HOME_DIRECTORY, although the fixture has set it in this process.
    EXPECT_EQ(run, (std::vector<std::string> {"1", directory().string(), "unset"}));

    const auto lines = lines_of(file());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        // Keys in ascending order, no spaces: reading and writing back gives the same text.
        EXPECT_EQ(json::parse(line).dump(), line);
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("{\"compute_time_micros\":12345,\"license\":\"account-7\","
                             "\"motion_time_micros\":-1000000,\"query\":{\"goal\":[1.0,-1.0,",
                             0),
              0u);
    EXPECT_NE(lines[0].find("\"name\":\"Schweißroboter\""), std::string::npos);
    const json a = json::parse(lines[0]);
    EXPECT_EQ(a["results"], (json {{"message", "trajectory not found, planner"},
                                   {"result", PlanningError::PathNotFound.description}}));
    EXPECT_EQ(a["version"], orvalt::version_text());
    EXPECT_EQ(a["query"]["robot"]["model"], "universal_ur5e");
    EXPECT_EQ(a["query"]["robot"]["max_jerk"], json(first.robot->get_max_jerk()));
    EXPECT_EQ(a["query"]["start"], json(first.start));

    const json b = json::parse(lines[1]);
    // 0.0004 ms is 0.4 microseconds, which truncates to 0.
    EXPECT_EQ(b["compute_time_micros"], 0);
    EXPECT_EQ(b["motion_time_micros"], 2500000);
    EXPECT_TRUE(b["query"]["robot"]["max_velocity"][2].is_null());
    EXPECT_TRUE(b["query"]["robot"]["max_velocity"][1].is_number());
}

TEST_F(Telemetry, ForkedChildRecordsLikeItsParent) {
    // The fork comes while the parent's writer still has records to write: the child writes only
    // its own, each one whole line, and ends; the parent writes all of its own.
    constexpr int parent_records = 300;
    constexpr int child_records = 10;
    {
        PlanLogger logger;
        logger.set_account(true, "account-7");
        for (int i = 0; i < parent_records; ++i) {
            logger.log_async(plan(1.0, 2.0));
        }
        // fork copies only the calling thread. The child gets the logger's memory, perhaps with
        // parent records still queued, but no running writer thread, and must still get its own
        // records written.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < child_records; ++i) {
                logger.log_async(plan(77.0, 2.0));
            }
            // _exit runs no destructors, so the logger is destroyed by hand to finish the child's
            // records. A normal return would let the child carry on with the parent's checks and
            // TearDown, which deletes the shared home directory.
            logger.~PlanLogger();
            _exit(0);
        }
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polling with a deadline keeps a child that hangs from blocking the whole test run.
        while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child is reaped here, otherwise TearDown would count it as a leftover.
            // Its status then tells of a signal, so the check below fails.
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const auto lines = lines_of(file());
    int from_child = 0;
    for (const auto& line : lines) {
        const json record = json::parse(line);
        from_child += record["compute_time_micros"] == 77000 ? 1 : 0;
    }
    // 300 + 10 = 310 lines: a child that also wrote the parent's queued records would raise this
    // number, and a lost record would lower it.
    EXPECT_EQ(lines.size(), std::size_t {parent_records + child_records});
    EXPECT_EQ(from_child, child_records);
}

TEST_F(Telemetry, TimesAreTruncatedAndHeldToThe32BitRange) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // The third row lands exactly on the upper limit: 2147483.647 ms and 2147.483647 s are both
    // 2147483647 microseconds. The rows after it go beyond the range, infinity included, and are
    // held at the nearer end.
    const struct {
        double compute_time, duration;
        std::int64_t compute_micros, motion_micros;
    } cases[] = {
        {12.3456, -1.0, 12345, -1000000},
        {0.0004, 0.0, 0, 0},
        {2147483.647, 2147.483647, max, max},
        {1e9, 1e7, max, max},
        {-1e9, -1e7, min, min},
        {std::numeric_limits<double>::infinity(), 1e300, max, max},
    };
    for (const auto& c : cases) {
        json j;
        to_json(j, plan(c.compute_time, c.duration));
        EXPECT_EQ(j["compute_time_micros"].get<std::int64_t>(), c.compute_micros) << c.compute_time;
        EXPECT_EQ(j["motion_time_micros"].get<std::int64_t>(), c.motion_micros) << c.duration;
    }
}

TEST_F(Telemetry, RecordsThatCannotBeWrittenAreRefusedByName) {
    json j;
    // Unlike infinity, NaN has no nearer end of the range to be held at, so either time being NaN
    // refuses the record.
    EXPECT_THROW(to_json(j, plan(std::nan(""), 1.0)), OrvaltError);
    EXPECT_THROW(to_json(j, plan(1.0, std::nan(""))), OrvaltError);
    Log without_robot = plan(1.0, 1.0);
    without_robot.robot.reset();
    try {
        to_json(j, without_robot);
        FAIL() << "a record without robot was accepted";
    } catch (const OrvaltError& error) {
        EXPECT_NE(std::string(error.what()).find("robot"), std::string::npos);
    }
}

TEST_F(Telemetry, InvalidUtf8KeepsTheWriterRunning) {
    Log broken = plan(1.0, 1.0);
    // The byte 0xFF never occurs in valid UTF-8. The log is expected to hold U+FFFD in its place,
    // which is EF BF BD in UTF-8.
    broken.robot->name = "arm\xff";
    {
        PlanLogger logger;
        set("ORVALT_TELEMETRY_DAEMON", "");  // no uploader can be started: a warning, and recording goes on
        logger.set_account(true, "account");
        logger.log_async(broken);
        logger.log_async(plan(2.0, 1.0));
    }
    const auto lines = lines_of(file());
    // Both records must be there: the bad name neither drops its own record nor stops the one
    // queued behind it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["query"]["robot"]["name"], "arm\xef\xbf\xbd");
    EXPECT_EQ(json::parse(lines[1])["compute_time_micros"], 2000);
}

TEST_F(Telemetry, AnOversizedFileKeepsItsNewestRecords) {
    fs::create_directories(directory());
    // create_directories follows the umask, which often lets others in, and the logger refuses
    // such a directory.
    fs::permissions(directory(), fs::perms::owner_all);
    // 64-byte numbered lines; 32768 of them are exactly the limit.
    std::string full;
    for (int i = 0; i < 32768; ++i) {
        std::string line = "record " + std::to_string(i) + " ";
        // 63 characters and the newline make 64 bytes, and 32768 * 64 = 2097152. The longest
        // prefix, with its five-digit number, is 13 characters, so resizing only pads.
        line.resize(63, 'x');
        full += line + "\n";
    }
    ASSERT_EQ(full.size(), PlanLogger::max_file_size);
    std::ofstream(file(), std::ios::binary) << full;
    { PlanLogger logger; }
    // A file exactly at the limit is left as it was; the 12 bytes added next take it over.
    EXPECT_EQ(contents(file()), full);

    const std::string over = full + "last record\n";
    std::ofstream(file(), std::ios::binary) << over;
    {
        PlanLogger logger;
        logger.set_account(true, "account");
        logger.log_async(plan(1.0, 1.0));
    }
    EXPECT_EQ(uploader_run().size(), 3u);
    const auto lines = lines_of(file());
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "last record");
    EXPECT_EQ(json::parse(lines.back())["compute_time_micros"], 1000);
    // Cuts off the newly logged record and its newline, leaving what the logger kept of the old
    // file.
    const std::string kept = contents(file()).substr(0, contents(file()).size() - lines.back().size() - 1);
    EXPECT_LE(kept.size(), PlanLogger::kept_file_size);
    // Since whole 64-byte lines are dropped from the front, less than one line of the allowed size
    // may go unused.
    EXPECT_GT(kept.size(), PlanLogger::kept_file_size - 64);
    EXPECT_EQ(over.substr(over.size() - kept.size()), kept);
    EXPECT_EQ(kept.rfind("record ", 0), 0u);  // starts with a whole line
}

TEST_F(Telemetry, TheAccessKeyIsNeverTheAccount) {
    set("ORVALT_API_KEY", "secret-key");
    {
        PlanLogger logger;
        EXPECT_THROW(logger.set_account(true, "secret-key"), OrvaltError);
        EXPECT_FALSE(logger.enabled);
        logger.log_async(plan(1.0, 1.0));
        // Switching off with the key does not throw, in contrast to switching on, and still
        // records nothing.
        logger.set_account(false, "secret-key");
        logger.log_async(plan(1.0, 1.0));
    }
    EXPECT_EQ(fs::file_size(file()), 0u);
}

TEST_F(Telemetry, AFileThatIsADirectoryFailsTheConstruction) {
    fs::create_directories(file());
    // The directory gets the permissions the logger accepts, so that the failure comes from the
    // log path being a directory.
    fs::permissions(directory(), fs::perms::owner_all);
    EXPECT_THROW(PlanLogger {}, fs::filesystem_error);
}

TEST_F(Telemetry, ADirectoryOthersCanEnterIsRefused) {
    fs::create_directories(directory());
    fs::permissions(directory(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    try {
        PlanLogger logger;
        FAIL() << "a shared telemetry directory was accepted";
    } catch (const OrvaltError& error) {
        EXPECT_NE(std::string(error.what()).find(directory().string()), std::string::npos);
    }
}

}  // namespace
