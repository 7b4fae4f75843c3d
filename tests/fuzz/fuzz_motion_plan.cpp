// Feeds motion-plan documents to the motion-plan loader through an encoded file, the way a deployment's
// tooling makes one: the input is encrypted with the tests' key and loaded into a planner of a small
// scene. The first byte picks the form of the rest: JSON text, written as BSON (even), or the BSON
// bytes themselves (odd), so that both the document and the BSON reader are fuzzed past the cipher.
// OrvaltError and JSON library errors are the answers for bad input; anything else escaping, a crash
// or a sanitizer report is a finding. The motions a file stores are planned with a bounded planner,
// which takes the file's policies for them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/planner/planner.hpp"
#include "encoded_plan.hpp"
#include "fuzz_planning.hpp"
#include "fuzz_project.hpp"

namespace {

std::filesystem::path plan_file;

constexpr std::size_t planned_plan_motions = 2;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto directory = fuzz::make_project("motion_plan");
    fuzz::keep_to_scratch(directory.native());
    plan_file = directory / "fuzz.orvalt-plan";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using nlohmann::json;
    if (size == 0) {
        return 0;
    }
    std::vector<std::uint8_t> plaintext(data + 1, data + size);
    if (data[0] % 2 == 0) {
        const auto document = json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
        if (document.is_discarded() || !document.is_object()) {
            return 0;  // BSON holds only objects
        }
        try {
            plaintext = json::to_bson(document);
        } catch (const json::exception&) {
            return 0;  // keys holding a zero byte have no BSON form
        }
    }
    orvalt::testing::write_bytes(plan_file, orvalt::testing::encrypt(plaintext, orvalt::testing::test_key));

    const auto planner = fuzz::small_scene();
    try {
        planner->load_motion_plan(plan_file, orvalt::testing::test_key);
    } catch (const json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    // A failure midway keeps what loaded before it, and that plans too.
    std::size_t planned = 0;
    for (const auto& [name, motion] : planner->motions) {
        if (planned++ == planned_plan_motions) {
            break;
        }
        fuzz::plan_bounded(*planner, motion);
    }
    return 0;
}
