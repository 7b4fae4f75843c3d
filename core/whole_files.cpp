// Whole files written over a caller's file: a new copy beside it replaces it in one rename, so that a
// kill or a full disk midway never leaves the earlier file cut short or lost.

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orvalt/core/utils.hpp>

namespace orvalt::utils {

namespace fs = std::filesystem;

namespace {

//! The file that is replaced: the one a symbolic link names, so that the link stays a link.
fs::path replaced_file(const fs::path& file) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(file, error))) {
        auto resolved = fs::canonical(file, error);
        if (!error) {
            return resolved;
        }
    }
    return file;
}

std::optional<FileWriteFailure> write_in_place(const fs::path& file, std::string_view text) {
    errno = 0;
    std::ofstream stream(file, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream.is_open()) {
        return FileWriteFailure {FileWriteFailure::Step::open, errno};
    }
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    if (stream.fail()) {
        return FileWriteFailure {FileWriteFailure::Step::write, errno};
    }
    return std::nullopt;
}

//! A new file beside the target, named after this process (not after the target, whose name may
//! already be as long as a name can be); -1 with errno set when none can be made.
int create_copy(const fs::path& target, mode_t mode, fs::path& copy) {
    static std::atomic<unsigned> counter {0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy = target.parent_path() / (".orvalt-part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

std::optional<FileWriteFailure> write_whole_file(const fs::path& file, std::string_view text) {
    const fs::path target = replaced_file(file);
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        return write_in_place(target, text);
    }
    fs::path copy;
    // A new file gets the permissions a new file gets here; a replaced one keeps its own.
    const int fd = create_copy(target, exists ? S_IRUSR | S_IWUSR : 0666, copy);
    if (fd < 0) {
        return FileWriteFailure {FileWriteFailure::Step::open, errno};
    }
    if (exists) {
        ::fchmod(fd, existing.st_mode & 07777);
        // Keeps the owner and group where this process may give them (a group of the user's, root).
        [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    std::optional<FileWriteFailure> failure;
    if (!write_all(fd, text, 0) || ::fsync(fd) != 0) {
        failure = FileWriteFailure {FileWriteFailure::Step::write, errno};
    }
    if (::close(fd) != 0 && !failure) {
        failure = FileWriteFailure {FileWriteFailure::Step::write, errno};
    }
    if (!failure && ::rename(copy.c_str(), target.c_str()) != 0) {
        failure =
            FileWriteFailure {errno == EISDIR ? FileWriteFailure::Step::open : FileWriteFailure::Step::write, errno};
    }
    if (failure) {
        ::unlink(copy.c_str());
    }
    return failure;
}

}  // namespace orvalt::utils
