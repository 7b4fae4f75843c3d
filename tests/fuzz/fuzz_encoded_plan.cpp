// Feeds arbitrary bytes to the encoded motion-plan reader as a whole file: decryption with the tests'
// key, the padding check, the BSON reader and the motion-plan loader behind them. OrvaltError and JSON
// library errors are the answers for bad input; anything else escaping, a crash or a sanitizer report
// is a finding.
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

std::filesystem::path encoded_file;
std::shared_ptr<orvalt::Planner> loading_planner;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto directory = fuzz::make_project("encoded_plan");
    fuzz::keep_to_scratch(directory.native());
    encoded_file = directory / "fuzz.orvalt-plan";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalt::testing::write_bytes(encoded_file, std::vector<unsigned char>(data, data + size));
    if (!loading_planner) {
        loading_planner = fuzz::small_scene();
    }
    // The loader only adds motions and policies; a fresh map per input keeps inputs independent.
    loading_planner->motions.clear();
    loading_planner->policies.clear();
    try {
        loading_planner->load_motion_plan(encoded_file, orvalt::testing::test_key);
    } catch (const nlohmann::json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    return 0;
}
