// Whole files written over a caller's file: a new copy beside it replaces it in one rename, so that a
// kill or a full disk midway never leaves the earlier file cut short or lost. The save keeps what
// the file means to its owner: a file this process may not write is refused, a link stays a link,
// and where a copy cannot stand in for the file (its other hard links would keep the old content,
// the folder takes no new file, the copy cannot have the file's owner) the file is written in place,
// as a plain write would.

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orvalt/core/utils.hpp>

namespace orvalt::utils {

namespace fs = std::filesystem;

namespace {

using Failure = std::optional<FileWriteFailure>;

constexpr std::string_view part_prefix = ".orvalt-part-";
//! As many links as the system follows in one path.
constexpr int max_links = 40;

FileWriteFailure open_failure(int reason) { return {FileWriteFailure::Step::open, reason}; }
FileWriteFailure write_failure(int reason) { return {FileWriteFailure::Step::write, reason}; }

//! Permission refused (as opposed to a full disk or a broken file system): writing the file itself
//! may still be allowed.
bool refused(int reason) { return reason == EACCES || reason == EPERM; }

//! The file a save writes: the one that a symbolic link at the end of the path names, followed link
//! by link, so that a link to a file not made yet names the file to make. None, with errno set, for
//! a link loop or a path that cannot be looked at.
std::optional<fs::path> linked_file(fs::path file) {
    for (int links = 0;; ++links) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return file;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            return file;
        }
        if (links == max_links) {
            errno = ELOOP;
            return std::nullopt;
        }
        std::error_code error;
        const fs::path next = fs::read_symlink(file, error);
        if (error) {
            errno = error.value();
            return std::nullopt;
        }
        // Joined, not normalised: the system resolves ".." after a linked folder as it opens it.
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

//! A device or a pipe, written as it is.
Failure write_stream(const fs::path& file, std::string_view text) {
    errno = 0;
    std::ofstream stream(file, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!stream.is_open()) {
        return open_failure(errno);
    }
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    if (stream.fail()) {
        return write_failure(errno);
    }
    return std::nullopt;
}

//! The regular file open for writing, written in place and closed.
Failure write_in_place(int fd, std::string_view text) {
    Failure failure;
    if (::ftruncate(fd, 0) != 0 || !write_all(fd, text, 0) || ::fsync(fd) != 0) {
        failure = write_failure(errno);
    }
    if (::close(fd) != 0 && !failure) {
        failure = write_failure(errno);
    }
    return failure;
}

//! The process in the name of a copy, ".orvalt-part-<pid>-<n>"; none for any other name.
std::optional<pid_t> copy_process(std::string_view name) {
    if (!name.starts_with(part_prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(part_prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    const std::string_view rest = name.substr(static_cast<std::size_t>(end - name.data()));
    if (error != std::errc() || pid <= 0 || rest.size() < 2 || rest[0] != '-' ||
        rest.find_first_not_of("0123456789", 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return pid;
}

//! Whether the copy was left by a process that no longer runs: its process is gone and nobody holds
//! its lock (a saver in another process namespace, or on another machine sharing the folder, holds
//! it while it writes; one that cannot be opened here is kept).
bool is_left_over(const fs::path& copy, pid_t process) {
    if (::kill(process, 0) == 0 || errno != ESRCH) {
        return false;
    }
    const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool unlocked = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    ::close(fd);
    return unlocked;
}

//! Removes the copies that saves killed before their rename left in the folder.
void remove_left_over_copies(const fs::path& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const auto process = copy_process(entry->d_name);
        if (process && is_left_over(folder / entry->d_name, *process)) {
            ::unlink((folder / entry->d_name).c_str());
        }
    }
    ::closedir(directory);
}

//! A new file beside the target, named after this process (not after the target, whose name may
//! already be as long as a name can be) and locked while it is written; -1 with errno set when none
//! can be made.
int create_copy(const fs::path& target, mode_t mode, fs::path& copy) {
    static std::atomic<unsigned> counter {0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy = folder_of(target) /
               (std::string(part_prefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Without locks on this file system the process check alone keeps the copy.
            ::flock(fd, LOCK_EX | LOCK_NB);
        }
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

//! After the rename, so that a save that returned keeps its new file through a power loss. A
//! folder that cannot be opened for reading cannot be synced; a file system that syncs no folders
//! says so with EINVAL.
Failure sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    Failure failure;
    if (::fsync(fd) != 0 && errno != EINVAL) {
        failure = write_failure(errno);
    }
    ::close(fd);
    return failure;
}

//! How a save by a copy ended: the copy stood in for the file (the failure, if any, is the save's),
//! or it could not, and nothing was changed.
struct Replacement {
    bool stood_in;
    Failure failure;
};

//! Writes the text as a new copy beside the target and renames it over the target, which is
//! missing or the regular file described by `existing`.
Replacement replace_with_copy(const fs::path& target, std::string_view text, const struct stat* existing) {
    remove_left_over_copies(folder_of(target));
    fs::path copy;
    // A new file gets the permissions a new file gets here; a replaced one keeps its own.
    const int fd = create_copy(target, existing != nullptr ? S_IRUSR | S_IWUSR : 0666, copy);
    if (fd < 0) {
        return {existing == nullptr || !refused(errno), open_failure(errno)};
    }
    // The owner first, since a change of owner clears the set-id bits of the mode. A copy that
    // cannot have the file's owner and group would take the file from its owner.
    const bool stands_in = existing == nullptr || (::fchown(fd, existing->st_uid, existing->st_gid) == 0 &&
                                                   ::fchmod(fd, existing->st_mode & 07777) == 0);
    Failure failure;
    if (stands_in && (!write_all(fd, text, 0) || ::fsync(fd) != 0)) {
        failure = write_failure(errno);
    }
    if (::close(fd) != 0 && stands_in && !failure) {
        failure = write_failure(errno);
    }
    bool stood_in = stands_in;
    if (stands_in && !failure && ::rename(copy.c_str(), target.c_str()) != 0) {
        // A folder with the sticky bit lets only a file's owner replace it.
        stood_in = existing == nullptr || !refused(errno);
        failure = errno == EISDIR ? open_failure(errno) : write_failure(errno);
    }
    if (!stood_in || failure) {
        ::unlink(copy.c_str());
        return {stood_in, failure};
    }
    return {true, sync_folder(folder_of(target))};
}

}  // namespace

Failure write_whole_file(const fs::path& file, std::string_view text) {
    const auto target = linked_file(file);
    if (!target) {
        return open_failure(errno);
    }
    struct stat existing {};
    if (::stat(target->c_str(), &existing) != 0) {
        return replace_with_copy(*target, text, nullptr).failure;
    }
    if (!S_ISREG(existing.st_mode)) {
        return write_stream(*target, text);
    }
    // Opened for writing first, without changing it: a file that this process could not write in
    // place is refused, as a plain write refuses it, however the folder would let a copy replace it.
    const int fd = ::open(target->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return open_failure(errno);
    }
    // A copy would split the file from its other names, which would keep the old content.
    if (::fstat(fd, &existing) == 0 && existing.st_nlink == 1) {
        const Replacement replacement = replace_with_copy(*target, text, &existing);
        if (replacement.stood_in) {
            ::close(fd);
            return replacement.failure;
        }
    }
    return write_in_place(fd, text);
}

}  // namespace orvalt::utils
