// Feeds parsed JSON to the readers of scene values. JSON library errors and OrvaltError are
// the answers for bad input; anything else escaping, a crash or a sanitizer report is a finding.
// Whatever reads successfully is written back, which must not fail either but for the JSON
// library's own encoding errors.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/camera.hpp"
#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "orvalt/core/frame.hpp"
#include "orvalt/core/obstacle.hpp"

namespace {

std::filesystem::path project_directory() {
    return std::filesystem::temp_directory_path() / ("orvalt_fuzz_json_" + std::to_string(::getpid()));
}

// A small project directory, so that file references can also succeed: a.stl and b.obj.
void make_project() {
    const auto directory = project_directory();
    std::filesystem::create_directories(directory);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(project_directory(), ignored);
    });
    std::ofstream(directory / "a.stl") << "solid a\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                          "vertex 0 1 0\nendloop\nendfacet\nfacet normal 0 0 0\nouter loop\n"
                                          "vertex 0 0 1\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    std::ofstream(directory / "b.obj") << "o x\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n";
    orvalt::Convex::base_path = directory;
}

template <class Value, class Read>
void read_and_write(const nlohmann::json& j, Read read) {
    Value value {};
    try {
        read(j, value);
    } catch (const nlohmann::json::exception&) {
        return;
    } catch (const orvalt::OrvaltError&) {
        return;
    }
    try {
        const nlohmann::json written = value;
        (void)written.dump();
    } catch (const nlohmann::json::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_project();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) {
        return 0;
    }
    using namespace orvalt;
    read_and_write<std::vector<Convex>>(j, [](const auto& in, auto& out) { from_json(in, out); });
    read_and_write<FileReference>(j, [](const auto& in, auto& out) { from_json(in, out); });
    read_and_write<Obstacle>(j, [](const auto& in, auto& out) { from_json(in, out); });
    read_and_write<Camera>(j, [](const auto& in, auto& out) { from_json(in, out); });
    read_and_write<Frame>(j, [](const auto& in, auto& out) { from_json(in, out); });
    read_and_write<Twist>(j, [](const auto& in, auto& out) { from_json(in, out); });
    return 0;
}
