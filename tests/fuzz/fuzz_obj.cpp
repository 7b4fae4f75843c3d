// Feeds arbitrary text to the OBJ reader. Only OrvaltError may leave it; anything else, a crash
// or a sanitizer report is a finding.
#include <sstream>
#include <string>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "fuzz_mesh_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto scale = fuzz_scale(data[0]);
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    try {
        orvalt::load_obj("fuzz.obj", stream, scale);
    } catch (const orvalt::OrvaltError&) {
    }
    return 0;
}
