// Project files and archives: a plain project.json with a base directory of its own, archives written
// here with libzip that extract into the user directory and plan, and hostile archives that are
// refused with nothing written.

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/projects.hpp>
#include <orvalt/planner/planner.hpp>

#include "project_testing.hpp"
#include "temporary_home.hpp"

using namespace orvalt;
using namespace orvalt::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Archives go into inbox and are extracted below user. Keeping the two apart means that a listing
// of user shows what loading wrote and not the input. home must stay the first member, since the
// other paths are built from it.
struct ArchiveScene {
    TemporaryHome home {"orvalt-project-files-test"};
    fs::path user = home.path / ".orvalt";
    fs::path inbox = home.path / "inbox";

    ArchiveScene() {
        // The user directory exists before any load, so it can be listed even after an archive was
        // refused before extraction.
        fs::create_directories(user);
        fs::create_directories(inbox);
    }
};

// Refers to no files and has no motions, so an archive needs only this one document to load.
const std::string small_project = R"({"environment": {"robots": [{"model": "universal_ur10e", "name": "ur"}]}})";

}  // namespace

// The base directory is passed separately from the project file, so the file's own location does
// not decide where its references lead.
TEST(ProjectFiles, AProjectFileResolvesItsFilesAgainstTheGivenBase) {
    TemporaryHome home("orvalt-project-files-test");
    // The file lies in projects/, its references are relative to the data directory above it.
    const auto planner = Planner::load_from_json_file(data_directory / "projects" / "cell.json", data_directory);
    EXPECT_EQ(planner->environment->robots.size(), 4u);
    EXPECT_EQ(planner->motions.size(), 3u);

    const fs::path missing = home.path / "none.json";
    expect_project_error([&] { Planner::load_from_json_file(missing, data_directory); },
                         "Could not open the uncompressed project file at '" + missing.native() + "'.");
    // A directory exists but cannot be read as a project file, and it gets the same message as a
    // missing path.
    expect_project_error([&] { Planner::load_from_json_file(home.path, data_directory); },
                         "Could not open the uncompressed project file at '" + home.path.native() + "'.");
    // The text would be readable if comments were skipped, so this also fixes that comments are
    // refused. Only the start of the message is compared, because the parser's own description
    // follows it.
    write_file(home.path / "broken.json", "{\"environment\": // no comments\n{}}");
    expect_project_error(
        [&] { Planner::load_from_json_file(home.path / "broken.json", data_directory); },
        "The project file at '" + (home.path / "broken.json").native() + "' is not valid JSON: ", MessageMatch::Start);
}

// The archive's stem names the directory: cell.orvalt-project is extracted into "cell" below the
// user directory.
TEST(ProjectFiles, AnArchiveExtractsIntoItsOwnDirectoryAndPlans) {
    ArchiveScene scene;
    const fs::path archive = scene.inbox / "cell.orvalt-project";
    write_zip(archive, cell_archive_entries());

    // The archive is written once and loaded twice. The second round finds the extraction of the
    // first in place and must replace it with the same result.
    for (int round = 0; round < 2; ++round) {
        const auto planner = Planner::load_from_project_file(archive);
        EXPECT_EQ(planner->environment->obstacles.size(), 9u);
        // The listing contains directories as well as files, so the folders are named here besides
        // the packed files. The marker is not in the archive; extraction adds it.
        std::set<std::string> expected {"project.json", "meshes", "urdf", "urdf/meshes", projects::extraction_marker};
        expected.insert(cell_files.begin(), cell_files.end());
        // Compared as a whole set, so a missing file, a leftover from the first round or an
        // unexpected extra file each fail the test.
        EXPECT_EQ(listing(scene.user / "cell"), expected);
        // Nothing else is left beside it (the planner keeps its telemetry directory there too).
        for (const auto& entry : fs::directory_iterator(scene.user)) {
            EXPECT_TRUE(entry.path().filename() == "cell" || entry.path().filename() == "telemetry") << entry.path();
        }
        // Planning once shows that the extracted project is usable. The second round is about the
        // files. The fixed seed keeps the sampled plan from varying between runs.
        if (round == 0) {
            planner->set_seed(3);
            const auto trajectory = planner->plan("pick");
            ASSERT_TRUE(trajectory.has_value()) << trajectory.error().description;
            EXPECT_GT(trajectory->duration, 0.0);
        }
    }
}

// An archive without a top-level project.json must not fall back on one that an earlier archive
// left in the same directory, nor on one in a subdirectory.
TEST(ProjectFiles, OnlyTheArchivesOwnProjectIsLoaded) {
    ArchiveScene scene;
    const fs::path archive = scene.inbox / "cell.zip";
    write_zip(archive, {{"project.json", small_project}, {"notes.txt", "old"}});
    Planner::load_from_project_file(archive);

    // The same stem again, now without a top-level project document: the earlier one is gone.
    write_zip(archive, {{"sub/project.json", small_project}});
    const fs::path project_file = scene.user / "cell" / "project.json";
    // The second archive is extracted before the project document is looked for, so this error
    // comes after the old contents were replaced.
    expect_project_error([&] { Planner::load_from_project_file(archive); },
                         "Could not open the uncompressed project file at '" + project_file.native() + "'.");
    // Both project.json and notes.txt of the first archive are gone. The new contents and the
    // marker stay, although the load failed.
    EXPECT_EQ(listing(scene.user / "cell"),
              (std::set<std::string> {"sub", "sub/project.json", projects::extraction_marker}));
}

// Tells apart what cannot be opened as an archive, whether missing or plain text, from an archive
// that opens but holds nothing.
TEST(ProjectFiles, UnreadableArchivesAreRefused) {
    ArchiveScene scene;
    const fs::path missing = scene.inbox / "missing.zip";
    expect_project_error([&] { Planner::load_from_project_file(missing); },
                         "Could not find a project file at '" + missing.native() + "'.");
    const fs::path text = scene.inbox / "text.zip";
    write_file(text, "not an archive");
    expect_project_error([&] { Planner::load_from_project_file(text); },
                         "Could not find a project file at '" + text.native() + "'.");
    const fs::path empty = scene.inbox / "empty.zip";
    // This is a zip file's closing record by itself: a four-byte signature and 18 zero bytes, 22
    // in all, which is a valid archive with no entries. The explicit length of 4 and the count of
    // 18 matter, since the record contains NUL bytes.
    write_file(empty, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    expect_project_error([&] { Planner::load_from_project_file(empty); },
                         "Could not read the project file at '" + empty.native() + "'.");
    // None of the three refusals may leave a directory behind, not even an empty one.
    EXPECT_TRUE(listing(scene.user).empty());
}

// Each case must be refused as a whole. Most of the archives also hold a valid project.json, so
// the bad entry or the file name is what gets them refused.
TEST(ProjectFiles, HostileArchivesAreRefusedWithNothingWritten) {
    ArchiveScene scene;
    // An absolute path, but inside the temporary home: if extraction did write it, the check of
    // the home directory at the end would see it. The process id keeps the name from clashing with
    // another run.
    const fs::path outside = scene.home.path / ("orvalt-outside-" + std::to_string(::getpid()));
    struct Case {
        std::string file;
        std::vector<ZipEntry> entries;
        std::string message;
        // Runs on the finished archive, for headers that the zip writer would not produce itself.
        // The default lets the other cases leave it out.
        std::function<void(const fs::path&)> after_writing {};
    };
    // The project document plus max_archive_entries empty files comes to one more than the limit,
    // the smallest count that must be refused.
    std::vector<ZipEntry> crowd {{"project.json", small_project}};
    for (std::uint64_t i = 0; i < projects::max_archive_entries; ++i) {
        crowd.push_back({"parts/" + std::to_string(i), ""});
    }
    // "meshes/../../../escape.txt" enters meshes and climbs three levels, ending beside the user
    // directory. bomb.zip declares 0x7fffffff bytes for 100 bytes of data, and liar.zip declares
    // 10 for the same 100. "...zip" has the stem "..", which would make the home directory itself
    // the extraction target.
    const std::vector<Case> cases {
        {"slip.zip",
         {{"project.json", small_project}, {"../outside.txt", "x"}},
         "holds the entry '../outside.txt', whose name leads out of the extraction directory."},
        {"deep_slip.zip",
         {{"meshes/../../../escape.txt", "x"}, {"project.json", small_project}},
         "holds the entry 'meshes/../../../escape.txt', whose name leads out of the extraction directory."},
        {"absolute.zip",
         {{"project.json", small_project}, {outside.native(), "x"}},
         "holds the entry '" + outside.native() + "', whose name leads out of the extraction directory."},
        {"link.zip",
         {{"project.json", small_project}, {"meshes/part.stl", "/etc/passwd", ZipEntry::Kind::Link}},
         "holds the entry 'meshes/part.stl', which is a link or a special file; only files and directories are "
         "extracted."},
        {"bomb.zip",
         {{"project.json", small_project}, {"meshes/big.stl", std::string(100, 'x')}},
         "unpacks to more than " + std::to_string(projects::max_archive_size) + " bytes.",
         [](const fs::path& file) { patch_declared_size(file, "meshes/big.stl", 0x7fffffffu); }},
        {"liar.zip",
         {{"project.json", small_project}, {"meshes/big.stl", std::string(100, 'x')}},
         "",
         [](const fs::path& file) { patch_declared_size(file, "meshes/big.stl", 10); }},
        {"crowd.zip", crowd,
         "holds " + std::to_string(projects::max_archive_entries + 1) + " entries, more than the " +
             std::to_string(projects::max_archive_entries) + " that are extracted."},
        {"...zip",
         {{"project.json", small_project}},
         "has the stem '..', which cannot name a project directory: it must not be empty, \".\" or \"..\", nor "
         "hold a path separator or NUL character."},
        {"..zip", {{"project.json", small_project}}, "has the stem '.', which cannot name a project directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path archive = scene.inbox / c.file;
        write_zip(archive, c.entries);
        if (c.after_writing) {
            c.after_writing(archive);
        }
        try {
            Planner::load_from_project_file(archive);
            ADD_FAILURE() << "loaded";
        } catch (const OrvaltLoadProjectError& e) {
            // Searched for inside the message, since the expected text leaves out the part before
            // it that names the archive.
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        }
        // Checked after each case, so a partly extracted archive is noticed at the case that
        // caused it.
        EXPECT_TRUE(listing(scene.user).empty());
        // Entries that climb past the user directory would appear here, one level up, where the
        // listing above does not look.
        std::set<std::string> home_entries;
        for (const auto& entry : fs::directory_iterator(scene.home.path)) {
            home_entries.insert(entry.path().filename().native());
        }
        EXPECT_EQ(home_entries, (std::set<std::string> {".orvalt", "inbox"}));
    }
}

// A directory that the user made may share its name with an archive's stem. Replacing it would
// destroy the user's files, so the load must stop instead.
TEST(ProjectFiles, OnlyAnEarlierExtractionIsReplaced) {
    ArchiveScene scene;
    // Made by hand, so it lacks the marker that extraction leaves in its own directories.
    write_file(scene.user / "notes" / "own.txt", "records");
    const fs::path archive = scene.inbox / "notes.zip";
    write_zip(archive, {{"project.json", small_project}});
    expect_project_error([&] { Planner::load_from_project_file(archive); },
                         "The project file at '" + archive.native() + "' would be extracted into '" +
                             (scene.user / "notes").native() + "', which holds something other",
                         MessageMatch::Start);
    EXPECT_EQ(read_file(scene.user / "notes" / "own.txt"), "records");
    // The refusal adds nothing either: no marker and no project.json beside the user's file.
    EXPECT_EQ(listing(scene.user), (std::set<std::string> {"notes", "notes/own.txt"}));
}

// The entry names of these archives are harmless. The escape lies in paths inside project.json,
// which have to be checked separately when the project is loaded.
TEST(ProjectFiles, FileReferencesOfAnArchiveStayInsideIt) {
    ArchiveScene scene;
    // A real mesh at the place the first two references lead to. They would load if followed, so
    // the refusal is due to the path and not to a missing or broken file.
    write_file(scene.user / "secret.stl", read_file(data_directory / "meshes/cube_ascii.stl"));
    // The changes cover a collision mesh, a visual mesh and a robot description. From "cell",
    // "meshes/../../secret.stl" goes into meshes, back to cell and up to the user directory, so a
    // check of the first component alone would miss it.
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases {
        {[](json& p) { p["environment"]["obstacles"][4]["collision"]["file_path"] = "../secret.stl"; },
         "../secret.stl"},
        {[](json& p) { p["environment"]["obstacles"][6]["visual"]["file_path"] = "meshes/../../secret.stl"; },
         "meshes/../../secret.stl"},
        {[&](json& p) { p["environment"]["robots"][2]["file_path"] = (data_directory / "urdf/arm6.urdf").native(); },
         (data_directory / "urdf/arm6.urdf").native()},
    };
    for (const auto& [change, reference] : cases) {
        SCOPED_TRACE(reference);
        // Built anew for each case, so that one hostile reference does not remain in the next
        // project.
        json hostile = cell_project();
        change(hostile);
        const fs::path archive = scene.inbox / "cell.zip";
        write_zip(archive, cell_archive_entries(hostile));
        // The message quotes the reference as the project wrote it, not the resolved path, so that
        // it can be found in the document.
        expect_project_error([&] { Planner::load_from_project_file(archive); },
                             "The file reference '" + reference + "' leads out of the project directory '" +
                                 (scene.user / "cell").native() + "'.");
    }
    // The same references are the caller's own business in a plain project file.
    json project_with_absolute = cell_project();
    project_with_absolute["environment"]["robots"][2]["file_path"] = (data_directory / "urdf/arm6.urdf").native();
    // The absolute path refused above is accepted here, since no archive is involved and the
    // caller chose the base directory.
    EXPECT_NO_THROW(Planner::load_from_json(project_with_absolute, data_directory));
}

TEST(ProjectFiles, ProjectsLoadOnSeveralThreadsAtOnce) {
    // Each load resolves its meshes against its own directory: a load on another thread, and the
    // caller's own mesh directory, must neither disturb it nor be disturbed. Two archives of one stem
    // share an extraction directory, which one load must not replace while the other reads it.
    ArchiveScene scene;
    const fs::path elsewhere = scene.home.path / "elsewhere";
    fs::create_directories(elsewhere);
    // The first two share the stem "cell" although their folders and extensions differ, so both
    // are extracted into the same directory. The third gets "line", a neighbour that must not be
    // affected.
    const std::vector<fs::path> archives {scene.inbox / "cell.orvalt-project", elsewhere / "cell.zip",
                                          scene.inbox / "line.orvalt-project"};
    for (const auto& archive : archives) {
        write_zip(archive, cell_archive_entries());
    }
    // The value is shared by the whole process. It is set before the threads start and read back
    // after they end, so the test itself does not race with the loads. The path leads to no real
    // meshes, so a load that relied on it would fail.
    const auto saved = Convex::base_path;
    Convex::base_path = "/callers/meshes";

    constexpr int loads_per_thread = 3;
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    // Threads 0 to 2 load the archive with their number, 3 and 4 load plain JSON against the data
    // directory. The captures by reference stay valid because the threads are joined before this
    // function returns.
    const auto load = [&](int thread) {
        for (int round = 0; round < loads_per_thread; ++round) {
            try {
                const auto planner = thread < 3 ? Planner::load_from_project_file(archives[thread])
                                                : Planner::load_from_json(cell_project(), data_directory);
                json cube;
                to_json(cube, *planner->environment->get_obstacle("cube"));
                // The reference must come back relative, as the project wrote it. An absolute path
                // here would mean that a load had written its own directory into the obstacle.
                if (planner->environment->obstacles.size() != 9u ||
                    cube.at("visual").at("file_path") != "meshes/cube_ascii.stl") {
                    // Thrown so that a wrong result is recorded by the same handler as a failed
                    // load.
                    throw std::runtime_error("loaded " + std::to_string(planner->environment->obstacles.size()) +
                                             " obstacles, the cube referring to " + cube.at("visual").dump());
                }
            } catch (const std::exception& error) {
                // Several threads may report at once, and push_back on a shared vector needs the
                // lock. An exception that left the thread function would end the whole process, so
                // failures are collected and checked later.
                const std::lock_guard guard {failures_mutex};
                failures.push_back("thread " + std::to_string(thread) + ": " + error.what());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 5; ++thread) {
        threads.emplace_back(load, thread);
    }
    // After the joins no other thread touches failures, so it is read below without the lock.
    for (auto& thread : threads) {
        thread.join();
    }
    // The loads must leave the caller's setting as they found it, even when they overlap.
    EXPECT_EQ(Convex::base_path, "/callers/meshes");
    // Put back for the other tests in this process. No ASSERT stands between the change and this
    // line, so a failed check does not skip it.
    Convex::base_path = saved;
    // front() is undefined on an empty vector, hence the condition inside the message.
    EXPECT_TRUE(failures.empty()) << failures.size()
                                  << " failed loads, the first: " << (failures.empty() ? "" : failures.front());
    // Two threads replaced this directory in turn, and after the last load it must still hold an
    // extracted project.
    EXPECT_EQ(listing(scene.user / "cell").count("project.json"), 1u);
}

TEST(ProjectFiles, AHomeSettingThatCannotHoldTheUserDirectoryIsNamed) {
    ArchiveScene scene;
    const fs::path archive = scene.inbox / "cell.zip";
    write_zip(archive, {{"project.json", small_project}});
    // Only the path is formed and the directory is not created. The library must report that
    // instead of creating it, and the message names both the setting and the user directory it
    // leads to.
    const std::string missing = (scene.home.path / "missing").string();
    ::setenv("ORVALT_HOME_DIRECTORY", missing.c_str(), 1);
    expect_project_error([&] { Planner::load_from_project_file(archive); },
                         "The directory of the setting ORVALT_HOME_DIRECTORY, '" + missing +
                             "', cannot hold the library's user directory '" + missing +
                             "/.orvalt': No such file or directory. Set ORVALT_HOME_DIRECTORY to an existing "
                             "directory.");
}
