/*
 * Checks the lookup of the user and temporary directories, the flat vector helpers, number
 * formatting and the version text. The directory tests steer the lookups through environment
 * variables and throwaway folders, then compare paths, modes and exceptions. Variables and the
 * working directory belong to the whole process, so these tests must not run on parallel threads.
 */
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

namespace fs = std::filesystem;

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class Environment {
public:
    // A null value clears the variable, which is not the same as setting it to an empty string:
    // the tests below expect different results from the two.
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Runs on an early return from a failed ASSERT too, so later tests see the old values.
    ~Environment() {
        for (const auto& [name, value] : saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // Must run before the change. The value is copied because setenv may invalidate the pointer
    // from getenv.
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
};

// The process id keeps test programs running side by side apart, and remove_all clears what an
// earlier process with the same id left. The caller deletes the folder.
fs::path fresh_directory(const std::string& name) {
    const fs::path path = fs::temp_directory_path() / ("orvalt-test-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(path);
    fs::create_directory(path);
    return path;
}

TEST(Directories, UserDirectoryUnderConfiguredHome) {
    const fs::path home = fresh_directory("home");
    Environment environment;
    environment.set("ORVALT_HOME_DIRECTORY", home.c_str());
    // An unusable HOME proves that ORVALT_HOME_DIRECTORY takes precedence.
    environment.set("HOME", "/nonexistent");
    const auto first = orvalt::utils::get_orvalt_user_directory();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, home / ".orvalt");
    EXPECT_TRUE(fs::is_directory(*first));
    EXPECT_EQ(orvalt::utils::get_orvalt_user_directory(), first);
    EXPECT_EQ(orvalt::utils::get_temp_directory(), *first);
    fs::remove_all(home);
}

TEST(Directories, MissingHomeIsAnError) {
    Environment environment;
    // Just the last level, ".orvalt", gets created; a home that does not exist is an error.
    environment.set("ORVALT_HOME_DIRECTORY", "/nonexistent/orvalt-home");
    EXPECT_THROW(orvalt::utils::get_orvalt_user_directory(), fs::filesystem_error);
    EXPECT_THROW(orvalt::utils::get_temp_directory(), fs::filesystem_error);
}

TEST(Directories, EmptyHomeIsRelative) {
    const fs::path work = fresh_directory("work");
    const fs::path saved = fs::current_path();
    // The relative result is created in the working directory, so the test moves to a folder of
    // its own and must move back before deleting it.
    fs::current_path(work);
    Environment environment;
    environment.set("ORVALT_HOME_DIRECTORY", "");
    EXPECT_EQ(orvalt::utils::get_orvalt_user_directory(), fs::path(".orvalt"));
    EXPECT_TRUE(fs::is_directory(work / ".orvalt"));
    fs::current_path(saved);
    fs::remove_all(work);
}

TEST(Directories, PasswordDatabaseWhenNoVariableIsSet) {
    Environment environment;
    environment.set("ORVALT_HOME_DIRECTORY", nullptr);
    environment.set("HOME", nullptr);
    const auto directory = orvalt::utils::get_orvalt_user_directory();
    // Every user that runs the tests has a password-database entry.
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->filename(), ".orvalt");
}

TEST(Directories, PrivateTemporaryDirectory) {
    const fs::path temp = fresh_directory("tmp");
    Environment environment;
    environment.set("TMPDIR", temp.c_str());
    const fs::path expected = temp / ("orvalt-" + std::to_string(getuid()));

    const fs::path path = orvalt::utils::get_private_temp_directory();
    EXPECT_EQ(path, expected);
    struct stat status {};
    // lstat looks at the entry itself, where stat would follow a link.
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(orvalt::utils::get_private_temp_directory(), expected);

    // Opened up to others: refused.
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // The mode is now 0705 instead of 0700.
    EXPECT_THROW(orvalt::utils::get_private_temp_directory(), orvalt::OrvaltError);
    fs::remove_all(path);

    // A link planted under the name: refused, whatever it points at.
    fs::create_directory(temp / "elsewhere");
    // The target has the right owner and mode, so the link itself is the one reason left to
    // refuse.
    fs::permissions(temp / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(temp / "elsewhere", path);
    EXPECT_THROW(orvalt::utils::get_private_temp_directory(), orvalt::OrvaltError);
    fs::remove(path);

    // A directory that belongs to someone else: refused (only root can set that up).
    if (getuid() == 0) {
        fs::create_directory(path);
        // Mode 0700 again, which leaves the foreign owner as the only fault.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
        EXPECT_THROW(orvalt::utils::get_private_temp_directory(), orvalt::OrvaltError);
    }
    fs::remove_all(temp);
}

TEST(VectorHelpers, FlattenAndSplit) {
    EXPECT_EQ(orvalt::to_flattened({{1, 2}, {3, 4}}, 2), (std::vector<double> {1, 2, 3, 4}));
    // Rows are packed back to back and the zeros go at the end: two rows of width 2 make four
    // places, filled 1, 3, 4, 0 rather than 1, 0, 3, 4.
    EXPECT_EQ(orvalt::to_flattened({{1}, {3, 4}}, 2), (std::vector<double> {1, 3, 4, 0}));
    // An incomplete last row is dropped, here the 5.
    EXPECT_EQ(orvalt::from_flattened({1, 2, 3, 4, 5}, 2), (std::vector<std::vector<double>> {{1, 2}, {3, 4}}));
    EXPECT_TRUE(orvalt::from_flattened({1}, 2).empty());
    EXPECT_EQ(orvalt::repeat_vector({1, 2}, 3), (std::vector<double> {1, 2, 1, 2, 1, 2}));
    EXPECT_TRUE(orvalt::repeat_vector({1, 2}, 0).empty());
    EXPECT_TRUE(orvalt::repeat_vector({}, 5).empty());
}

TEST(VectorHelpers, RejectsWhatCannotFit) {
    EXPECT_THROW(orvalt::from_flattened({1, 2}, 0), orvalt::OrvaltError);
    // Two rows of width 1 give two places for four values. A long row is fine as long as the total
    // fits.
    EXPECT_THROW(orvalt::to_flattened({{1, 2, 3}, {4}}, 1), orvalt::OrvaltError);
    EXPECT_THROW(orvalt::to_flattened({{1}, {2}}, std::numeric_limits<std::size_t>::max()), orvalt::OrvaltError);
    // Twice this count is exactly one more than size_t can hold, so an unchecked product would
    // wrap to 0 and pass for an empty result.
    EXPECT_THROW(orvalt::repeat_vector({1, 2}, std::numeric_limits<std::size_t>::max() / 2 + 1), orvalt::OrvaltError);
}

TEST(Join, FormatsAtPrecision) {
    // The precision counts significant digits, not decimals: 3.14159265 becomes 3.142, and
    // 1234567, with more than four digits before the point, turns to exponent form.
    EXPECT_EQ(orvalt::join(std::vector<double> {1, 0.5, 3.14159265}, 4), "1, 0.5, 3.142");
    EXPECT_EQ(orvalt::join(std::vector<double> {1234567}, 4), "1.235e+06");
    EXPECT_EQ(orvalt::join(std::vector<double> {}, 4), "");
}

// Has to be changed together with the library's version.
TEST(Version, Text) { EXPECT_EQ(orvalt::version_text(), "0.0.46"); }

}  // namespace
