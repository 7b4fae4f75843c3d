// Feeds arbitrary bytes to the STL readers the way a file would reach them. Only OrvaltError may
// leave the readers; anything else, a crash or a sanitizer report is a finding.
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
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data + 1), size - 1), std::ios::binary);
    try {
        if (orvalt::is_stl_file_ascii(stream)) {
            orvalt::load_stl_ascii("fuzz.stl", stream, scale);
        } else {
            orvalt::load_stl_binary("fuzz.stl", stream, scale);
        }
    } catch (const orvalt::OrvaltError&) {
    }
    return 0;
}
