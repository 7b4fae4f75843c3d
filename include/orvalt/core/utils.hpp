#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvalt {

//! The library's version: major, minor, patch.
extern const std::array<std::uint64_t, 3> version_number;

//! The version as "major.minor.patch".
std::string version_text();

namespace utils {

//! The per-user directory "<home>/.orvalt", created when missing; empty when no home is known.
std::optional<std::filesystem::path> get_orvalt_user_directory();

//! The user directory, or a private directory (mode 0700, owned by this user) in the system's
//! temporary directory when no home directory is known.
std::filesystem::path get_temp_directory();

//! Why the user directory could not be made, for the file-system error that the two directory
//! functions above raise: the home directory with the setting it came from (ORVALT_HOME_DIRECTORY,
//! HOME or the password database) and the file system's reason.
std::string describe_user_directory_failure(const std::filesystem::filesystem_error& error);

//! "orvalt-<uid>" in the system's temporary directory: created with mode 0700, and refused
//! unless it is a directory (not a link) of this user that nobody else can enter.
std::filesystem::path get_private_temp_directory();

//! Whether what stands at the path is a directory (not a link) of this user that nobody else can
//! enter.
bool is_private_directory(const std::filesystem::path& path);

//! The decimal int at the start of the text, as the standard string-to-int conversion reads it
//! (leading white space and a sign allowed, reading stops at the first other character); none when
//! no digit can be read or the number lies outside the int range.
std::optional<int> read_int(const char* text);

//! Writes the whole text into the open file from the byte offset on, going on after interrupted or
//! partial writes; false when a write fails.
bool write_all(int fd, std::string_view text, std::int64_t offset);

//! Where writing a whole file failed: in opening it (or creating its new copy) or in writing it,
//! with the errno of the failing call.
struct FileWriteFailure {
    enum class Step { open, write };
    Step step;
    int reason;
};

//! Writes the text as the whole content of the file. A regular file, or a new one, is written as a
//! new file beside it (".orvalt-part-<pid>-<n>") that is then renamed over it, and the folder is
//! synced, so that the file holds either its earlier content or the whole text, even when the
//! process is killed midway or the power fails after the call; the new file keeps the owner and
//! permissions of the one it replaces. Such files that killed saves left in the folder are removed
//! (never one whose process still runs). A file this process may not write is refused as a plain
//! write refuses it. A symbolic link stays a link, and the file it names is written, existing or
//! not; a link loop is refused. A file with other hard links, one in a folder that takes no new
//! file, and one whose owner the new file cannot have are written in place, as is anything other
//! than a regular file (a device, a pipe). None when the text was written.
std::optional<FileWriteFailure> write_whole_file(const std::filesystem::path& file, std::string_view text);

//! Where a helper program started by the library writes its output: the file of that name in
//! "logs" (mode 0700) in the user directory, or /dev/null when there is no such directory.
std::filesystem::path get_helper_log_file(const std::string& name);

//! The directory looked in first for the helper programs the library starts by name. The Python
//! module sets it to the directory of its interpreter (sys.executable), where the package installs
//! them, so that they are found in a virtual environment that was never activated. Empty (the
//! default): PATH alone.
void set_helper_program_directory(const std::filesystem::path& directory);

//! Where a helper program was found, or why not.
struct HelperProgram {
    //! The executable file; none when it was not found.
    std::optional<std::filesystem::path> file;
    //! Without a file: a sentence naming the program and every place looked in.
    std::string failure;
};

//! Looks for a helper program: a name with a slash as it is, any other name in the helper program
//! directory first, then on PATH (the system's default path when PATH is unset).
HelperProgram locate_helper_program(const std::string& program);

//! Starts the executable in a session of its own with exactly the given arguments (the program
//! name first) and environment entries ("NAME=value"); never waited for, and a failed start is not
//! reported. The program is not a child of this process, so it leaves no zombie. It
//! reads its standard input from /dev/null and appends its standard output and error to log_file
//! (created with mode 0600; /dev/null when it cannot be opened).
void start_detached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::filesystem::path& log_file);

//! The whole number nearest the value where the value lies within rounding of it (a relative 1e-9),
//! else the value: a count of steps or periods that the divisions of decimal inputs leave a few
//! units in the last place off a whole number (0.3 / 0.25 / 0.025 is 47.99999999999999), to be
//! truncated or rounded up after. Far more than those few units, far less than any step meant.
inline double whole_within_rounding(double value) {
    const double whole = std::round(value);
    return std::abs(value - whole) <= 1e-9 * std::max(1.0, whole) ? whole : value;
}

}  // namespace utils

//! The rows one after another, in a vector of n values per row.
std::vector<double> to_flattened(const std::vector<std::vector<double>>& rows, std::size_t n);

//! Rows of n values each; trailing values that do not fill a row are dropped.
std::vector<std::vector<double>> from_flattened(const std::vector<double>& values, std::size_t n);

//! n copies of values, one after another.
std::vector<double> repeat_vector(const std::vector<double>& values, std::size_t n);

//! The values as text separated by ", ", with at most precision significant digits.
template <class Container>
std::string join(const Container& values, std::size_t precision) {
    std::ostringstream stream;
    stream.precision(static_cast<std::streamsize>(precision));
    bool first = true;
    for (const auto& value : values) {
        if (!first) {
            stream << ", ";
        }
        stream << value;
        first = false;
    }
    return stream.str();
}

}  // namespace orvalt
