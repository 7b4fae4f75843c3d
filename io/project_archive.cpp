// Extraction of project archives. An archive is outside input: every entry must be a file or a
// directory under a relative name that stays inside the extraction directory, and the archive's
// entries and declared sizes are capped. Everything is checked before anything is written, the files
// go into a fresh directory, and that directory replaces the earlier extraction only when complete,
// so a project never sees files of another archive.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <orvalt/core/utils.hpp>
#include <orvalt/io/projects.hpp>

#include "project_loading.hpp"

namespace orvalt::projects {

namespace fs = std::filesystem;

namespace {

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

using Entry = ProjectArchive::Entry;

//! The prefix of a work directory of the stem: its loads find their leftovers by it.
std::string work_prefix(const char* kind, const std::string& stem) { return kind + stem + "-"; }

//! A new, empty directory in `parent`, removed with its contents unless released.
class FreshDirectory {
public:
    // mkdtemp writes its random characters over the six X in `pattern` itself, so afterwards that
    // string is the name of the created directory. `path` is set only after success, and a throw
    // here leaves nothing to remove.
    FreshDirectory(const fs::path& parent, const std::string& prefix) {
        std::string pattern = (parent / (prefix + "XXXXXX")).native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw fs::filesystem_error("Could not create a directory", pattern,
                                       std::error_code(errno, std::generic_category()));
        }
        path = pattern;
    }
    // Runs on each early exit as well, so a half-filled directory goes away with the exception.
    // Removal errors are dropped because a destructor must not throw.
    ~FreshDirectory() {
        if (!path.empty()) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
    FreshDirectory(const FreshDirectory&) = delete;
    FreshDirectory& operator=(const FreshDirectory&) = delete;

    // Hands the directory over to whoever copied `path` before; with `path` empty the destructor
    // leaves the disk alone.
    void release() { path.clear(); }

    fs::path path;
};

// Tells whether joining the name to a directory could end up elsewhere. An absolute name counts
// because `base / "/x"` yields "/x" and drops the base. Otherwise each part between slashes is
// compared with "..": "a/../b" is refused at its second part, while "a..b" passes since no whole
// part equals "..".
bool leads_outside(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return true;
    }
    std::size_t start = 0;
    // With a trailing slash the last part is empty and starts at name.size(), a position that
    // compare still accepts; for "a/" the loop looks at "a", then at "", and stops at start 3.
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

//! Entries made on Unix carry their file type; links and special files are never extracted.
bool is_file_or_directory(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX) {
        return true;
    }
    // The upper 16 bits hold the Unix mode. For 0xA1FF0000 the shift gives octal 120777 and the
    // mask leaves 120000, a symbolic link, which is refused; 0x81A40000 gives 100644, a regular
    // file. A type of 0 means that the mode records none, and the entry is accepted.
    const auto type = (attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG || type == S_IFDIR;
}

//! The files to extract; refuses the archive when any entry is unsafe or the whole is too large.
std::vector<Entry> checked_entries(zip_t* archive, zip_uint64_t count, const std::string& shown) {
    std::vector<Entry> files;
    zip_uint64_t total = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry without a readable name is left out of the result rather than failing the
        // archive.
        if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            continue;
        }
        const std::string name = stat.name;
        if (leads_outside(name)) {
            throw OrvaltLoadProjectError("The project file at '" + shown + "' holds the entry '" + name +
                                         "', whose name leads out of the extraction directory.");
        }
        if (!is_file_or_directory(archive, i)) {
            throw OrvaltLoadProjectError("The project file at '" + shown + "' holds the entry '" + name +
                                         "', which is a link or a special file; only files and directories are "
                                         "extracted.");
        }
        // Directory entries get the name and type checks above but are not listed: extract_entry
        // creates the parents that files need, so an empty directory of the archive does not
        // appear on disk. back() is valid here because leads_outside refuses an empty name.
        if (name.back() == '/') {
            continue;
        }
        // A missing size counts as 0, and extract_entry then refuses the entry at its first byte.
        const zip_uint64_t size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        // The sum is checked for wrap-around as well as against the cap, since two huge declared
        // sizes could otherwise add up to a small total. A total of exactly max_archive_size is
        // accepted.
        if (__builtin_add_overflow(total, size, &total) || total > max_archive_size) {
            throw OrvaltLoadProjectError("The project file at '" + shown + "' unpacks to more than " +
                                         std::to_string(max_archive_size) + " bytes.");
        }
        files.push_back({i, name, size});
    }
    return files;
}

// Copies one entry to `destination` in pieces of 64 KiB, creating missing parent directories. A
// failure leaves a partial file behind, which goes away with the caller's FreshDirectory. Two
// entries of the same name are written in archive order, and the later one replaces the earlier.
void extract_entry(zip_t* archive, const Entry& entry, const fs::path& destination, const std::string& shown) {
    const auto could_not_open = [&] {
        return OrvaltLoadProjectError("Could not open the project file at '" + shown + "'.");
    };
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) {
        throw could_not_open();
    }
    const std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive, entry.index, 0));
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!source || !out) {
        throw could_not_open();
    }
    std::vector<char> buffer(std::size_t {1} << 16);
    zip_uint64_t written = 0;
    zip_int64_t read = 0;
    while ((read = zip_fread(source.get(), buffer.data(), buffer.size())) > 0) {
        // Counted and compared before the write, so the bytes that go over the declared size do
        // not reach the disk.
        written += static_cast<zip_uint64_t>(read);
        // The size cap holds the declared sizes; an entry must not hold more than it declares.
        if (written > entry.size) {
            throw OrvaltLoadProjectError("The entry '" + entry.name + "' of the project file at '" + shown +
                                         "' holds more than its declared " + std::to_string(entry.size) + " bytes.");
        }
        out.write(buffer.data(), read);
    }
    // Closed before the check because buffered bytes may be written only now; a full disk could
    // otherwise go unnoticed. A negative `read` means that the loop ended on an error rather than
    // at the end of the entry.
    out.close();
    if (read < 0 || !out) {
        throw could_not_open();
    }
}

//! Only a directory that an earlier extraction made may be replaced: the user directory also holds
//! the library's own directories.
void check_replaceable(const fs::path& destination, const std::string& shown) {
    std::error_code error;
    // symlink_status does not follow links, so a link at the destination is judged as a link and
    // refused, even when it points to an extracted project.
    const auto status = fs::symlink_status(destination, error);
    if (!fs::exists(status)) {
        return;
    }
    if (fs::is_directory(status) && fs::is_regular_file(fs::symlink_status(destination / extraction_marker, error))) {
        return;
    }
    throw OrvaltLoadProjectError("The project file at '" + shown + "' would be extracted into '" +
                                 destination.native() +
                                 "', which holds something other than an extracted project; move that away or "
                                 "rename the project file.");
}

// Swaps the complete directory in by renames, which need both paths on one file system; stage
// creates `fresh` beside `destination` for that. An existing destination is first moved aside,
// because rename does not replace a directory that has contents.
void move_into_place(const fs::path& fresh, const fs::path& destination, const std::string& stem) {
    if (fs::exists(fs::symlink_status(destination))) {
        FreshDirectory replaced(destination.parent_path(), work_prefix(replaced_prefix, stem));
        // The rename may land on the directory just made because that one is empty. From here
        // `replaced` owns the earlier extraction and deletes it on leaving the block, after the
        // new one is in place.
        fs::rename(destination, replaced.path);
        std::error_code error;
        fs::rename(fresh, destination, error);
        if (error) {
            // Puts the earlier extraction back before reporting the failure; `replaced` then finds
            // nothing under its path to remove.
            fs::rename(replaced.path, destination);
            throw fs::filesystem_error("Could not move the extracted project into place", fresh, destination, error);
        }
    } else {
        fs::rename(fresh, destination);
    }
}

OrvaltLoadProjectError could_not_extract(const std::string& shown, const fs::path& destination,
                                         const fs::filesystem_error& error) {
    return OrvaltLoadProjectError("Could not extract the project file at '" + shown + "' into '" +
                                  destination.native() + "': " + error.code().message() + ".");
}

//! Work directories of the stem left by loads that were killed: every load of the stem holds its
//! lock while its own exist, so under the lock none of them belongs to a live load.
void remove_leftovers(const fs::path& user_directory, const std::string& stem) {
    constexpr std::size_t suffix_length = 6;  // what mkdtemp puts in place of its XXXXXX
    std::error_code error;
    std::vector<fs::path> leftovers;
    // Paths are collected first and removed after the loop, so the directory does not change while
    // it is being iterated. An error ends the search without failing the load.
    for (fs::directory_iterator it(user_directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        for (const char* kind : {extracting_prefix, replaced_prefix}) {
            const std::string prefix = work_prefix(kind, stem);
            // The exact length keeps other stems out: for the stem "arm", a directory of
            // "arm-left" has "left-" and six more characters after the prefix, 11 instead of 6.
            // The lambda takes unsigned char because isalnum is undefined for negative values.
            if (name.size() == prefix.size() + suffix_length && name.starts_with(prefix) &&
                std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                            [](unsigned char c) { return std::isalnum(c) != 0; })) {
                leftovers.push_back(it->path());
            }
        }
    }
    for (const auto& leftover : leftovers) {
        fs::remove_all(leftover, error);
    }
}

}  // namespace

// Returns the text that stage wrote into the marker, or nothing when the directory or its marker
// is missing, is a link or is of another kind. An empty marker yields an empty string, which is
// not the same as no origin.
std::optional<std::string> extraction_origin(const fs::path& directory) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error))) {
        return std::nullopt;
    }
    std::ifstream marker(directory / extraction_marker, std::ios::binary);
    if (!marker.is_open() || !fs::is_regular_file(fs::symlink_status(directory / extraction_marker, error))) {
        return std::nullopt;
    }
    std::string origin;
    // An origin is a project name; anything longer was not written by an extraction.
    constexpr std::size_t longest = 4096;
    // One byte more than the limit is requested, so that 4096 bytes are accepted while 4097 show
    // that the marker is too long.
    origin.resize(longest + 1);
    marker.read(origin.data(), static_cast<std::streamsize>(origin.size()));
    origin.resize(static_cast<std::size_t>(marker.gcount()));
    // A shorter marker sets the fail and end bits in a normal read, so only bad() counts as an
    // error here.
    if (marker.bad() || origin.size() > longest) {
        return std::nullopt;
    }
    return origin;
}

// Closes without writing anything back, which suits an archive opened read-only.
void ProjectArchive::ArchiveCloser::operator()(zip_t* archive) const { zip_discard(archive); }

ProjectArchive::ProjectArchive(const fs::path& file) : ProjectArchive(file, file) {}

// `file` is what gets opened, while `named_as` supplies the path in messages and the stem, which
// in turn names the directory extracted into. They differ when the archive lies under another name
// than the one to show.
ProjectArchive::ProjectArchive(const fs::path& file, const fs::path& named_as)
    : shown(named_as.native()), stem(named_as.stem().native()) {
    int open_error = 0;
    archive.reset(zip_open(file.c_str(), ZIP_RDONLY, &open_error));
    if (!archive) {
        throw OrvaltLoadProjectError("Could not find a project file at '" + shown + "'.");
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_stat_t first;
    zip_stat_init(&first);
    // A negative count is an error and 0 an empty archive; refusing both makes the conversions to
    // unsigned below valid.
    if (count <= 0 || zip_stat_index(archive.get(), 0, 0, &first) != 0) {
        throw OrvaltLoadProjectError("Could not read the project file at '" + shown + "'.");
    }
    if (static_cast<zip_uint64_t>(count) > max_archive_entries) {
        throw OrvaltLoadProjectError("The project file at '" + shown + "' holds " + std::to_string(count) +
                                     " entries, more than the " + std::to_string(max_archive_entries) +
                                     " that are extracted.");
    }
    // The stem becomes a directory name in stage, so it is checked before any use as a path.
    check_project_name(stem, "The project file at '" + shown + "' has the stem '" + stem + "'");
    entries = checked_entries(archive.get(), static_cast<zip_uint64_t>(count), shown);
}

ProjectArchive::~ProjectArchive() = default;

StagedExtraction::StagedExtraction(fs::path work, fs::path destination, std::string stem, std::string shown)
    : work(std::move(work)), destination(std::move(destination)), stem(std::move(stem)), shown(std::move(shown)) {}

// exchange leaves `other.work` definitely empty, which a plain move does not promise; otherwise
// the destructor of `other` could delete the directory that now belongs to this object.
StagedExtraction::StagedExtraction(StagedExtraction&& other) noexcept
    : work(std::exchange(other.work, {})), destination(std::move(other.destination)), stem(std::move(other.stem)),
      shown(std::move(other.shown)) {}

StagedExtraction::~StagedExtraction() {
    if (!work.empty()) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
    }
}

// Rewrites messages about staged files to the place where they will end up: with work "/u/tmp-a1"
// and destination "/u/arm", "/u/tmp-a1/x" becomes "/u/arm/x". The search resumes after the
// inserted text, so a destination that contains the work path cannot loop forever. With an empty
// `work`, as after place(), the text comes back unchanged.
std::string StagedExtraction::named_in_place(const std::string& text) const {
    const std::string from = work.native();
    const std::string to = destination.native();
    std::string named = text;
    for (auto at = named.find(from); !from.empty() && at != std::string::npos; at = named.find(from, at + to.size())) {
        named.replace(at, from.size(), to);
    }
    return named;
}

fs::path StagedExtraction::place() {
    try {
        move_into_place(work, destination, stem);
    } catch (const fs::filesystem_error& error) {
        throw could_not_extract(shown, destination, error);
    }
    // Cleared only after success: the directory has been renamed away. When the move throws,
    // `work` stays set and the destructor removes the staged files.
    work.clear();
    return destination;
}

// Prepares everything beside the destination without touching the earlier extraction; that is
// replaced only in place(). Any throw on the way, from the check too, removes the staged files.
StagedExtraction ProjectArchive::stage(const std::string& origin, const DocumentCheck& check) {
    const fs::path user_directory = project_user_directory();
    const fs::path destination = user_directory / stem;
    check_replaceable(destination, shown);
    try {
        remove_leftovers(user_directory, stem);
        FreshDirectory fresh(user_directory, work_prefix(extracting_prefix, stem));
        for (const auto& entry : entries) {
            extract_entry(archive.get(), entry, fresh.path / entry.name, shown);
        }
        if (check) {
            // The check reads the staged document but is given the final directory, so paths it
            // derives from it fit the project once placed. It runs before place(), so a refused
            // document leaves the earlier project as it was.
            check(read_project_file(fresh.path / "project.json", destination / "project.json"), destination);
        }
        // Written after the entries, so that an entry of the marker's name never stands in for it.
        std::ofstream marker(fresh.path / extraction_marker, std::ios::binary | std::ios::trunc);
        marker << origin;
        // Closing first brings out write errors that the buffer would hide until the destructor.
        marker.close();
        if (!marker) {
            throw OrvaltLoadProjectError("Could not open the project file at '" + shown + "'.");
        }
        // The path must be copied before release() clears it. If this constructor throws, `fresh`
        // still owns the directory and removes it.
        StagedExtraction staged(fresh.path, destination, stem, shown);
        fresh.release();
        return staged;
    } catch (const fs::filesystem_error& error) {
        throw could_not_extract(shown, destination, error);
    }
}

fs::path ProjectArchive::extract(const std::string& origin, const DocumentCheck& check) {
    return stage(origin, check).place();
}

}  // namespace orvalt::projects
