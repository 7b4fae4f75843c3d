// Motion-plan files: encoded files written here load into a planner whose stored motions then plan
// by name; the key comes from the call or the environment and is never shown; damaged files, wrong
// keys and documents of unsupported versions are refused with clear errors.

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temporary_home.hpp"
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/sampling/policy.hpp>

#include "encoded_plan.hpp"

using namespace orvalt;
using nlohmann::json;
using orvalt::testing::test_key;
using orvalt::testing::write_encoded;

namespace {

// Well formed, 32 digits in each literal and 64 together, so it passes the checks on length and
// digits. When it opens a file written with test_key, the failure therefore comes from decryption
// and not from key parsing.
const std::string other_key = "ffeeddccbbaa99887766554433221100"
                              "00112233445566778899aabbccddeeff";

// Each test builds one of these for itself, so files and planner state do not carry over between
// tests. Members are initialised in declaration order: home must stay above file, whose path is
// derived from it.
struct PlanFileScene {
    test::TemporaryHome home {"orvalt-motion-plan-test"};
    std::filesystem::path file = home.path / "cell.orvalt-plan";
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Planner> planner;
    const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    const std::vector<double> goal {0.9, -1.4, 1.6, -1.8, -1.57, 0.3};

    // A key exported in the shell that runs the tests would make the case without a key load
    // successfully, so the variable is removed first. The arm gets its name before the environment
    // and planner are built around it.
    PlanFileScene() {
        ::unsetenv("ORVALT_MOTION_PLAN_KEY");
        arm->name = "arm";
        planner = std::make_shared<Planner>(std::make_shared<Environment>(arm));
    }
    // Tests set the variable for the whole process. Removing it here also covers a test that a
    // failed ASSERT ends early, so the next one does not inherit its key.
    ~PlanFileScene() { ::unsetenv("ORVALT_MOTION_PLAN_KEY"); }
};

// The library's own to_json writes the motion, so the documents follow the format the loader reads
// instead of a copy kept by hand. Tests that need a broken motion edit the returned JSON.
json motion_json(const std::string& name, const std::vector<double>& start, const std::vector<double>& goal) {
    json j;
    to_json(j, Motion(name, nullptr, Waypoint(start), Waypoint(goal)));
    return j;
}

//! Zero weights for a six-joint network: the policy proposes the midpoint of start and goal.
json midpoint_parameters() {
    // Builds a matrix as an array of rows. A bias is a flat vector, which the callers get by
    // making a single row and taking its element 0.
    const auto zeros = [](std::size_t rows, std::size_t cols) {
        return json(std::vector<std::vector<double>>(rows, std::vector<double>(cols, 0.0)));
    };
    // The shapes must chain: twelve columns take six start and six goal values, two hidden layers
    // have four units each, and six rows come out, one per joint. Each bias is as long as its
    // weight has rows. Changing the arm's joint count means changing the 12 and both sixes.
    return {{"weight0", zeros(4, 12)}, {"bias0", zeros(1, 4)[0]}, {"weight1", zeros(4, 4)},
            {"bias1", zeros(1, 4)[0]}, {"weight2", zeros(6, 4)},  {"bias2", zeros(1, 6)[0]}};
}

// The entry's name and the name inside the motion are independent. An entry "pick-policy" around
// the motion "pick" yields a policy keyed "pick-policy" and a motion keyed "pick".
json with_policy(const std::string& name, const json& motion) {
    return {{"name", name}, {"motion", motion}, {"parameters", midpoint_parameters()}};
}

// Without parameters the entry adds a motion but no policy. The single row holds two values
// although the arm has six joints, and such an entry still loads.
json with_trajectory(const std::string& name, const json& motion) {
    return {{"name", name}, {"motion", motion}, {"trajectory", json::array({json::array({0.0, 0.0})})}};
}

// The versions are ones the loader accepts, so a test changes just the field it is about. The
// motions go in unchecked, which lets callers pass an array, an object, null or something
// malformed.
json document(const json& motions) {
    return {{"version", 1}, {"policy_version", "start-goal-position"}, {"nn_version", "v1"}, {"motions", motions}};
}

//! The OrvaltError a call throws; fails the test when it throws none.
std::optional<OrvaltError> error_of(const std::function<void()>& call) {
    // Catches OrvaltError and classes derived from it. Anything else passes through to the test
    // framework, which reports it as a failure, so an error of the wrong kind is not mistaken for
    // the expected one.
    try {
        call();
    } catch (const OrvaltError& error) {
        return error;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned. Callers assert that the optional is filled before they read it.
    ADD_FAILURE() << "no OrvaltError";
    return std::nullopt;
}

// The keys keep the map's iteration order. The comparisons with fixed lists such as {"pick",
// "place"} depend on that order as well as on the names.
std::vector<std::string> keys_of(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map) {
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

// Covers the whole path: write, decode, load, plan, then load again. "pick" comes with network
// parameters and "place" with a trajectory, so both kinds of entry are planned.
TEST(MotionPlanFiles, AnEncodedFileLoadsAndItsMotionsPlanByName) {
    PlanFileScene scene;
    const json plan = document(json::array({with_policy("pick", motion_json("pick", scene.start, scene.goal)),
                                            with_trajectory("place", motion_json("place", scene.goal, scene.start))}));
    write_encoded(scene.file, plan);
    // Decoding is checked by itself first. If this comparison holds and a later one fails, the
    // fault lies in how the planner takes the document in, not in the cipher or BSON step.
    EXPECT_EQ(Planner::load_encoded(scene.file, test_key), plan);

    scene.planner->load_motion_plan(scene.file, test_key);
    EXPECT_EQ(keys_of(scene.planner->motions), (std::vector<std::string> {"pick", "place"}));
    EXPECT_EQ(keys_of(scene.planner->policies), (std::vector<std::string> {"pick"}));
    // Taken before the second load, so that the last comparison can tell a newly built policy from
    // one that was kept.
    const auto pick_policy = scene.planner->policies.at("pick");

    // The two motions run in opposite directions, so a planner that mixed up the names or swapped
    // the end points would miss the expected positions by far more than the tolerance.
    for (const auto& [name, from, to] :
         {std::tuple {"pick", scene.start, scene.goal}, std::tuple {"place", scene.goal, scene.start}}) {
        SCOPED_TRACE(name);
        const auto result = scene.planner->plan(std::string(name));
        ASSERT_TRUE(result) << result.error().description;
        // An ASSERT, because front() and back() below are undefined on an empty trajectory.
        ASSERT_FALSE(result->positions.empty());
        for (std::size_t d = 0; d < 6; ++d) {
            // The first position must match the stored start to 1e-9, while the last may differ
            // from the stored goal by a thousand times as much.
            EXPECT_NEAR(result->positions.front()[d], from[d], 1e-9);
            EXPECT_NEAR(result->positions.back()[d], to[d], 1e-6);
        }
    }

    // A second load replaces every policy and keeps one motion per name.
    scene.planner->load_motion_plan(scene.file, test_key);
    // Two entries loaded twice give 2 motions, not 4: a motion whose name is already stored does
    // not add another.
    EXPECT_EQ(scene.planner->motions.size(), 2u);
    EXPECT_NE(scene.planner->policies.at("pick"), pick_policy);
}

// Goes through the key sources in turn: none, the environment, the call over the environment, then
// malformed keys from either.
TEST(MotionPlanFiles, TheKeyComesFromTheCallOrTheEnvironmentAndIsNeverShown) {
    PlanFileScene scene;
    // With no motions in the document, whether loading succeeds depends on the key alone.
    write_encoded(scene.file, document(json::array()));

    const auto unset = error_of([&] { scene.planner->load_motion_plan(scene.file); });
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->type, "motion-plan");
    EXPECT_EQ(unset->message, "No key is set for encoded motion-plan files: set ORVALT_MOTION_PLAN_KEY to 64 hex "
                              "digits (the AES-128 key, then the initialisation vector) or pass them to the "
                              "loading call.");

    ::setenv("ORVALT_MOTION_PLAN_KEY", test_key.c_str(), 1);
    EXPECT_NO_THROW(scene.planner->load_motion_plan(scene.file));
    ::setenv("ORVALT_MOTION_PLAN_KEY", other_key.c_str(), 1);
    // The environment now holds a key that cannot open this file, so the load succeeds only if the
    // key passed in the call takes precedence.
    EXPECT_NO_THROW(scene.planner->load_motion_plan(scene.file, test_key));

    struct Case {
        std::string key;
        std::string message;
    };
    // Forty digits, a "g", then the remaining 23: the length stays 64, so the length check passes
    // and the digit check has to find it. The bad character has index 40, which the message counts
    // from one as position 41.
    const std::string bad_digit = test_key.substr(0, 40) + "g" + test_key.substr(41);
    // The first key is cut to 32 digits, enough for the AES-128 key but without the initialisation
    // vector. The last has a trailing space, which is counted and not trimmed, giving 65.
    for (const auto& c : std::vector<Case> {
             {test_key.substr(0, 32),
              "The motion-plan key passed to the loading call has 32 characters, but it must be 64 hex digits (the "
              "AES-128 key, then the initialisation vector)."},
             {bad_digit,
              "The motion-plan key passed to the loading call holds a character that is not a hex digit at position "
              "41."},
             {test_key + " ",
              "The motion-plan key passed to the loading call has 65 characters, but it must be 64 hex digits (the "
              "AES-128 key, then the initialisation vector)."},
         }) {
        const auto error = error_of([&] { scene.planner->load_motion_plan(scene.file, c.key); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->type, "motion-plan");
        EXPECT_EQ(error->message, c.message);
    }
    ::setenv("ORVALT_MOTION_PLAN_KEY", bad_digit.c_str(), 1);
    // The same malformed key now arrives through the variable. The message has to name that
    // source, so that a user knows which setting to correct.
    const auto from_environment = error_of([&] { scene.planner->load_motion_plan(scene.file); });
    ASSERT_TRUE(from_environment);
    EXPECT_EQ(from_environment->message,
              "The motion-plan key in ORVALT_MOTION_PLAN_KEY holds a character that is not a hex digit at position "
              "41.");
    // The bad digit sits far behind the first 16 characters, so these are real key digits that a
    // message quoting the key would reveal.
    EXPECT_EQ(std::string(from_environment->what()).find(test_key.substr(0, 16)), std::string::npos);
}

// One planner serves all the cases. Entries that slipped in from a refused file would fail the
// emptiness checks of that case and of the ones after it.
TEST(MotionPlanFiles, DamagedFilesAndWrongKeysAreRefusedWithoutTouchingThePlanner) {
    PlanFileScene scene;
    // Encrypted in memory instead of straight to a file, so that each case can damage its own copy
    // of the same bytes.
    const auto sound = orvalt::testing::encrypt(
        json::to_bson(document(json::array({with_policy("pick", motion_json("pick", scene.start, scene.goal))}))),
        test_key);
    // The cipher works in blocks of 16 bytes, so more than 32 means at least three. A change in
    // the first block then spoils that block and one byte of the second, and the padding in the
    // last block stays intact.
    ASSERT_GT(sound.size(), 32u);
    // The padding check catches what breaks the last block or the length; damage further up is
    // left to the BSON reader, since the cipher carries no checksum.
    struct Case {
        std::string label;
        std::vector<unsigned char> bytes;
        std::string key;
        // Selects the expected message: true when decryption itself must fail, false when it
        // succeeds and the decrypted bytes turn out not to be BSON.
        bool padding_fails;
    };
    auto flipped_first = sound;
    // The first block holds the length field that opens a BSON document, so once it is garbled the
    // reader cannot accept the document.
    flipped_first[0] ^= 0x5a;
    auto flipped_last = sound;
    flipped_last.back() ^= 0x5a;
    // Cutting one byte leaves a length that is not a multiple of 16. Cutting 16 keeps whole
    // blocks, but the last one then ends in document data instead of padding. An empty file lacks
    // even the one block that padded data has at least.
    const std::vector<Case> cases {
        {"wrong key", sound, other_key, true},
        {"last byte cut", {sound.begin(), sound.end() - 1}, test_key, true},
        {"last block cut", {sound.begin(), sound.end() - 16}, test_key, true},
        {"last byte changed", flipped_last, test_key, true},
        {"empty", {}, test_key, true},
        {"first byte changed", flipped_first, test_key, false},
    };
    const std::string path = scene.file.native();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        orvalt::testing::write_bytes(scene.file, c.bytes);
        const auto error = error_of([&] { scene.planner->load_motion_plan(scene.file, c.key); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->type, "motion-plan");
        if (c.padding_fails) {
            // A wrong key and a damaged end look alike after decryption, so the message names both
            // possibilities instead of choosing one.
            EXPECT_EQ(error->message, "Could not decrypt the motion-plan file at " + path +
                                          ": the key does not fit it, or the file is damaged or cut short.");
        } else {
            // Only the opening is compared, because the text after the colon depends on what the
            // BSON reader found.
            EXPECT_TRUE(error->message.starts_with("The motion-plan file at " + path + " holds no motion plan: "))
                << error->message;
        }
        // Looks for the first eight digits of the key used in this case, so even a shortened key
        // in the message would fail the test.
        EXPECT_EQ(error->message.find(c.key.substr(0, 8)), std::string::npos);
        EXPECT_TRUE(scene.planner->motions.empty());
        EXPECT_TRUE(scene.planner->policies.empty());
    }
}

// Refusals that come before decryption. A path that is missing or is not a regular file gives the
// type "file", while a file over the size limit gives "motion-plan".
TEST(MotionPlanFiles, MissingUnreadableAndOversizedFilesAreRefused) {
    PlanFileScene scene;
    const auto missing = error_of([&] { Planner::load_encoded(scene.home.path / "none.orvalt-plan", test_key); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->type, "file");
    EXPECT_EQ(missing->message, "Could not find a file at " + (scene.home.path / "none.orvalt-plan").native());

    // A pipe is refused at once instead of waiting for a writer.
    const auto pipe = scene.home.path / "pipe.orvalt-plan";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A directory and a pipe both exist, so the check for a missing file lets them through. They
    // share one message, since the test is for a regular file and not for particular other kinds.
    for (const auto& path : {scene.home.path, pipe}) {
        const auto unreadable = error_of([&] { Planner::load_encoded(path, test_key); });
        ASSERT_TRUE(unreadable);
        EXPECT_EQ(unreadable->type, "file");
        EXPECT_EQ(unreadable->message, "Could not read the file at " + path.native() + ": it is not a regular file.");
    }

    // Refused by its size before a byte is read, so a sparse file will do.
    orvalt::testing::write_bytes(scene.file, {});
    // Growing the empty file sets its size without writing data, so the test needs little disk
    // space. The size is 16 bytes, one cipher block, above the limit.
    std::filesystem::resize_file(scene.file, Planner::max_motion_plan_file_size + 16);
    const auto oversized = error_of([&] { Planner::load_encoded(scene.file, test_key); });
    ASSERT_TRUE(oversized);
    EXPECT_EQ(oversized->type, "motion-plan");
    EXPECT_EQ(oversized->message, "The motion-plan file at " + scene.file.native() + " has " +
                                      std::to_string(Planner::max_motion_plan_file_size + 16) +
                                      " bytes, more than the " + std::to_string(Planner::max_motion_plan_file_size) +
                                      " bytes read.");
}

// Settles which documents load, which are refused, and what the planner holds afterwards. The
// table gives each document a new planner, and a last document uses an object for its motions.
TEST(MotionPlanFiles, DocumentsAreTakenInAsTheirVersionsAndEntriesSay) {
    PlanFileScene scene;
    const json pick = motion_json("pick", scene.start, scene.goal);
    const json place = motion_json("place", scene.goal, scene.start);
    // The policy and network versions matter once a policy has to be built. This document has a
    // trajectory only, so it loads although both are unknown.
    json unknown_versions = document(json::array({with_trajectory("pick", pick)}));
    unknown_versions["policy_version"] = "mystery";
    unknown_versions["nn_version"] = "v9";
    // The harmless entry comes first on purpose. "place" could load by itself, but the policy
    // after it is refused, and "place" must not remain in the planner.
    json unknown_policy = document(json::array({with_trajectory("place", place), with_policy("pick", pick)}));
    unknown_policy["policy_version"] = "mystery";
    // A null counts as absent: the entry loads from its trajectory and adds no policy.
    json null_parameters = with_trajectory("pick", pick);
    null_parameters["parameters"] = nullptr;
    // With the trajectory null and no parameters the entry has nothing to load from, so the load
    // fails and names the motion.
    json neither = with_trajectory("third", motion_json("third", scene.goal, scene.goal));
    neither["trajectory"] = nullptr;
    // Two values of one object under the same motion name: the later key's motion stays.
    json first_by_key = motion_json("same", scene.start, scene.goal);
    json second_by_key = motion_json("same", scene.goal, scene.start);

    struct Case {
        std::string label;
        // Hides the helper of the same name only inside this struct. The table below still calls
        // the function.
        json document;
        std::string error;  // empty: loads
        std::vector<std::string> motions;
        std::vector<std::string> policies;
    };
    // A missing version is read as 0, hence "v0". The value 1e300 fits no integer type and is
    // printed as the number it is, so the loader must not convert it first. In the last case two
    // good entries come before the incomplete one, and neither is kept.
    const std::vector<Case> cases {
        {"no version",
         {{"policy_version", "start-goal-position"}, {"nn_version", "v1"}},
         "The motion plan version v0 is not supported anymore.",
         {},
         {}},
        {"negative version",
         {{"version", -3}, {"policy_version", "start-goal-position"}, {"nn_version", "v1"}},
         "The motion plan version v-3 is not supported anymore.",
         {},
         {}},
        {"version beyond every integer",
         {{"version", 1e300}, {"policy_version", "start-goal-position"}, {"nn_version", "v1"}},
         "The motion plan version v1e+300 is not supported anymore.",
         {},
         {}},
        {"no network version",
         {{"version", 2}, {"policy_version", "start-goal-position"}},
         "Unknown version details of motion plan.",
         {},
         {}},
        {"no motions", {{"version", 1}, {"policy_version", "start-goal-position"}, {"nn_version", "v1"}}, "", {}, {}},
        {"null motions", document(nullptr), "", {}, {}},
        {"unknown versions, stored trajectories only", unknown_versions, "", {"pick"}, {}},
        {"unknown policy version", unknown_policy, "Unknown policy version 'mystery'", {}, {}},
        {"null parameters", document(json::array({null_parameters})), "", {"pick"}, {}},
        {"policy under another name",
         document(json::array({with_policy("pick-policy", pick)})),
         "",
         {"pick"},
         {"pick-policy"}},
        {"third entry incomplete",
         document(json::array({with_policy("pick", pick), with_trajectory("place", place), neither})),
         "Error while loading the motion 'third'.",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Planner planner(scene.arm);
        write_encoded(scene.file, c.document);
        if (c.error.empty()) {
            EXPECT_NO_THROW(planner.load_motion_plan(scene.file, test_key));
        } else {
            const auto error = error_of([&] { planner.load_motion_plan(scene.file, test_key); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->type, "motion-plan");
            EXPECT_EQ(error->message, c.error);
        }
        // Checked after refusals too: the lists for those cases are empty, so a refused document
        // must leave nothing in the new planner.
        EXPECT_EQ(keys_of(planner.motions), c.motions);
        EXPECT_EQ(keys_of(planner.policies), c.policies);
    }
    // The object's values were read in key order: "b" came last.
    Planner planner(scene.arm);
    // "b" is written first here, but a json object sorts its keys, so "a" is read before it. Both
    // motions are called "same", and the one from "b" replaces the one from "a", whose policy
    // stays.
    write_encoded(scene.file, document(json::object({{"b", with_trajectory("b", second_by_key)},
                                                     {"a", with_policy("a", first_by_key)}})));
    planner.load_motion_plan(scene.file, test_key);
    EXPECT_EQ(keys_of(planner.motions), (std::vector<std::string> {"same"}));
    EXPECT_EQ(keys_of(planner.policies), (std::vector<std::string> {"a"}));
    const auto same = std::get<Motion>(planner.get_motion("same"));
    // The motion from "b" runs from goal to start, so its start is scene.goal. Had the motion from
    // "a" stayed, this would be scene.start.
    EXPECT_EQ(std::get<Waypoint>(same.start).position, scene.goal);
}

// A file is taken in whole or not at all: what a damaged file holds before the damage never
// reaches the planner, and every error names the entry and the key that could not be read.
TEST(MotionPlanFiles, DamagedDocumentsAreNamedAndAddNothing) {
    PlanFileScene scene;
    const json pick = motion_json("pick", scene.start, scene.goal);
    json place_without_goal = motion_json("place", scene.goal, scene.start);
    place_without_goal.erase("goal");
    json unnamed = with_policy("pick", pick);
    unnamed["name"] = 5;
    // Starts from a valid document and replaces one top-level field, so the message can only
    // concern that field. Each call builds a new document, and changes do not add up.
    const auto document_with = [&](const char* key, const json& value) {
        json changed = document(json::array({with_policy("pick", pick)}));
        changed[key] = value;
        return changed;
    };
    const std::string file = " the motion-plan file at " + scene.file.native();
    // An entry is named by its own name if that can be read, as with 'place'. Otherwise its
    // location stands in: a zero-based index, so the second entry is motions[1], or the key of an
    // object, as in motions['b'].
    const std::vector<std::tuple<std::string, json, std::string>> cases {
        {"version not a number", document_with("version", "one"),
         "The motion-plan file at " + scene.file.native() + ": 'version' must be a number, not a string."},
        {"policy version not a string", document_with("policy_version", 3),
         "The motion-plan file at " + scene.file.native() + ": 'policy_version' must be a string, not a number."},
        {"motions neither an array nor an object", document_with("motions", "pick"),
         "The motion-plan file at " + scene.file.native() +
             " holds 'motions' as string, not as an array or an object."},
        {"second entry without a goal",
         document(json::array({with_policy("pick", pick), with_trajectory("place", place_without_goal)})),
         "Error while loading the motion entry 'place' from" + file + ": 'motion.goal' is missing."},
        {"name not a string", document(json::array({with_trajectory("place", pick), unnamed})),
         "Error while loading the motion entry at motions[1] from" + file + ": 'name' must be a string, not a number."},
        {"entry not an object", document(json::array({with_policy("pick", pick), 7})),
         "Error while loading the motion entry at motions[1] from" + file + ": it is number, not an object."},
        {"entry of an object without a motion",
         document(json::object({{"a", with_policy("pick", pick)}, {"b", json {{"trajectory", 1}}}})),
         "Error while loading the motion entry at motions['b'] from" + file + ": 'name' is missing."},
    };
    // Loaded beforehand so that the checks can also see a loss. A successful load replaces all
    // policies, so a load that cleared them before reading the new document would drop "earlier"
    // here.
    write_encoded(scene.file,
                  document(json::array({with_policy("earlier", motion_json("earlier", scene.start, scene.goal))})));
    scene.planner->load_motion_plan(scene.file, test_key);
    for (const auto& [label, damaged, message] : cases) {
        SCOPED_TRACE(label);
        write_encoded(scene.file, damaged);
        const auto error = error_of([&] { scene.planner->load_motion_plan(scene.file, test_key); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->type, "motion-plan");
        EXPECT_EQ(error->message, message);
        EXPECT_EQ(keys_of(scene.planner->motions), (std::vector<std::string> {"earlier"}));
        EXPECT_EQ(keys_of(scene.planner->policies), (std::vector<std::string> {"earlier"}));
    }
}

// The cipher carries no checksum, so a flipped bit reaches the BSON reader and the entry readers as
// a garbled block and one flipped bit in the next: whatever it becomes, it is refused with an OrvaltError or loads, and a refused file
// leaves the planner as it was.
TEST(MotionPlanFiles, EveryFlippedBitIsRefusedWithAnOrvaltErrorOrLoads) {
    PlanFileScene scene;
    const json pick = motion_json("pick", scene.start, scene.goal);
    const auto sound = orvalt::testing::encrypt(
        json::to_bson(document(json::array({with_policy("pick", pick), with_trajectory("place", pick)}))), test_key);
    int refused = 0;
    // One bit of every byte, a different one from byte to byte.
    for (std::size_t byte = 0; byte < sound.size(); ++byte) {
        // Evaluated as 8 * byte + ((byte * 5) % 8). Byte 1 gives position 5 and bit 13, byte 2
        // gives position 2 and bit 18. As 5 is odd, eight neighbouring bytes cover all eight
        // positions.
        const std::size_t bit = 8 * byte + byte * 5 % 8;
        // Copied anew for each byte, so every file differs from the sound one in exactly one bit.
        auto flipped = sound;
        flipped[byte] ^= static_cast<unsigned char>(1u << (bit % 8));
        orvalt::testing::write_bytes(scene.file, flipped);
        Planner& planner = *scene.planner;
        try {
            planner.load_motion_plan(scene.file, test_key);
            // Some flips leave a document that still loads. Its entries are removed here,
            // otherwise the emptiness check of the next refused file would see them.
            planner.motions.clear();
            planner.policies.clear();
        } catch (const OrvaltError&) {
            ++refused;
            EXPECT_TRUE(planner.motions.empty() && planner.policies.empty()) << "bit " << bit;
        } catch (const std::exception& error) {
            // An exception of another type means that damaged input got past the loader's own
            // error handling. The bit number in the message is enough to repeat the case.
            ADD_FAILURE() << "bit " << bit << ": " << error.what();
        }
    }
    // Without this the test would also pass if the loader accepted every damaged file.
    EXPECT_GT(refused, 0);
}
