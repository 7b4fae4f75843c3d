// What a trajectory refuses to read or write: a duration its times contradict, samples that could
// not be read back, a size no robot has, and JSON values of the wrong kind, named by their key.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/trajectory.hpp>

#include "motion_tests.hpp"

using nlohmann::json;
using orvalt::OrvaltError;
using orvalt::Trajectory;
using orvalt::test::orvalt_message;

namespace {

// A valid trajectory with one joint and two samples. It is parsed anew on each call, so a test can
// spoil one key without affecting other cases.
json two_samples() {
    return json::parse(R"({"id": "", "motion": "", "degrees_of_freedom": 1, "duration": 1.0, "times": [0.0, 1.0],
                           "positions": [[0.0], [1.0]], "velocities": [[0.0], [0.0]],
                           "accelerations": [[0.0], [0.0]]})");
}

}  // namespace

// A duration may equal the last stamp or the span from first to last. With times 0.5 and 1.0 a
// duration of 0.5 is the span and passes; with 0.0 and 1.0 it is neither and is refused.
TEST(TrajectoryChecks, DurationMustAgreeWithTheTimes) {
    struct Case {
        json duration;
        json times;
        std::string message;
    };
    // The 1e-12 case shows that the comparison has a tolerance, so rounding in a stored duration
    // is harmless. Negative zero passes because it does not compare less than zero.
    const std::vector<Case> cases {
        {-1.0, {0.0, 1.0}, "trajectory: The value '-1' of 'duration' is negative."},
        {100.0, {0.0, 1.0}, "trajectory: The value '100' of 'duration' contradicts 'times', which end at 1."},
        {0.5, {0.0, 1.0}, "trajectory: The value '0.5' of 'duration' contradicts 'times', which end at 1."},
        {1.0, {0.0, 1.0}, "no error"},
        {1.0 + 1e-12, {0.0, 1.0}, "no error"},
        {0.5, {0.5, 1.0}, "no error"},  // a cut-out trajectory keeping its first time stamp
        {-0.0, {0.0, 0.0}, "no error"},
    };
    for (const auto& c : cases) {
        json j = two_samples();
        j["duration"] = c.duration;
        j["times"] = c.times;
        // Goes through text rather than the JSON tree, so the reader sees what a stored trajectory
        // would contain.
        EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json(j.dump()); }), c.message) << c.duration;
    }
}

TEST(TrajectoryChecks, WhatCannotBeReadBackIsNotWritten) {
    const Trajectory good = Trajectory::from_json(two_samples().dump());
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one damages
        // its argument in place.
        void (*change)(Trajectory&);
        std::string message;
    };
    // Each entry breaks one rule in an otherwise good trajectory. The infinite time also disagrees
    // with the duration of 1, but it must be reported as not finite, which points at the real
    // cause.
    const Case cases[] = {
        {"not a number", [](Trajectory& t) { t.positions[1][0] = std::nan(""); },
         "trajectory: The value 'nan' at index 0 of 'positions[1]' is not finite."},
        {"infinite time", [](Trajectory& t) { t.times[1] = INFINITY; },
         "trajectory: The value 'inf' at index 1 of 'times' is not finite."},
        {"negative duration", [](Trajectory& t) { t.duration = -1.0; },
         "trajectory: The value '-1' of 'duration' is negative."},
        {"missing row", [](Trajectory& t) { t.velocities.pop_back(); },
         "trajectory: 'velocities' has 1 rows, while 'times' has 2 entries."},
        {"short row", [](Trajectory& t) { t.accelerations[0].clear(); },
         "trajectory: Row 0 of 'accelerations' has 0 values, while degrees_of_freedom is '1'."},
    };
    // The process id keeps test runs that go on at the same time from sharing the file.
    const auto path =
        std::filesystem::temp_directory_path() / ("trajectory_checks_" + std::to_string(getpid()) + ".json");
    // Puts good content in place first, so the refused saves below have something they could
    // destroy.
    good.to_json_file(path);
    for (const auto& c : cases) {
        Trajectory t = good;
        c.change(t);
        EXPECT_EQ(orvalt_message([&] { (void)t.to_json(); }), c.message) << c.name;
        // The path is writable, so the error can only come from the content, and it must match the
        // one from to_json.
        EXPECT_EQ(orvalt_message([&] { t.to_json_file(path); }), c.message) << c.name;
    }
    // The file written before is left as it was.
    EXPECT_EQ(Trajectory::from_json_file(path).positions, good.positions);
    std::filesystem::remove(path);
}

TEST(TrajectoryChecks, SizesBeyondTheLimitAreRefused) {
    // The count is 2 to the power of 40, which is 1099511627776.
    const std::string message = "trajectory: The trajectory has 1099511627776 degrees of freedom, more than the "
                                "1024 supported.";
    // The constructor itself refuses, before any row exists.
    EXPECT_EQ(orvalt_message([] { Trajectory t(std::size_t {1} << 40); }), message);
    Trajectory t(2);
    // The field can be changed after construction, so the constructor's check is not enough:
    // methods that size vectors by the count have to check it again.
    t.degrees_of_freedom = std::size_t {1} << 40;
    EXPECT_EQ(orvalt_message([&] { (void)t.get_min_position(); }), message);
    EXPECT_EQ(orvalt_message([&] { (void)t.to_json(); }), message);
    // The limit is inclusive.
    EXPECT_EQ(Trajectory(1024).degrees_of_freedom, 1024u);
}

// The text and file readers are where outside JSON enters: a value of the wrong kind is named by its
// key, as a user wrote it, instead of the JSON library's own words.
TEST(TrajectoryChecks, JsonErrorsNameTheKey) {
    struct Case {
        const char* key;
        json value;
        // Holds only the part after the reader's prefix, which is added where the messages are
        // compared.
        std::string message;
    };
    // Nested values are named by their full path: in [[0.0], [true]] the boolean is entry 0 of row
    // 1, hence 'positions[1][0]'. Braces around a single value, as in {1}, build a JSON array and
    // not the bare number.
    const std::vector<Case> cases {
        {"duration", nullptr, "'duration' must be a number, not null."},
        {"degrees_of_freedom", "two", "'degrees_of_freedom' must be a number, not a string."},
        {"times", json::object(), "'times' must be an array, not an object."},
        {"times", {0.0, "1"}, "'times[1]' must be a number, not a string."},
        {"positions", {{0.0}, {true}}, "'positions[1][0]' must be a number, not a boolean."},
        {"positions", {{0.0}, 1.0}, "'positions[1]' must be an array, not a number."},
        {"velocities", 3, "'velocities' must be an array, not a number."},
        {"motion", {1}, "'motion' must be a string, not an array."},
    };
    for (const auto& c : cases) {
        json j = two_samples();
        j[c.key] = c.value;
        EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json(j.dump()); }),
                  "trajectory: The trajectory text: " + c.message)
            << c.key;
    }
    // An absent key needs its own case, since assigning a value can only give a key the wrong
    // kind.
    json missing = two_samples();
    missing.erase("accelerations");
    EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json(missing.dump()); }),
              "trajectory: The trajectory text: 'accelerations' is missing.");

    const auto path =
        std::filesystem::temp_directory_path() / ("trajectory_keys_" + std::to_string(getpid()) + ".json");
    json j = two_samples();
    j["duration"] = nullptr;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << j.dump();
    // Same fault as in the table, but the file reader's prefix carries the path.
    EXPECT_EQ(orvalt_message([&] { (void)Trajectory::from_json_file(path); }),
              "trajectory: The trajectory file at '" + path.native() + "': 'duration' must be a number, not null.");
    // Opening truncates the file, leaving only text that stops before the value. This is a syntax
    // error, reported under "file" and not under "trajectory" like a value of the wrong kind.
    std::ofstream(path) << "{\"duration\": ";
    // Only the beginning is compared, because the rest is the JSON parser's own wording.
    EXPECT_TRUE(orvalt_message([&] {
                    (void)Trajectory::from_json_file(path);
                }).starts_with("file: The trajectory file at '" + path.native() + "' is not valid JSON: "));
    std::filesystem::remove(path);
}
