// Fingerprints of the plans of the benchmark's scenes: 10 seeded pairs in each of the free, pillar,
// shelf and clutter scenes, planned with the default parameters and reseeded per pair as the
// benchmark does. Each plan's outcome, duration and a hash of its sample times and positions are
// compared with tests/data/plan_fingerprints.txt, so that any change of what the planner returns
// shows, pair by pair, with the durations before and after.
//
// A change that is meant to alter plans rewrites the file with
//   ORVALT_WRITE_FINGERPRINTS=1 build/tests/test_planner --gtest_filter='PlanFingerprints.*'
// and says in its commit which plans changed and by how much duration.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>

#include "planning_scenes.hpp"
#include "temporary_home.hpp"

namespace orvalt {
namespace {

constexpr std::size_t pairs_per_scene = 10;
const std::string fingerprint_file = std::string(ORVALT_TEST_DATA) + "/plan_fingerprints.txt";

struct Fingerprint {
    std::string outcome;  // "ok" or the planning error's code
    double duration {0.0};
    std::uint64_t hash {0};
};

//! FNV-1a over the bits of each value rounded to a nanosecond or nanoradian, so that the hash
//! speaks of the plan and not of the last bit of a sum.
class Hash {
public:
    void add(double value) {
        const double rounded = std::round(value * 1e9);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &rounded, sizeof bits);
        for (int k = 0; k < 8; ++k) {
            state_ ^= (bits >> (8 * k)) & 0xffU;
            state_ *= 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return state_; }

private:
    std::uint64_t state_ {0xcbf29ce484222325ULL};
};

Fingerprint fingerprint(const std::expected<Trajectory, PlanningError>& result) {
    Fingerprint print;
    if (!result) {
        print.outcome = std::to_string(result.error().code);
        return print;
    }
    print.outcome = "ok";
    print.duration = result->duration;
    Hash hash;
    hash.add(result->duration);
    for (std::size_t k = 0; k < result->times.size(); ++k) {
        hash.add(result->times[k]);
        for (const double q : result->positions[k]) {
            hash.add(q);
        }
    }
    print.hash = hash.value();
    return print;
}

using Fingerprints = std::map<std::string, Fingerprint>;

Fingerprints plan_every_scene() {
    Fingerprints prints;
    std::vector<test::PlanningScene> scenes = test::make_planning_scenes();
    scenes.push_back(test::make_clutter_scene());
    for (const auto& scene : scenes) {
        Planner planner(scene.environment);
        const auto pairs = scene.pairs(pairs_per_scene);
        for (std::size_t index = 0; index < pairs.size(); ++index) {
            const auto& pair = pairs[index];
            const Motion motion("fingerprint", scene.arm, Waypoint(pair.start), Waypoint(pair.goal));
            planner.set_seed(std::uint32_t(index + 1));
            const auto result =
                planner.plan_collision_free(Waypoint(pair.start), Waypoint(pair.goal), scene.arm, motion);
            prints[scene.name + " " + std::to_string(index)] = fingerprint(result);
        }
    }
    return prints;
}

std::string line(const std::string& key, const Fingerprint& print) {
    std::ostringstream out;
    out << key << ' ' << print.outcome << ' ' << std::setprecision(17) << print.duration << ' ' << std::hex
        << print.hash;
    return out.str();
}

Fingerprints read_fingerprints(const std::string& path) {
    Fingerprints prints;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream fields(text);
        std::string scene, index;
        Fingerprint print;
        fields >> scene >> index >> print.outcome >> print.duration >> std::hex >> print.hash;
        prints[scene + " " + index] = print;
    }
    return prints;
}

TEST(PlanFingerprints, BenchScenePlansAreThoseRecorded) {
    const test::TemporaryHome home("orvalt-fingerprints");
    const Fingerprints planned = plan_every_scene();
    ASSERT_EQ(planned.size(), 4 * pairs_per_scene);

    if (std::getenv("ORVALT_WRITE_FINGERPRINTS") != nullptr) {
        std::ofstream out(fingerprint_file);
        out << "# scene pair outcome duration hash (tests/planner/test_plan_fingerprints.cpp)\n";
        for (const auto& [key, print] : planned) {
            out << line(key, print) << '\n';
        }
        GTEST_SKIP() << "wrote " << fingerprint_file;
    }

    const Fingerprints recorded = read_fingerprints(fingerprint_file);
    ASSERT_EQ(recorded.size(), planned.size()) << "cannot read " << fingerprint_file;
    std::size_t changed = 0;
    for (const auto& [key, print] : planned) {
        const auto found = recorded.find(key);
        ASSERT_NE(found, recorded.end()) << key;
        const Fingerprint& was = found->second;
        if (was.outcome != print.outcome || was.hash != print.hash) {
            ++changed;
            ADD_FAILURE() << key << " changed: was " << line(key, was) << ", now " << line(key, print);
        }
    }
    EXPECT_EQ(changed, 0U);
}

}  // namespace
}  // namespace orvalt
