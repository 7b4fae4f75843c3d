#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvalt/core/convex.hpp"

namespace fs = std::filesystem;

namespace {

// A UV sphere of rings × 2·rings quads, two triangles each: every merged point lies on the hull,
// the hardest case for the hull and the usual shape of a scanned or CAD-exported part.
fs::path write_sphere_stl(std::uint32_t rings) {
    const auto path = fs::temp_directory_path() /
                      ("orvalt_bench_sphere_" + std::to_string(::getpid()) + "_" + std::to_string(rings) + ".stl");
    const std::uint32_t segments = 2 * rings;
    const auto point = [&](std::uint32_t ring, std::uint32_t segment) {
        const double theta = std::numbers::pi * ring / rings;
        const double phi = 2.0 * std::numbers::pi * (segment % segments) / segments;
        return std::array<float, 3> {static_cast<float>(std::sin(theta) * std::cos(phi)),
                                     static_cast<float>(std::sin(theta) * std::sin(phi)),
                                     static_cast<float>(std::cos(theta))};
    };

    std::ofstream file(path, std::ios::binary);
    const std::string header(80, ' ');
    file.write(header.data(), 80);
    const std::uint32_t count = rings * segments * 2;
    file.write(reinterpret_cast<const char*>(&count), 4);
    const auto write_triangle = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
        const std::array<float, 3> normal {0, 0, 0};
        const std::uint16_t attribute = 0;
        file.write(reinterpret_cast<const char*>(normal.data()), 12);
        file.write(reinterpret_cast<const char*>(a.data()), 12);
        file.write(reinterpret_cast<const char*>(b.data()), 12);
        file.write(reinterpret_cast<const char*>(c.data()), 12);
        file.write(reinterpret_cast<const char*>(&attribute), 2);
    };
    for (std::uint32_t ring = 0; ring < rings; ++ring) {
        for (std::uint32_t segment = 0; segment < segments; ++segment) {
            const auto p00 = point(ring, segment);
            const auto p01 = point(ring, segment + 1);
            const auto p10 = point(ring + 1, segment);
            const auto p11 = point(ring + 1, segment + 1);
            write_triangle(p00, p10, p11);
            write_triangle(p00, p11, p01);
        }
    }
    return path;
}

void load_sphere_stl(benchmark::State& state) {
    const auto rings = static_cast<std::uint32_t>(state.range(0));
    const auto path = write_sphere_stl(rings);
    std::size_t triangles = 0;
    for (auto _ : state) {
        auto parts = orvalt::Convex::load_from_file(path, std::nullopt);
        triangles = parts.at(0).triangles.size();
        benchmark::DoNotOptimize(parts);
    }
    state.counters["file_triangles"] = static_cast<double>(rings) * rings * 4;
    state.counters["hull_triangles"] = static_cast<double>(triangles);
    fs::remove(path);
}

}  // namespace

// 500 rings: 1,000,000 file triangles; 50 rings: 10,000.
BENCHMARK(load_sphere_stl)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
