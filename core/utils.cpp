#include <orvalt/core/utils.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

const std::array<std::uint64_t, 3> version_number {0, 0, 46};

std::string version_text() {
    return std::to_string(version_number[0]) + "." + std::to_string(version_number[1]) + "." +
           std::to_string(version_number[2]);
}

namespace {

// An executable regular file stands at the path.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's file on PATH as the shell would find it (on the system's default path when PATH
// is unset); none when no directory there holds it.
std::optional<std::filesystem::path> locate_program_on_path(const std::string& program, const std::string& search) {
    std::size_t begin = 0;
    while (begin <= search.size()) {
        auto end = search.find(':', begin);
        if (end == std::string::npos) {
            end = search.size();
        }
        // An empty entry names the working directory.
        const std::string directory = end == begin ? "." : search.substr(begin, end - begin);
        if (const auto candidate = std::filesystem::path(directory) / program; is_executable_file(candidate)) {
            return candidate;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// Set once when the Python module is imported, read by whichever thread starts a helper.
std::mutex helper_directory_mutex;
std::filesystem::path helper_directory;

std::optional<std::filesystem::path> home_directory() {
    if (const char* home = std::getenv("ORVALT_HOME_DIRECTORY")) {
        return std::filesystem::path(home);
    }
    if (const char* home = std::getenv("HOME")) {
        return std::filesystem::path(home);
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return std::filesystem::path(entry->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

namespace utils {

// A directory in the shared temporary directory is only used when it is a real directory
// of this user that nobody else can enter: anything else there may be another user's trap.
std::filesystem::path get_private_temp_directory() {
    const auto path = std::filesystem::temp_directory_path() / ("orvalt-" + std::to_string(getuid()));
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw OrvaltError("file", "Could not create the temporary directory '" + path.string() + "'.");
    }
    if (!is_private_directory(path)) {
        throw OrvaltError("file", "The temporary directory '" + path.string() +
                                      "' is not a private directory of the current user.");
    }
    return path;
}

bool is_private_directory(const std::filesystem::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
           (status.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> get_orvalt_user_directory() {
    const auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    const auto path = *home / ".orvalt";
    if (!std::filesystem::is_directory(std::filesystem::status(path))) {
        std::filesystem::create_directory(path);
    }
    return path;
}

std::string describe_user_directory_failure(const std::filesystem::filesystem_error& error) {
    std::string source = "The home directory";
    if (std::getenv("ORVALT_HOME_DIRECTORY") != nullptr) {
        source = "The directory of the setting ORVALT_HOME_DIRECTORY";
    } else if (std::getenv("HOME") != nullptr) {
        source = "The directory of the setting HOME";
    }
    const auto home = home_directory().value_or(std::filesystem::path {});
    return source + ", '" + home.string() + "', cannot hold the library's user directory '" +
           (home / ".orvalt").string() + "': " + error.code().message() +
           ". Set ORVALT_HOME_DIRECTORY to an existing directory.";
}

std::filesystem::path get_temp_directory() {
    if (auto user_directory = get_orvalt_user_directory()) {
        return *user_directory;
    }
    return get_private_temp_directory();
}

std::optional<int> read_int(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool write_all(int fd, std::string_view text, std::int64_t offset) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + written, text.size() - written,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::filesystem::path get_helper_log_file(const std::string& name) {
    const std::filesystem::path nowhere = "/dev/null";
    std::optional<std::filesystem::path> user_directory;
    try {
        user_directory = get_orvalt_user_directory();
    } catch (const std::filesystem::filesystem_error&) {
        // A helper program's start is never reported, so neither is a home that cannot hold its log.
    }
    if (!user_directory) {
        return nowhere;
    }
    const auto directory = *user_directory / "logs";
    if ((mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) || !is_private_directory(directory)) {
        return nowhere;
    }
    return directory / name;
}

void set_helper_program_directory(const std::filesystem::path& directory) {
    std::lock_guard lock {helper_directory_mutex};
    helper_directory = directory;
}

HelperProgram locate_helper_program(const std::string& program) {
    if (program.empty()) {
        return HelperProgram {std::nullopt, "The program's name is empty."};
    }
    if (program.find('/') != std::string::npos) {
        if (is_executable_file(program)) {
            return HelperProgram {std::filesystem::path(program), {}};
        }
        return HelperProgram {std::nullopt, "The program '" + program + "' is not an executable file."};
    }
    std::filesystem::path beside;
    {
        std::lock_guard lock {helper_directory_mutex};
        beside = helper_directory;
    }
    if (!beside.empty() && is_executable_file(beside / program)) {
        return HelperProgram {beside / program, {}};
    }
    const char* path = std::getenv("PATH");
    const std::string search = path != nullptr ? path : "/bin:/usr/bin";
    if (auto found = locate_program_on_path(program, search)) {
        return HelperProgram {std::move(found), {}};
    }
    const std::string on_path =
        path != nullptr ? "on PATH ('" + search + "')" : "on the default path ('" + search + "', PATH is not set)";
    if (beside.empty()) {
        return HelperProgram {std::nullopt, "The program '" + program + "' was not found " + on_path + "."};
    }
    return HelperProgram {std::nullopt, "The program '" + program +
                                            "' was found neither beside the Python interpreter in '" + beside.string() +
                                            "' nor " + on_path + "."};
}

void start_detached(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const std::filesystem::path& log_file) {
    // Everything the child needs is prepared before the fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    const auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<char*> result;
        result.reserve(texts.size() + 1);
        for (const auto& text : texts) {
            result.push_back(const_cast<char*>(text.c_str()));
        }
        result.push_back(nullptr);
        return result;
    };
    const std::vector<char*> argv = pointers(arguments);
    const std::vector<char*> envp = pointers(environment);
    const std::string path = executable.string();
    const std::string log = log_file.string();
    sigset_t unblocked;
    sigemptyset(&unblocked);

    // A double fork: the short-lived middle process starts the program and ends at once, and is
    // reaped here. The program is then nobody's child here and never becomes a zombie of this
    // process, while this process still never waits for the program itself.
    const pid_t middle = fork();
    if (middle < 0) {
        return;
    }
    if (middle == 0) {
        setsid();
        // The program keeps none of the caller's standard streams: a caller whose output goes to a
        // pipe would otherwise wait for the program to end before it sees the end of its own output.
        const int input = open("/dev/null", O_RDONLY);
        int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0600);
        if (output < 0) {
            output = open("/dev/null", O_WRONLY);
        }
        for (const auto& [fd, target] : {std::pair {input, 0}, std::pair {output, 1}, std::pair {output, 2}}) {
            if (fd >= 0 && fd != target) {
                dup2(fd, target);
            }
        }
        for (const int fd : {input, output}) {
            if (fd > 2) {
                close(fd);
            }
        }
        const pid_t program_pid = fork();
        if (program_pid == 0) {
            // The program starts with no signal blocked, whatever thread started it.
            sigprocmask(SIG_SETMASK, &unblocked, nullptr);
            execve(path.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        _exit(program_pid < 0 ? 1 : 0);
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace utils

namespace {

std::size_t checked_product(std::size_t a, std::size_t b, const char* what) {
    std::size_t result;
    if (__builtin_mul_overflow(a, b, &result) || result > std::vector<double>().max_size()) {
        throw OrvaltError("utils", std::string("The size of ") + what + " (" + std::to_string(a) + " x " +
                                       std::to_string(b) + ") is too large.");
    }
    return result;
}

}  // namespace

std::vector<double> to_flattened(const std::vector<std::vector<double>>& rows, std::size_t n) {
    std::vector<double> result(checked_product(n, rows.size(), "the flattened vector"), 0.0);
    std::size_t offset = 0;
    for (const auto& row : rows) {
        if (row.size() > result.size() - offset) {
            throw OrvaltError("utils", "The rows hold more than " + std::to_string(n) + " values each.");
        }
        std::copy(row.begin(), row.end(), result.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += row.size();
    }
    return result;
}

std::vector<std::vector<double>> from_flattened(const std::vector<double>& values, std::size_t n) {
    if (n == 0) {
        throw OrvaltError("utils", "Cannot split values into rows of '0' values.");
    }
    std::vector<std::vector<double>> rows(values.size() / n);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(i * n);
        rows[i].assign(begin, begin + static_cast<std::ptrdiff_t>(n));
    }
    return rows;
}

std::vector<double> repeat_vector(const std::vector<double>& values, std::size_t n) {
    std::vector<double> result;
    result.reserve(checked_product(n, values.size(), "the repeated vector"));
    for (std::size_t i = 0; i < n; ++i) {
        result.insert(result.end(), values.begin(), values.end());
    }
    return result;
}

}  // namespace orvalt
