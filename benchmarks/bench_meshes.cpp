/*
 * Measures how long a mesh file takes to become a convex hull, and how long merging coincident
 * points takes by itself. The load benchmarks first generate a binary STL in the temporary
 * directory, then pass its path to a shared timing loop, which deletes the file afterwards, so
 * generation stays outside the measured time. The merging benchmark builds its points in memory
 * instead.
 */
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

using Point = std::array<float, 3>;

//! Streams triangles into a binary STL file whose count is fixed up front.
class StlWriter {
public:
    // The count goes out before the triangles and is not patched later, so the caller must follow
    // with exactly that many triangle() calls, two per quad().
    StlWriter(const fs::path& path, std::uint32_t count) : file_(path, std::ios::binary) {
        const std::string header(80, ' ');
        file_.write(header.data(), 80);
        file_.write(reinterpret_cast<const char*>(&count), 4);
    }

    void triangle(const Point& a, const Point& b, const Point& c) {
        const Point normal {0, 0, 0};
        const std::uint16_t attribute = 0;
        for (const auto* p : {&normal, &a, &b, &c}) {
            file_.write(reinterpret_cast<const char*>(p->data()), 12);
        }
        // These two bytes close the record: 4 × 12 + 2 = 50 bytes, the fixed size of a binary STL
        // triangle. Writing the parts singly keeps struct padding out.
        file_.write(reinterpret_cast<const char*>(&attribute), 2);
    }

    //! The quad a-b-c-d as two triangles.
    void quad(const Point& a, const Point& b, const Point& c, const Point& d) {
        triangle(a, b, c);
        triangle(a, c, d);
    }

private:
    std::ofstream file_;
};

// The process id keeps parallel runs apart; within one process the same name gives the same path.
fs::path bench_path(const std::string& name) {
    return fs::temp_directory_path() / ("orvalt_bench_" + name + "_" + std::to_string(::getpid()) + ".stl");
}

// A UV sphere of rings × 2·rings quads: every merged point lies on the hull, the hardest case
// for the hull (a scanned or organic part).
fs::path write_sphere(std::uint32_t rings) {
    const auto path = bench_path("sphere" + std::to_string(rings));
    const std::uint32_t segments = 2 * rings;
    const auto point = [&](std::uint32_t ring, std::uint32_t segment) {
        const double theta = std::numbers::pi * ring / rings;
        // The modulo sends the closing segment back to 0. Without it sin(2π) would come out
        // slightly off zero, and the seam would hold near-duplicates instead of equal points.
        const double phi = 2.0 * std::numbers::pi * (segment % segments) / segments;
        return Point {static_cast<float>(std::sin(theta) * std::cos(phi)),
                      static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta))};
    };
    StlWriter writer(path, rings * segments * 2);
    for (std::uint32_t ring = 0; ring < rings; ++ring) {
        for (std::uint32_t segment = 0; segment < segments; ++segment) {
            // In ring 0 the first and last corners are both the pole, so the second triangle has
            // no area. It is written all the same, which keeps the header's count true.
            writer.quad(point(ring, segment), point(ring + 1, segment), point(ring + 1, segment + 1),
                        point(ring, segment + 1));
        }
    }
    return path;
}

// A cube whose faces are n × n grids: most points lie inside flat faces, as in CAD exports.
fs::path write_box(std::uint32_t n) {
    const auto path = bench_path("box" + std::to_string(n));
    StlWriter writer(path, 6 * n * n * 2);
    // Runs from exactly -1 at i = 0 to exactly 1 at i = n, so the rims of neighbouring faces have
    // equal coordinates and can merge.
    const auto grid = [&](std::uint32_t i) { return static_cast<float>(-1.0 + 2.0 * i / n); };
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            const auto point = [&](std::uint32_t i, std::uint32_t j) {
                Point p {};
                p[axis] = side;
                p[(axis + 1) % 3] = grid(i);
                p[(axis + 2) % 3] = grid(j);
                return p;
            };
            for (std::uint32_t i = 0; i < n; ++i) {
                for (std::uint32_t j = 0; j < n; ++j) {
                    writer.quad(point(i, j), point(i + 1, j), point(i + 1, j + 1), point(i, j + 1));
                }
            }
        }
    }
    return path;
}

void load(benchmark::State& state, const fs::path& path) {
    std::size_t vertices = 0;
    std::size_t triangles = 0;
    for (auto _ : state) {
        auto parts = orvalt::Convex::load_from_file(path, std::nullopt);
        vertices = parts.at(0).vertices.size();
        triangles = parts.at(0).triangles.size();
        benchmark::DoNotOptimize(parts);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["hull_triangles"] = static_cast<double>(triangles);
    // The framework may call a benchmark several times to settle its iteration count. The file can
    // go here because the callers write it anew on each call.
    fs::remove(path);
}

// 500 rings: 1,000,000 file triangles, 500,002 distinct points.
void load_sphere_stl(benchmark::State& state) { load(state, write_sphere(static_cast<std::uint32_t>(state.range(0)))); }

// 289 cells per edge: 1,002,252 file triangles.
void load_box_stl(benchmark::State& state) { load(state, write_box(static_cast<std::uint32_t>(state.range(0)))); }

// The merging step alone, on the 3,000,000 points of a 1,000,000-triangle file.
void merge_points(benchmark::State& state) {
    std::vector<orvalt::CoordWithIndex> points;
    const std::uint32_t rings = 500;
    for (std::uint32_t ring = 0; ring < rings; ++ring) {
        for (std::uint32_t segment = 0; segment < 2 * rings * 3; ++segment) {
            const double theta = std::numbers::pi * ring / rings;
            // Integer division gives three successive points the same angle: segments 0 to 2 get
            // 0, 3 to 5 get π/500, the last three 999π/500.
            const double phi = std::numbers::pi * (segment / 3) / rings;
            points.push_back({static_cast<float>(std::sin(theta) * std::cos(phi)),
                              static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta)),
                              points.size()});
        }
    }
    std::vector<std::uint64_t> indices(points.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = i;
    }
    for (auto _ : state) {
        // The copies are made with the clock stopped, so each iteration merges the same unmerged
        // points and only the merge is timed.
        state.PauseTiming();
        auto work_points = points;
        auto work_indices = indices;
        std::vector<float> vertices;
        state.ResumeTiming();
        orvalt::stl_remove_doubles(vertices, work_indices, work_points);
        benchmark::DoNotOptimize(vertices);
    }
}

}  // namespace

BENCHMARK(load_sphere_stl)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(load_box_stl)->Arg(289)->Unit(benchmark::kMillisecond);
BENCHMARK(merge_points)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
