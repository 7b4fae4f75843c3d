#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/utils.hpp>

namespace fs = std::filesystem;

namespace {

// The file system calls of a save, recorded while a test asks for them: the test program's own
// fsync and rename stand in for the system's, which they call.
std::mutex calls_mutex;
std::vector<std::string> calls;
std::atomic<bool> recording {false};

std::string named(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).native();
}

void record(const std::string& call) {
    const std::lock_guard lock(calls_mutex);
    calls.push_back(call);
}

struct Recording {
    Recording() {
        calls.clear();
        recording = true;
    }
    ~Recording() { recording = false; }
};

}  // namespace

extern "C" int fsync(int fd) {
    static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (recording) {
        record("fsync " + named(fd));
    }
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    if (recording) {
        record(std::string("rename ") + from + " " + to);
    }
    return next(from, to);
}

namespace {

using orvalt::utils::write_whole_file;

class WholeFiles : public ::testing::Test {
protected:
    fs::path folder = fs::canonical(fs::temp_directory_path()) / ("orvalt-whole-files-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directory(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string content(const fs::path& file) {
        std::ifstream stream(file);
        return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().native());
        }
        return found;
    }
};

// After the rename the folder is synced, so that the new name survives a power loss; the copy was
// synced before it.
TEST_F(WholeFiles, TheFolderIsSyncedAfterTheRename) {
    const fs::path target = folder / "t.json";
    write(target, "old");
    {
        const Recording recorded;
        ASSERT_FALSE(write_whole_file(target, "new"));
    }
    ASSERT_EQ(calls.size(), 3u);
    const std::string prefix = "rename " + (folder / ".orvalt-part-").native();
    ASSERT_TRUE(calls[1].starts_with(prefix) && calls[1].ends_with(" " + target.native())) << calls[1];
    const std::string copy = calls[1].substr(7, calls[1].size() - 8 - target.native().size());
    EXPECT_EQ(calls[0], "fsync " + copy);
    EXPECT_EQ(calls[2], "fsync " + folder.native());
    EXPECT_EQ(content(target), "new");
}

// A copy renamed over one name would leave the file's other names with the old content.
TEST_F(WholeFiles, AFileWithOtherHardLinksIsWrittenInPlace) {
    const fs::path target = folder / "t.json";
    write(target, "an old and longer content");
    fs::create_hard_link(target, folder / "other.json");
    struct stat before {};
    ::stat(target.c_str(), &before);
    {
        const Recording recorded;
        ASSERT_FALSE(write_whole_file(target, "new"));
    }
    EXPECT_EQ(calls, std::vector<std::string> {"fsync " + target.native()});
    struct stat after {};
    ::stat(target.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(content(folder / "other.json"), "new");
    EXPECT_EQ(names(), (std::set<std::string> {"other.json", "t.json"}));
}

// A link stays a link and the file it names is written, existing or not, through chains of
// relative and absolute links; a loop is refused and changes nothing.
TEST_F(WholeFiles, LinksNameTheFileThatIsWritten) {
    fs::create_directory(folder / "shared");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it names
        std::string written;                                     // the file that gets the text
        bool exists;
    };
    const std::vector<Case> cases {
        {"to a missing file in another folder", {{"pick.json", "shared/pick.json"}}, "shared/pick.json", false},
        {"to an existing file", {{"pick.json", "shared/pick.json"}}, "shared/pick.json", true},
        {"a chain through a linked folder",
         {{"a.json", "b.json"}, {"b.json", "linked/pick.json"}, {"linked", "shared"}},
         "shared/pick.json",
         false},
        {"an absolute link",
         {{"pick.json", (folder / "shared/absolute.json").native()}},
         "shared/absolute.json",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "shared");
        fs::create_directory(folder / "shared");
        if (c.exists) {
            write(folder / c.written, "old");
        }
        for (const auto& [link, named] : c.links) {
            fs::remove(folder / link);
            fs::create_symlink(named, folder / link);
        }
        const fs::path saved = folder / c.links.front().first;
        ASSERT_FALSE(write_whole_file(saved, "new"));
        EXPECT_TRUE(fs::is_symlink(saved));
        EXPECT_EQ(content(folder / c.written), "new");
        for (const auto& entry : fs::directory_iterator(folder / "shared")) {
            EXPECT_FALSE(entry.path().filename().native().starts_with(".orvalt-part-"));
        }
        for (const auto& [link, named] : c.links) {
            fs::remove(folder / link);
        }
    }

    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    const auto failure = write_whole_file(folder / "loop-a", "new");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, orvalt::utils::FileWriteFailure::Step::open);
    EXPECT_EQ(failure->reason, ELOOP);
    EXPECT_TRUE(fs::is_symlink(folder / "loop-a") && fs::is_symlink(folder / "loop-b"));
    EXPECT_EQ(names(), (std::set<std::string> {"loop-a", "loop-b", "shared"}));
}

// A save removes the copies of processes that no longer run and nobody locks; the copies of live
// processes, locked ones (a saver this process cannot see) and other names stay.
TEST_F(WholeFiles, ASaveRemovesTheCopiesOfProcessesThatNoLongerRun) {
    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".orvalt-part-" + std::to_string(gone) + "-";
    const std::string live = ".orvalt-part-" + std::to_string(::getppid()) + "-";
    const std::vector<std::string> kept {live + "0",          dead + "7x",        dead,
                                         ".orvalt-part--1-2", ".orvalt-part-0-1", ".orvalt-part-99999999999999999999-1",
                                         ".orvalt-part-",     dead + "2-3",       dead + "4"};
    for (const auto& name : kept) {
        write(folder / name, "left");
    }
    write(folder / (dead + "3"), "left");
    write(folder / (dead + "12"), "left");
    // Held as a saver in another process namespace holds its copy.
    const int locked = ::open((folder / (dead + "4")).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(locked, LOCK_EX), 0);
    ASSERT_FALSE(write_whole_file(folder / "t.json", "new"));
    ::close(locked);

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("t.json");
    EXPECT_EQ(names(), expected);
}

}  // namespace
