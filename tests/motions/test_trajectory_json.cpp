/*
 * Checks that a trajectory survives conversion to JSON and back without losing a bit, and that
 * inconsistent content is refused with an exact message. Data takes three routes: the JSON tree
 * through the library's conversions, text through to_json and from_json, and files through
 * to_json_file and from_json_file. Random trajectories exercise the round trips, while refusals
 * start from one minimal valid text with a single key changed. The file tests also cover what a
 * save does to an existing file, a symbolic link, a directory and a full device.
 */
#include <orvalt/motions/trajectory.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "motion_tests.hpp"

using nlohmann::json;
using orvalt::OrvaltError;
using orvalt::Trajectory;
using Vector = std::vector<double>;

using orvalt::test::orvalt_message;

namespace {

// Compares field by field so that a failure names the field. Doubles are compared exactly, not
// within a tolerance, because writing and reading must preserve each value.
void expect_same(const Trajectory& a, const Trajectory& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.motion, b.motion);
    EXPECT_EQ(a.degrees_of_freedom, b.degrees_of_freedom);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.times, b.times);
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.velocities, b.velocities);
    EXPECT_EQ(a.accelerations, b.accelerations);
}

// Builds a consistent trajectory from a seed, so a failure can be repeated with the same numbers.
Trajectory random_trajectory(unsigned seed, std::size_t dofs, std::size_t samples) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    Trajectory t {dofs};
    // The text mixes a two-byte UTF-8 character, a quote and a backslash, and the motion adds a
    // newline, so both escaping and raw bytes are exercised.
    t.id = "id-" + std::to_string(seed) + " \xc3\xa9\"\\";
    t.motion = "motion\n" + std::to_string(seed);
    for (std::size_t i = 0; i < samples; ++i) {
        // The jitter is at most 1e3 * 1e-9 = 1e-6, far below the 0.001 step, so stamps keep rising
        // while having digits that are hard to print exactly.
        t.times.push_back(static_cast<double>(i) * 0.001 + std::abs(value(random)) * 1e-9);
        Vector p;
        Vector v;
        Vector a;
        for (std::size_t j = 0; j < dofs; ++j) {
            p.push_back(value(random));
            v.push_back(value(random) * 1e-7);
            // Reaches about 1e303, still below the largest double of about 1.8e308, so the value
            // stays finite and can be written.
            a.push_back(value(random) * 1e300);
        }
        t.positions.push_back(p);
        t.velocities.push_back(v);
        t.accelerations.push_back(a);
    }
    // The duration must agree with the last stamp or reading refuses it. Calling back() on an
    // empty vector would be undefined, hence the separate case for no samples.
    t.duration = samples == 0 ? 0.0 : t.times.back();
    return t;
}

// The process id in the name keeps runs that go on at the same time apart.
std::filesystem::path temp_file(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("orvalt-test-" + std::to_string(::getpid()) + "-" + name);
}

// One sample with two joints, in the exact form the writer produces: no spaces, and keys in
// alphabetical order, which is how the JSON library's default object type stores them.
const char* const minimal_text =
    R"({"accelerations":[[0.0,0.0]],"degrees_of_freedom":2,"duration":0.0,"id":"","motion":"","positions":[[0.0,0.0]],"times":[0.0],"velocities":[[0.0,0.0]]})";

}  // namespace

TEST(TrajectoryJson, RoundTripsKeepEveryFieldExactly) {
    for (unsigned seed : {1u, 2u, 3u}) {
        // The sizes include no joints with no samples and a single sample, the two shapes where
        // loops over rows or joints have least to do.
        for (auto [dofs, samples] :
             std::vector<std::pair<std::size_t, std::size_t>> {{0, 0}, {6, 1}, {7, 25}, {2, 3}}) {
            const Trajectory t = random_trajectory(seed, dofs, samples);
            expect_same(Trajectory::from_json(t.to_json()), t);
            // The second route converts through the JSON tree and involves no text, so a failure
            // here alone points away from printing and parsing.
            const json tree = t;
            expect_same(tree.get<Trajectory>(), t);
        }
    }
}

TEST(TrajectoryJson, ExactText) {
    // Duration, id and motion are left unset, so the comparison also pins their defaults of 0.0
    // and empty text.
    Trajectory t {2};
    t.times = {0.0};
    t.positions = {{0.0, 0.0}};
    t.velocities = {{0.0, 0.0}};
    t.accelerations = {{0.0, 0.0}};
    EXPECT_EQ(t.to_json(), minimal_text);
    t.id = "a";
    t.motion = "b";
    EXPECT_EQ(json::parse(t.to_json())["id"], "a");
    EXPECT_EQ(json::parse(t.to_json())["motion"], "b");
    // Non-ASCII text is written as UTF-8, not escaped.
    t.motion = "gr\xc3\xbc\xc3\x9f";
    EXPECT_NE(t.to_json().find("\"motion\":\"gr\xc3\xbc\xc3\x9f\""), std::string::npos);
}

TEST(TrajectoryJson, OptionalAndRequiredKeys) {
    json j = json::parse(minimal_text);
    j.erase("id");
    j.erase("motion");
    // An unknown key must be ignored rather than refused.
    j["extra"] = 1;
    const Trajectory t = j.get<Trajectory>();
    EXPECT_EQ(t.id, "");
    EXPECT_EQ(t.motion, "");
    EXPECT_EQ(t.degrees_of_freedom, 2u);

    // These six have no default, unlike id and motion.
    for (const char* key : {"degrees_of_freedom", "duration", "times", "positions", "velocities", "accelerations"}) {
        json missing = json::parse(minimal_text);
        missing.erase(key);
        try {
            (void)missing.get<Trajectory>();
            // Reached only if the conversion did not throw.
            ADD_FAILURE() << key;
        } catch (const json::out_of_range& error) {
            // Converting straight from the tree lets the library's own out_of_range through, not
            // an OrvaltError, so only the quoted key is searched for in its message.
            EXPECT_NE(std::string(error.what()).find(std::string("'") + key + "'"), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(orvalt_message([] { (void)Trajectory::from_json("[1, 2]"); }),
              "trajectory: The trajectory text: a value must be an object, not an array.");
    // The required keys are absent too, yet the wrong kind of 'id' is what gets reported.
    EXPECT_EQ(orvalt_message([] { (void)Trajectory::from_json(R"({"id": 3})"); }),
              "trajectory: The trajectory text: 'id' must be a string, not a number.");
    // Content after the first complete value is refused, so two joined trajectories do not pass as
    // the first one.
    EXPECT_TRUE(orvalt_message([] {
                    (void)Trajectory::from_json(std::string(minimal_text) + minimal_text);
                }).starts_with("trajectory: The trajectory text is not valid JSON: parse error at line 1"));
    EXPECT_TRUE(orvalt_message([] {
                    (void)Trajectory::from_json(std::string(minimal_text) + " // note");
                }).starts_with("trajectory: The trajectory text is not valid JSON: "));
    // Trailing whitespace is the exception.
    EXPECT_NO_THROW((void)Trajectory::from_json(std::string(minimal_text) + " \n\t"));
    // A whole number written as a float is still a joint count.
    json whole = json::parse(minimal_text);
    whole["degrees_of_freedom"] = 2.0;
    EXPECT_EQ(whole.get<Trajectory>().degrees_of_freedom, 2u);
}

TEST(TrajectoryJson, InconsistentContentIsRefused) {
    struct Case {
        std::string name;
        std::string key;
        json value;
        std::string message;
    };
    const double nan = std::nan("");
    // The base has two joints and one sample, so each value breaks a single relation. Adding a
    // time blames 'positions' because its row count is compared with the stamps first: 1 row
    // against 2 entries.
    const std::vector<Case> cases = {
        {"ragged row", "positions", json::parse("[[0.0]]"),
         "trajectory: Row 0 of 'positions' has 1 values, while degrees_of_freedom is '2'."},
        {"long row", "accelerations", json::parse("[[0.0, 0.0, 0.0]]"),
         "trajectory: Row 0 of 'accelerations' has 3 values, while degrees_of_freedom is '2'."},
        {"missing row", "velocities", json::parse("[]"),
         "trajectory: 'velocities' has 0 rows, while 'times' has 1 entries."},
        {"extra row", "positions", json::parse("[[0.0, 0.0], [1.0, 1.0]]"),
         "trajectory: 'positions' has 2 rows, while 'times' has 1 entries."},
        {"more times", "times", json::parse("[0.0, 0.1]"),
         "trajectory: 'positions' has 1 rows, while 'times' has 2 entries."},
        {"negative count", "degrees_of_freedom", -1,
         "trajectory: The value '-1' of 'degrees_of_freedom' is not a count."},
        {"fractional count", "degrees_of_freedom", 2.5,
         "trajectory: The value '2.5' of 'degrees_of_freedom' is not a count."},
        {"non-finite time", "times", json::array({nan}),
         "trajectory: The value 'nan' at index 0 of 'times' is not finite."},
        {"non-finite duration", "duration", INFINITY, "trajectory: The value 'inf' of 'duration' is not finite."},
        {"non-finite row value", "velocities", json::array({json::array({0.0, -INFINITY})}),
         "trajectory: The value '-inf' at index 1 of 'velocities[0]' is not finite."},
    };
    for (const auto& c : cases) {
        json j = json::parse(minimal_text);
        j[c.key] = c.value;
        // Converts from the tree and not from text: dumping would turn NaN and infinity into null,
        // and the finiteness checks would never see them.
        EXPECT_EQ(orvalt_message([&] { (void)j.get<Trajectory>(); }), c.message) << c.name;
    }
}

TEST(TrajectoryJson, InvalidUtf8FailsToDump) {
    Trajectory t = Trajectory::from_json(minimal_text);
    // The byte 0xFF cannot occur in valid UTF-8, and the library throws on it when dumping. That
    // error must arrive as an OrvaltError with the index and the byte.
    t.id = "\xff";
    EXPECT_EQ(orvalt_message([&] { (void)t.to_json(); }),
              "trajectory: The trajectory cannot be written as JSON: invalid UTF-8 byte at index 0: 0xFF.");
}

TEST(TrajectoryJson, FileRoundTrip) {
    const Trajectory t = random_trajectory(9, 6, 50);
    const auto path = temp_file("trajectory.json");
    t.to_json_file(path);
    std::ifstream stream(path);
    // Stream buffer iterators read raw characters without skipping whitespace, so the final
    // newline is part of the comparison.
    const std::string content {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    EXPECT_EQ(content, t.to_json() + "\n");
    expect_same(Trajectory::from_json_file(path), t);

    // A trajectory that cannot be written leaves the previous file as it was.
    Trajectory broken = t;
    broken.motion = "\xff";
    // The text must be produced before the file is replaced, or this failure would cost the good
    // copy read back below.
    EXPECT_THROW(broken.to_json_file(path), OrvaltError);
    expect_same(Trajectory::from_json_file(path), t);
    std::filesystem::remove(path);
}

// A save writes a new copy beside the file and renames it over the file: a link keeps naming the
// file, which keeps its permissions, and no copy is left behind.
TEST(TrajectoryJson, ASaveReplacesTheFileALinkNames) {
    namespace fs = std::filesystem;
    // A directory of its own, so the listing at the end shows only what the saves created.
    const auto directory = temp_file("linked");
    fs::create_directories(directory);
    const Trajectory t = random_trajectory(4, 6, 20);
    t.to_json_file(directory / "real.json");
    // Read and write for the owner and read for the group is unlike what a new file gets under the
    // common umask of 022, which adds read for others. Permissions lost in the replacement would
    // therefore show.
    fs::permissions(directory / "real.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative and resolves against the link's directory, not the working directory.
    fs::create_symlink("real.json", directory / "link.json");

    // Thirty samples instead of twenty, so the old content cannot be mistaken for the new.
    const Trajectory other = random_trajectory(5, 6, 30);
    other.to_json_file(directory / "link.json");
    // Renaming over the link's own path would have turned it into a regular file and left
    // real.json with the old data.
    EXPECT_TRUE(fs::is_symlink(directory / "link.json"));
    expect_same(Trajectory::from_json_file(directory / "real.json"), other);
    EXPECT_EQ(fs::status(directory / "real.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Directory iteration has no fixed order; the set sorts the names for the comparison.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().native());
    }
    EXPECT_EQ(names, (std::set<std::string> {"link.json", "real.json"}));
    fs::remove_all(directory);
}

TEST(TrajectoryJson, FileErrors) {
    const auto missing = temp_file("missing.json");
    EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json_file(missing); }),
              "file: Failed to open trajectory file at '" + missing.native() + "': No such file or directory");
    // The parent directory does not exist, and saving must report that rather than create it.
    const auto no_directory = temp_file("no-such-directory") / "t.json";
    const Trajectory t = Trajectory::from_json(minimal_text);
    EXPECT_EQ(orvalt_message([&] { t.to_json_file(no_directory); }),
              "file: Failed to open trajectory file at '" + no_directory.native() + "': No such file or directory");
    // A full disk is reported instead of leaving a cut-off file behind silently.
    if (std::filesystem::exists("/dev/full")) {
        // 2000 samples of 6 joints hold 38000 numbers with their stamps, far more than a usual
        // stream buffer, so the device is written to well before the end.
        EXPECT_EQ(orvalt_message([&] { random_trajectory(1, 6, 2000).to_json_file("/dev/full"); }),
                  "file: Failed to write trajectory file at '/dev/full'");
    }
    const auto empty = temp_file("empty.json");
    // Creates an empty file and closes it at once. The braces matter: with parentheses this would
    // declare a variable named empty, not construct a temporary from the path.
    std::ofstream {empty};
    EXPECT_TRUE(orvalt_message([&] {
                    (void)Trajectory::from_json_file(empty);
                }).starts_with("file: The trajectory file at '" + empty.native() + "' is not valid JSON: "));
    std::filesystem::remove(empty);
    // A directory opens as a stream here and failed only on reading, with the stream's own error.
    const auto directory = temp_file("directory.json");
    std::filesystem::create_directories(directory);
    // Reading and writing must give the same message, so a directory is recognised in both
    // directions when opening.
    EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json_file(directory); }),
              "file: Failed to open trajectory file at '" + directory.native() + "': Is a directory");
    EXPECT_EQ(orvalt_message([&] { t.to_json_file(directory); }),
              "file: Failed to open trajectory file at '" + directory.native() + "': Is a directory");
    std::filesystem::remove(directory);
}

// Every row and filled vector is sized by the count: one far beyond any robot would take all
// memory before anything else went wrong.
TEST(TrajectoryJson, DegreesOfFreedomBeyondTheMaximumAreRefused) {
    auto j = json::parse(minimal_text);
    // With no samples there are no rows to contradict the count, so only the limit can cause the
    // refusal.
    j["positions"] = j["velocities"] = j["accelerations"] = j["times"] = json::array();
    // The same huge count as a float and as an integer, since whole floats are accepted as counts,
    // followed by the first value above the limit.
    for (const json& count : {json(1e12), json(1000000000000u), json(1025)}) {
        j["degrees_of_freedom"] = count;
        EXPECT_EQ(orvalt_message([&] { (void)j.get<Trajectory>(); }),
                  "trajectory: The trajectory has " + std::to_string(count.get<std::size_t>()) +
                      " degrees of freedom, more than the 1024 supported.")
            << count;
    }
    // The limit itself is still accepted.
    j["degrees_of_freedom"] = 1024;
    EXPECT_EQ(j.get<Trajectory>().degrees_of_freedom, 1024u);
}
