#include <orvalt/core/utils.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

const std::array<std::uint64_t, 3> version_number {0, 0, 46};

std::string version_text() {
    return std::to_string(version_number[0]) + "." + std::to_string(version_number[1]) + "." +
           std::to_string(version_number[2]);
}

namespace {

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
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 077) != 0) {
        throw OrvaltError("file", "The temporary directory '" + path.string() +
                                      "' is not a private directory of the current user.");
    }
    return path;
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

void start_detached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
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
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return;
    }
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    posix_spawnp(&child, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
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
