// Hostile project input built at run time: documents nested past the stated depth in every reader of
// outside JSON, oversized project text, values no scene can hold, robot-file meshes that lead out of
// an archive or are no regular file, and project names that would land among the telemetry files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/projects.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>

#include "encoded_plan.hpp"
#include "project_testing.hpp"
#include "temporary_home.hpp"

namespace orvalt::test {
namespace {

using nlohmann::json;
namespace testing_plan = orvalt::testing;

// Taken from the library's own constant, so the nesting built here and the number expected in the
// messages move together when the limit changes.
constexpr std::size_t hostile_depth_limit = orvalt::json_input::max_depth;

// The declaration order matters: home is initialised first because the paths of user and inbox are
// built from it. Input files go into inbox, while user is where the tests expect archives to be
// unpacked, so a check on user sees only what a load or the test itself put there.
struct HostileScene {
    TemporaryHome home {"orvalt-hostile-input-test"};
    fs::path user = home.path / ".orvalt";
    fs::path inbox = home.path / "inbox";

    // Both directories must exist before a test runs, because mkfifo creates no parent
    // directories.
    HostileScene() {
        fs::create_directories(user);
        fs::create_directories(inbox);
    }
};

// Gives 2 * depth characters; a depth of 3 gives "[[[]]]". A depth of 0 gives an empty string,
// which is no JSON value, so callers that paste the result into a document need at least 1.
std::string hostile_nesting(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

//! The cell project as text, with the value at the pointer replaced by the raw text.
std::string hostile_cell_text(const std::string& pointer, const std::string& raw) {
    json project = cell_project();
    // Non-const access through a pointer creates a missing last key, so "/x" adds an ignored key
    // while a pointer to an existing value overwrites it. The marker is a plain string, so dump
    // never has to walk the deep value, which it would do recursively.
    project[json::json_pointer(pointer)] = "@hostile@";
    std::string text = project.dump();
    // The 11 characters are the nine of the marker and its two quotes. Replacing the quotes as
    // well makes the raw text a JSON value of its own instead of the content of a string.
    text.replace(text.find("\"@hostile@\""), 11, raw);
    return text;
}

// Returns a copy of the error so that a test can check its type and message separately, or nullopt
// if nothing was thrown. A derived error is copied as its OrvaltError base. Exceptions of other
// types pass through and fail the test.
template <class Fn>
std::optional<OrvaltError> hostile_error_of(Fn fn) {
    try {
        fn();
    } catch (const OrvaltError& error) {
        return error;
    }
    return std::nullopt;
}

//! A BSON document of nested documents {"a": {"a": ...}}, written without recursion.
std::vector<std::uint8_t> hostile_nested_bson(std::size_t depth) {
    std::vector<std::uint8_t> bytes;
    // BSON sizes are 32-bit and little-endian, so the lowest byte goes first: 13 becomes 0D 00 00
    // 00.
    const auto put_size = [&](std::uint32_t size) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        }
    };
    for (std::size_t level = 0; level < depth; ++level) {
        // A document's size counts its own four size bytes and its terminator, so an empty one
        // takes 5. Each level around it adds 8: four for the size, three for the element's type
        // and name, one for the terminator. With depth 1 the outer document states 13 and the
        // inner one 5.
        put_size(static_cast<std::uint32_t>(5 + 8 * (depth - level)));
        bytes.insert(bytes.end(), {0x03, 'a', 0x00});
    }
    // The innermost document is empty: its size and its terminator, nothing else.
    put_size(5);
    bytes.push_back(0x00);
    // One terminator for each enclosing document. They are all zero bytes in a row, so the nesting
    // can be closed in one step.
    bytes.insert(bytes.end(), depth, 0x00);
    return bytes;
}

}  // namespace

TEST(HostileInput, DeepNestingIsRefusedByEveryProjectReaderBeforeTheTreeIsBuilt) {
    HostileScene scene;
    // Ignored keys of each kind of entry, the deepest a hundred thousand levels: the loader once
    // copied such values per motion, recursively, and overflowed the stack.
    for (const std::string pointer : {"/environment/waypoints/0/x", "/environment/robots/1/x",
                                      "/environment/motions/1/x", "/environment/obstacles/0/children/0/x", "/x"}) {
        SCOPED_TRACE(pointer);
        const fs::path file = scene.inbox / "deep.json";
        write_file(file, hostile_cell_text(pointer, hostile_nesting(100000)));
        expect_project_error([&] { Planner::load_from_json_file(file, data_directory); },
                             "The project file at '" + file.native() + "' nests arrays and objects deeper than " +
                                 std::to_string(hostile_depth_limit) + " levels.");
    }
    // The limit itself: the document is the first level.
    const fs::path file = scene.inbox / "limit.json";
    // With the document as level one, limit - 1 arrays reach exactly the limit and must load. The
    // next text has one array more and must be refused, which pins the boundary from both sides.
    write_file(file, hostile_cell_text("/x", hostile_nesting(hostile_depth_limit - 1)));
    EXPECT_NO_THROW(Planner::load_from_json_file(file, data_directory));
    write_file(file, hostile_cell_text("/x", hostile_nesting(hostile_depth_limit)));
    expect_project_error([&] { Planner::load_from_json_file(file, data_directory); },
                         "The project file at '" + file.native() + "'", MessageMatch::Start);

    // The same document inside an archive.
    const fs::path archive = scene.inbox / "cell.zip";
    auto entries = cell_archive_entries();
    // Relies on the project document being the first of the archive's entries. The expected
    // message names the unpacked project.json under the user directory, in a folder called after
    // the archive's stem, and not the archive itself.
    entries.front().data = hostile_cell_text("/environment/waypoints/0/x", hostile_nesting(100000));
    write_zip(archive, entries);
    expect_project_error([&] { Planner::load_from_project_file(archive); },
                         "The project file at '" + (scene.user / "cell" / "project.json").native() +
                             "' nests arrays and objects deeper than " + std::to_string(hostile_depth_limit) +
                             " levels.");
}

TEST(HostileInput, DeepNestingIsRefusedByTheTrajectoryAndPlanFileReaders) {
    HostileScene scene;
    const std::string deep = "{\"x\": " + hostile_nesting(100000) + "}";
    const auto from_text = hostile_error_of([&] { (void)orvalt::Trajectory::from_json(deep); });
    // The assertion has to come before the error is read, since dereferencing an empty optional is
    // undefined.
    ASSERT_TRUE(from_text);
    EXPECT_EQ(from_text->type, "trajectory");
    EXPECT_EQ(from_text->message, "The trajectory text nests arrays and objects deeper than " +
                                      std::to_string(hostile_depth_limit) + " levels.");

    const fs::path file = scene.inbox / "deep.trajectory.json";
    write_file(file, deep);
    const auto from_file = hostile_error_of([&] { (void)orvalt::Trajectory::from_json_file(file); });
    ASSERT_TRUE(from_file);
    // The same nesting is reported with the type "file" when it comes from a path and "trajectory"
    // when it comes from text, so callers can tell the two sources apart.
    EXPECT_EQ(from_file->type, "file");
    EXPECT_EQ(from_file->message, "The trajectory file at '" + file.native() +
                                      "' nests arrays and objects deeper than " + std::to_string(hostile_depth_limit) +
                                      " levels.");

    // BSON is read recursively by the JSON library itself, so the limit must stop it, too.
    const fs::path plan = scene.inbox / "deep.orvalt-plan";
    // The depth counts the nested documents below the file's own.
    for (const std::size_t depth : {hostile_depth_limit, std::size_t {100000}}) {
        // The nested document is encrypted with the key that is then given to load_encoded, so
        // that decryption succeeds and the refusal comes from the depth.
        testing_plan::write_bytes(plan, testing_plan::encrypt(hostile_nested_bson(depth), testing_plan::test_key));
        const auto refused = hostile_error_of([&] { Planner::load_encoded(plan, testing_plan::test_key); });
        ASSERT_TRUE(refused) << depth;
        EXPECT_EQ(refused->type, "motion-plan");
        EXPECT_EQ(refused->message, "The motion-plan file at " + plan.native() +
                                        " nests arrays and objects deeper than " + std::to_string(hostile_depth_limit) +
                                        " levels.");
    }
    // Limit - 1 nested documents and the file's own make exactly the limit. The file holds nothing
    // but the nested "a", so its loading also shows that the refusals above are not about unknown
    // or absent content.
    testing_plan::write_bytes(
        plan, testing_plan::encrypt(hostile_nested_bson(hostile_depth_limit - 1), testing_plan::test_key));
    EXPECT_NO_THROW(Planner::load_encoded(plan, testing_plan::test_key));
}

TEST(HostileInput, ProjectTextBeyondTheSizeCapIsRefused) {
    HostileScene scene;
    const fs::path file = scene.inbox / "large.json";
    json project = cell_project();
    project["padding"] = "";
    const std::string text = project.dump();
    // Exactly at the cap it loads; one byte more is refused before parsing.
    const std::size_t padding = orvalt::projects::max_project_text_size - text.size();
    std::string padded = text;
    // The last empty string in the text becomes three quotes, a sequence the next line can find
    // and replace with the filled value. The length works out as text + 1 - 3 + 2 + padding, which
    // is the cap: 100 bytes of text under a cap of 1000 get 900 characters of padding.
    padded.insert(padded.rfind("\"\""), 1, '"');
    padded.replace(padded.rfind("\"\"\""), 3, "\"" + std::string(padding, 'x') + "\"");
    ASSERT_EQ(padded.size(), orvalt::projects::max_project_text_size);
    write_file(file, padded);
    EXPECT_NO_THROW(Planner::load_from_json_file(file, data_directory));
    // A trailing space is valid JSON, so the size is the only thing that changes between the file
    // that loads and the one that is refused.
    write_file(file, padded + " ");
    expect_project_error([&] { Planner::load_from_json_file(file, data_directory); },
                         "The project file at '" + file.native() + "' is larger than " +
                             std::to_string(orvalt::projects::max_project_text_size) + " bytes.");
}

TEST(HostileInput, ValuesNoSceneCanHoldAreRefusedNamingTheElement) {
    // Each case pairs an edit of the valid cell project with the message it must cause. The odd
    // digits are part of the contract: -0.6 appears as -0.60000002384185791 because the value is
    // held in single precision and printed with 17 significant digits, while 1e300 keeps double
    // precision.
    const std::vector<std::pair<std::function<void(json&)>, std::string>> cases {
        {[](json& p) { p["environment"]["cameras"][0]["intrinsics"]["width"] = -1; },
         "The camera 'overview' has the width -1, which is not a positive number of pixels."},
        {[](json& p) { p["environment"]["cameras"][0]["intrinsics"]["height"] = 0; },
         "The camera 'overview' has the height 0, which is not a positive number of pixels."},
        {[](json& p) { p["environment"]["cameras"][0]["intrinsics"]["focal_length_y"] = -600.0; },
         "The camera 'overview' has the focal_length_y -600, which is not a finite, positive focal length."},
        {[](json& p) { p["environment"]["cameras"][0]["origin"][12] = 1e300; },
         "The camera 'overview' has the origin value 12 1.0000000000000001e+300, which is not a position within "
         "1000000 metres."},
        {[](json& p) { p["environment"]["obstacles"][0]["visual"]["y"] = -0.6; },
         "The obstacle 'table' has the box y -0.60000002384185791, which is not a finite size from 0 to 1000000 "
         "metres."},
        {[](json& p) { p["environment"]["obstacles"][1]["safety_margin"] = -0.01; },
         "The obstacle 'post' has the safety_margin -0.0099999997764825821, which is not a finite size from 0 to "
         "1000000 metres."},
    };
    for (const auto& [change, message] : cases) {
        SCOPED_TRACE(message);
        // Every case starts from a fresh project, so that an earlier edit cannot cause the refusal
        // expected of a later one.
        json project = cell_project();
        change(project);
        expect_project_error([&] { Planner::load_from_json(project, data_directory); }, message);
    }
    // An origin that is no rigid transform is refused by the frame reader, named after the element.
    json scaled = cell_project();
    scaled["environment"]["obstacles"][0]["origin"] = json(std::vector<double>(16, 1e300));
    // Written out instead of using expect_project_error because only the prefix naming the
    // obstacle and the phrase about the transform are checked, not the frame reader's whole
    // wording.
    try {
        Planner::load_from_json(scaled, data_directory);
        ADD_FAILURE() << "loaded";
    } catch (const OrvaltLoadProjectError& error) {
        EXPECT_TRUE(error.message.starts_with("Error while loading obstacle 'table' from the project: "))
            << error.message;
        EXPECT_NE(error.message.find("is not a rigid transform"), std::string::npos) << error.message;
    }
    // JSON text holds no infinity, but a document built by a caller (a Python dict) may.
    json project = cell_project();
    // The value is set in the json object and passed on directly, since dump would write an
    // infinity as null and the check would never see it.
    project["environment"]["obstacles"][1]["origin"][13] = std::numeric_limits<double>::infinity();
    expect_project_error([&] { Planner::load_from_json(project, data_directory); },
                         "The obstacle 'post' has the origin value 13 inf, which is not finite.");
}

TEST(HostileInput, RobotFileMeshesOfAnArchiveStayInsideIt) {
    HostileScene scene;
    // A real mesh is placed at the target, so the refusal must come from where the file lies and
    // not from its being absent or unreadable.
    write_file(scene.user / "outside.stl", read_file(data_directory / "meshes/cube_ascii.stl"));
    const std::string urdf = read_file(data_directory / "urdf/arm6.urdf");
    const fs::path directory = scene.user / "cell";
    // One path climbs from the project's urdf folder to the user directory, the other is absolute.
    // In the expected message, joining an absolute path to a directory yields the absolute path
    // alone, while the relative one keeps its ".." parts.
    for (const std::string& mesh : {std::string("../../outside.stl"), (scene.user / "outside.stl").native()}) {
        SCOPED_TRACE(mesh);
        auto entries = cell_archive_entries();
        for (auto& entry : entries) {
            if (entry.name == "urdf/arm6.urdf") {
                entry.data = urdf;
                // The 20 characters are the length of "meshes/upper_arm.stl". If the robot file no
                // longer named that mesh, find would return npos and replace would throw, so the
                // test cannot pass without the changed path.
                entry.data.replace(entry.data.find("meshes/upper_arm.stl"), 20, mesh);
            }
        }
        const fs::path archive = scene.inbox / "cell.zip";
        write_zip(archive, entries);
        expect_project_error([&] { Planner::load_from_project_file(archive); },
                             "Error while loading robot 'urdf_arm' (uid 'r_urdf') from the project: The mesh file '" +
                                 (directory / "urdf" / mesh).string() + "' lies outside the project directory '" +
                                 directory.native() + "'.");
    }
    // Outside an archive the robot file's meshes are the caller's own.
    json project = cell_project();
    EXPECT_NO_THROW(Planner::load_from_json(project, data_directory));
}

TEST(HostileInput, AMeshThatIsNoRegularFileIsRefusedWithoutWaiting) {
    HostileScene scene;
    const fs::path pipe = scene.inbox / "pipe.stl";
    // Opening a pipe for reading blocks until a writer appears, and none does here. A loader that
    // opened the file before checking its kind would therefore hang this test instead of failing
    // an expectation.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto refused = hostile_error_of([&] { orvalt::Convex::load_from_file(pipe, std::nullopt); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, "file");
    EXPECT_EQ(refused->message, "The object file at '" + pipe.native() + "' is not a regular file.");

    // Through a project's mesh reference as well.
    json project = cell_project();
    project["environment"]["obstacles"][4]["collision"]["file_path"] = pipe.native();
    const auto through_project = hostile_error_of([&] { Planner::load_from_json(project, data_directory); });
    ASSERT_TRUE(through_project);
    // Only the phrase is looked for, because the project loader may put its own context around the
    // mesh reader's message.
    EXPECT_NE(through_project->message.find("is not a regular file"), std::string::npos) << through_project->message;
}

TEST(HostileInput, ProjectsCannotTakeTheNamesOfTheTelemetryFiles) {
    HostileScene scene;
    for (const std::string stem : {"telemetry", "telemetry.log", "telemetry.pid"}) {
        SCOPED_TRACE(stem);
        // Only the last extension is dropped to form a stem, so "telemetry.log.zip" has the stem
        // "telemetry.log" and tests that name in full.
        const fs::path archive = scene.inbox / (stem + ".zip");
        write_zip(archive, cell_archive_entries());
        expect_project_error([&] { Planner::load_from_project_file(archive); },
                             "The project file at '" + archive.native() + "' has the stem '" + stem +
                                 "', which is reserved for the telemetry records",
                             MessageMatch::Start);
        // The refusal has to come before unpacking, or at least leave no directory of the reserved
        // name behind.
        EXPECT_FALSE(fs::exists(scene.user / stem));
    }
    // Before anything is asked of the service.
    expect_project_error([&] { Planner::load_from_vizant("telemetry"); },
                         "The project name 'telemetry' gives the cache name 'telemetry', which is reserved for the "
                         "telemetry records",
                         MessageMatch::Start);
    // A name that merely starts with the word is a project like any other.
    const fs::path archive = scene.inbox / "telemetry_cell.zip";
    write_zip(archive, cell_archive_entries());
    EXPECT_NO_THROW(Planner::load_from_project_file(archive));
}

TEST(HostileInput, ProjectsCannotTakeTheNameOfTheHelperLogs) {
    HostileScene scene;
    const fs::path archive = scene.inbox / "logs.zip";
    write_zip(archive, cell_archive_entries());
    expect_project_error([&] { Planner::load_from_project_file(archive); },
                         "The project file at '" + archive.native() +
                             "' has the stem 'logs', which is reserved for the helper programs' logs",
                         MessageMatch::Start);
    EXPECT_FALSE(fs::exists(scene.user / "logs"));
    // Only the whole name.
    const fs::path other = scene.inbox / "logs.cell.zip";
    // The stem here is "logs.cell", which shows that the reserved name is compared as a whole and
    // not as a prefix or up to the first dot.
    write_zip(other, cell_archive_entries());
    EXPECT_NO_THROW(Planner::load_from_project_file(other));
}

TEST(HostileInput, ProjectsCannotTakeTheNamesOfTheLoadsWorkDirectoriesAndLocks) {
    HostileScene scene;
    // A project of the first name would be removed as a leftover by the next load of "cell".
    write_zip(scene.inbox / "cell.zip", cell_archive_entries());
    for (const std::string stem : {".extracting-cell-Ab12Cd", ".replaced-cell-Ab12Cd", ".cell.lock"}) {
        SCOPED_TRACE(stem);
        const fs::path archive = scene.inbox / (stem + ".zip");
        write_zip(archive, cell_archive_entries());
        expect_project_error([&] { Planner::load_from_project_file(archive); },
                             "The project file at '" + archive.native() + "' has the stem '" + stem +
                                 "', which is reserved for the work of loading projects",
                             MessageMatch::Start);
        // For ".cell.lock" this runs after "cell" has been loaded twice, so it also requires those
        // loads to leave nothing of that name directly in the user directory.
        EXPECT_FALSE(fs::exists(scene.user / stem));
        // The ordinary project must still load after each refusal, and load again over its own
        // earlier result.
        EXPECT_NO_THROW(Planner::load_from_project_file(scene.inbox / "cell.zip"));
    }
    // Other hidden names are projects like any other.
    const fs::path hidden = scene.inbox / ".cell.zip";
    // The stem is ".cell", so a leading dot alone does not make a name reserved.
    write_zip(hidden, cell_archive_entries());
    EXPECT_NO_THROW(Planner::load_from_project_file(hidden));
}

}  // namespace orvalt::test
