// The collision library's shapes of obstacles: boxes, capsules, cylinders, spheres, convex meshes
// and their hulls, kept per thread, and the height fields of depth maps, each checked as it enters.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <coal/shape/convex.h>

#include <orvalt/core/exceptions.hpp>

#include "../core/mesh_hull.hpp"
#include "collision_shapes.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

using ConvexShape = coal::Convex<Convex::Triangle>;

//! How far in front of max_depth a depth at or beyond it is kept, in metres.
constexpr double depth_map_clearance = 1e-5;

//! The collision library's convex shape; the points and triangles become the shape's own.
GeometryPtr convex_shape(std::vector<coal::Vec3s> points, std::vector<Convex::Triangle> triangles,
                         const std::string& source) {
    auto shared_points = std::make_shared<std::vector<coal::Vec3s>>(std::move(points));
    auto shared_triangles = std::make_shared<std::vector<Convex::Triangle>>(std::move(triangles));
    try {
        return std::make_shared<ConvexShape>(shared_points, static_cast<unsigned int>(shared_points->size()),
                                             shared_triangles, static_cast<unsigned int>(shared_triangles->size()));
    } catch (const std::logic_error&) {
        // The library keeps at most 254 neighbours per point, and says so in its own terms.
        throw OrvaltError("environment", "The convex mesh of " + source +
                                             " has a corner on more than 254 edges, more than the collision "
                                             "library can hold.");
    }
}

std::vector<coal::Vec3s> given_points(const Convex& convex) {
    std::vector<coal::Vec3s> points;
    points.reserve(convex.vertices.size());
    for (const auto& v : convex.vertices) {
        points.emplace_back(v[0], v[1], v[2]);
    }
    return points;
}

std::vector<Convex::Triangle> given_triangles(const Convex& convex) {
    std::vector<Convex::Triangle> triangles;
    triangles.reserve(convex.triangles.size());
    for (const auto& t : convex.triangles) {
        triangles.emplace_back(t[0], t[1], t[2]);
    }
    return triangles;
}

//! The most neighbours the collision library keeps for one point.
constexpr std::size_t most_neighbours = std::numeric_limits<unsigned char>::max() - 1;

//! Whether the mesh's triangles can serve as they are: they join every two corners the hull joins
//! across an angle (from any corner that is not the farthest in a direction, one of them then
//! leads farther), and no corner is on more edges than the library holds (a fan across a flat
//! face of many corners, as exporters write the caps of fine cylinders, can be).
bool given_triangles_serve(const Convex& convex, const ConvexHull& hull) {
    std::vector<std::array<std::uint64_t, 2>> edges;
    edges.reserve(convex.triangles.size() * 3);
    for (const auto& t : convex.triangles) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto a = t[k];
            const auto b = t[(k + 1) % 3];
            edges.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    // Counted as the library counts them: a triangle that repeats a corner makes it its own neighbour.
    std::vector<std::size_t> neighbours(convex.vertices.size(), 0);
    for (const auto& edge : edges) {
        ++neighbours[edge[0]];
        if (edge[1] != edge[0]) {
            ++neighbours[edge[1]];
        }
    }
    if (std::any_of(neighbours.begin(), neighbours.end(), [](std::size_t count) { return count > most_neighbours; })) {
        return false;
    }
    return std::all_of(hull.edges.begin(), hull.edges.end(),
                       [&](const auto& edge) { return std::binary_search(edges.begin(), edges.end(), edge); });
}

GeometryPtr hull_geometry(const Convex& convex, const std::string& source);

//! What a vector holds on the heap.
template <class T>
std::size_t heap_bytes(const std::vector<T>& values) {
    return values.capacity() * sizeof(T);
}

template <class T>
std::size_t heap_bytes(const std::shared_ptr<std::vector<T>>& values) {
    return values ? sizeof(*values) + heap_bytes(*values) : 0;
}

//! The memory of a convex shape of the collision library: its points, triangles, normals, offsets
//! and the neighbours of each point, which it lists in one further array.
std::size_t shape_bytes(const coal::CollisionGeometry& geometry) {
    const auto* shape = dynamic_cast<const ConvexShape*>(&geometry);
    if (shape == nullptr) {
        return sizeof(geometry);
    }
    std::size_t bytes = sizeof(ConvexShape) + heap_bytes(shape->points) + heap_bytes(shape->normals) +
                        heap_bytes(shape->offsets) + heap_bytes(shape->neighbors) + heap_bytes(shape->polygons) +
                        heap_bytes(shape->support_warm_starts.points) + heap_bytes(shape->support_warm_starts.indices);
    if (shape->neighbors) {
        for (const auto& neighbors : *shape->neighbors) {
            bytes += neighbors.count() * sizeof(unsigned int);
        }
    }
    return bytes;
}

//! The hull shapes of the large convex meshes this thread built lately, by their points and
//! triangles. A robot's links are rebuilt on every plan, and computing their hulls again costs
//! several times a whole free plan (a UR10e's free move: 0.6 ms without it, 3.3 ms with it);
//! the shapes are immutable, so one serves every object built from the same mesh.
//!
//! It keeps at most hull_cache_max_bytes (32 MiB), the shapes and the copies of their meshes
//! counted: a caller who builds ever new meshes (scanned or generated ones, added and removed all
//! day) starts afresh there, and one thread holds no more. The seven hulls of a UR10e's links take
//! 122 KiB. On the whole of bench_planner 28 of the 35 look-ups hit (80 %: the misses are those
//! seven, built once for all its scenes), as with the 1,024 hulls kept at most before.
class HullCache {
public:
    GeometryPtr find(const Convex& convex, std::uint64_t key) const {
        const auto found = entries_.find(key);
        if (found == entries_.end() || found->second.vertices != convex.vertices ||
            found->second.triangles != convex.triangles) {
            return nullptr;
        }
        return found->second.geometry;
    }

    void keep(const Convex& convex, std::uint64_t key, GeometryPtr geometry) {
        Entry entry {convex.vertices, convex.triangles, std::move(geometry), 0};
        entry.bytes = sizeof(Entry) + entry_overhead + heap_bytes(entry.vertices) + heap_bytes(entry.triangles) +
                      shape_bytes(*entry.geometry);
        if (entry.bytes > hull_cache_max_bytes) {
            return;
        }
        if (const auto found = entries_.find(key); found != entries_.end()) {
            bytes_ -= found->second.bytes;
            entries_.erase(found);
        }
        if (bytes_ + entry.bytes > hull_cache_max_bytes) {
            entries_.clear();
            bytes_ = 0;
        }
        bytes_ += entry.bytes;
        entries_.emplace(key, std::move(entry));
    }

    std::size_t bytes() const { return bytes_; }

    static std::uint64_t key_of(const Convex& convex) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        const auto mix = [&](std::uint64_t value) {
            hash ^= value;
            hash *= 0x100000001b3ULL;
        };
        for (const auto& v : convex.vertices) {
            for (const double x : v) {
                mix(std::bit_cast<std::uint64_t>(x));
            }
        }
        for (const auto& t : convex.triangles) {
            for (const auto index : t) {
                mix(index);
            }
        }
        mix(convex.vertices.size());
        return hash;
    }

private:
    //! The map's node and bucket, and the shared pointers' control blocks, roughly.
    static constexpr std::size_t entry_overhead = 256;
    struct Entry {
        std::vector<std::array<double, 3>> vertices;
        std::vector<std::array<std::uint64_t, 3>> triangles;
        GeometryPtr geometry;
        std::size_t bytes;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::size_t bytes_ {0};
};

HullCache& thread_hull_cache() {
    thread_local HullCache cache;
    return cache;
}

GeometryPtr cached_hull_geometry(const Convex& convex, const std::string& source) {
    auto& cache = thread_hull_cache();
    const auto key = HullCache::key_of(convex);
    if (auto geometry = cache.find(convex, key)) {
        return geometry;
    }
    auto geometry = hull_geometry(convex, source);
    cache.keep(convex, key, geometry);
    return geometry;
}

GeometryPtr hull_geometry(const Convex& convex, const std::string& source) {
    std::vector<coal::Vec3s> points;
    std::vector<Convex::Triangle> triangles;
    const auto hull = collision_hull(convex.vertices, source);
    if (hull.vertices.size() == convex.vertices.size() && given_triangles_serve(convex, hull)) {
        // Already the hull, its triangles climbing to every corner: kept as given.
        return convex_shape(given_points(convex), given_triangles(convex), source);
    }
    // The corners keep their order in the list, and the triangles are renumbered over them.
    std::vector<std::size_t> renumbered(convex.vertices.size(), 0);
    points.reserve(hull.vertices.size());
    for (const auto index : hull.vertices) {
        renumbered[index] = points.size();
        const auto& v = convex.vertices[index];
        points.emplace_back(v[0], v[1], v[2]);
    }
    triangles.reserve(hull.triangles.size());
    for (const auto& t : hull.triangles) {
        triangles.emplace_back(renumbered[t[0]], renumbered[t[1]], renumbered[t[2]]);
    }
    return convex_shape(std::move(points), std::move(triangles), source);
}

}  // namespace

GeometryPtr convex_geometry(const Convex& convex, const Obstacle& obstacle, std::size_t part, std::size_t parts) {
    for (const auto& t : convex.triangles) {
        for (const auto index : t) {
            // The collision library reads vertices by these indices without checking them.
            if (index >= convex.vertices.size()) {
                throw OrvaltError("environment", "The convex mesh of obstacle '" + obstacle.name +
                                                     "' has the vertex index " + std::to_string(index) + ", but only " +
                                                     std::to_string(convex.vertices.size()) + " vertices.");
            }
        }
    }
    const std::string source = mesh_source(obstacle, part, parts);
    // Every shape below reads every vertex, the given mesh and the hull alike.
    check_vertices(convex, source);
    // Up to this size the library's support search visits every point, so that any point list
    // collides as the body it spans. Beyond it, the search climbs from point to point along the
    // triangles' edges and stops at a repeated point, one inside or one that no triangle uses:
    // the shape must then be the hull itself, with its own triangles.
    if (convex.vertices.size() <= coal::ConvexBase::num_vertices_large_convex_threshold) {
        return convex_shape(given_points(convex), given_triangles(convex), source);
    }
    return cached_hull_geometry(convex, source);
}

//! A shape size must be a finite, non-negative length: the collision library builds a negative or
//! non-number size without complaint into a shape that never collides.
void check_size(const Obstacle& obstacle, const char* field, float value) {
    if (!(value >= 0.0f) || !std::isfinite(value)) {
        throw OrvaltError("environment", "The " + std::string(field) + " " + number_text(value) + " of obstacle '" +
                                             obstacle.name + "' is not a finite, non-negative length.");
    }
}

//! Depth values are numbers; one beyond every range (no return) is ignored like any beyond
//! max_depth.
void check_depths(const std::string& name, const std::vector<std::vector<double>>& depths) {
    for (std::size_t i = 0; i < depths.size(); ++i) {
        for (std::size_t j = 0; j < depths[i].size(); ++j) {
            const double depth = depths[i][j];
            if (std::isnan(depth) || depth == -std::numeric_limits<double>::infinity()) {
                throw OrvaltError("environment", "The depth " + number_text(depth) + " at row " + std::to_string(i) +
                                                     ", column " + std::to_string(j) + " of " + name +
                                                     " is not a number the map can hold.");
            }
        }
    }
}

std::string depth_map_name(const Obstacle& obstacle) { return "the depth map '" + obstacle.name + "'"; }

//! What the height field of a depth map needs to be built and tested: a positive extent, a
//! positive maximum depth, depth values that are numbers and an origin that keeps three axes.
void check_depth_map(const Obstacle& obstacle, const DepthMap& map) {
    const std::string name = depth_map_name(obstacle);
    if (!(map.x > 0.0f) || !std::isfinite(map.x) || !(map.y > 0.0f) || !std::isfinite(map.y)) {
        throw OrvaltError("environment", "The extent " + number_text(map.x) + " x " + number_text(map.y) + " of " +
                                             name + " is not a positive, finite size.");
    }
    if (!(map.max_depth > 0.0f) || !std::isfinite(map.max_depth)) {
        throw OrvaltError("environment", "The max_depth " + number_text(map.max_depth) + " of " + name +
                                             " is not a positive, finite depth.");
    }
    check_depths(name, map.depths);
    check_origin(obstacle);
    const double determinant = obstacle.origin.linear().determinant();
    if (!(std::abs(determinant) > 1e-6)) {
        throw OrvaltError("environment", "The origin of " + name + " is singular (its rotation has the determinant " +
                                             number_text(determinant) + ").");
    }
}

//! The heights of a depth map as a height field with this floor takes them. Depths at or beyond
//! max_depth are lifted just in front of the floor: a cell whose corners all sit on it has no
//! volume, which the library can neither build (an assertion) nor test (its own logic_error).
Eigen::MatrixXd field_heights(const std::vector<std::vector<double>>& depths, double floor) {
    return transform_depths(depths).cwiseMax(floor + depth_map_clearance);
}

namespace {

//! Bit for bit: a zero of the other sign counts as a change, which only builds the same shape again.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same_mesh(const Convex& a, const Convex& b) {
    return same_bits(a.vertices, b.vertices) && same_bits(a.triangles, b.triangles);
}

}  // namespace

bool same_shape(const Geometry& built, const Geometry& now) {
    if (built.index() != now.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            const auto& other = std::get<Shape>(now);
            if constexpr (std::is_same_v<Shape, Box>) {
                return shape.x == other.x && shape.y == other.y && shape.z == other.z;
            } else if constexpr (std::is_same_v<Shape, Capsule> || std::is_same_v<Shape, Cylinder>) {
                return shape.radius == other.radius && shape.length == other.length;
            } else if constexpr (std::is_same_v<Shape, Sphere>) {
                return shape.radius == other.radius;
            } else if constexpr (std::is_same_v<Shape, Convex>) {
                return same_mesh(shape, other);
            } else if constexpr (std::is_same_v<Shape, ConvexVector>) {
                return shape.size() == other.size() && std::equal(shape.begin(), shape.end(), other.begin(), same_mesh);
            } else {
                return true;  // a depth map
            }
        },
        built);
}

std::size_t thread_hull_cache_bytes() { return thread_hull_cache().bytes(); }

Frame depth_map_turn() { return Frame::Rx(-1.0, 0.0); }

Frame geometry_pose(const Obstacle& obstacle) {
    if (std::holds_alternative<DepthMap>(obstacle.collision)) {
        return obstacle.origin * depth_map_turn();
    }
    return obstacle.origin;
}

Eigen::MatrixXd transform_depths(const std::vector<std::vector<double>>& depths) {
    const std::size_t rows = depths.size();
    const std::size_t columns = rows > 0 ? depths.front().size() : 0;
    // The height field needs a cell, that is two grid lines each way, to build its boxes.
    if (rows < 2 || columns < 2) {
        throw OrvaltError("environment", "A depth map needs at least 2 rows and 2 columns, but has " +
                                             std::to_string(rows) + " rows and " + std::to_string(columns) +
                                             " columns.");
    }
    Eigen::MatrixXd heights(rows, columns);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto& row = depths[rows - 1 - i];
        if (row.size() != columns) {
            throw OrvaltError("environment", "Row " + std::to_string(rows - 1 - i) + " of the depth map has " +
                                                 std::to_string(row.size()) + " values, but row 0 has " +
                                                 std::to_string(columns) + ".");
        }
        for (std::size_t j = 0; j < columns; ++j) {
            heights(i, j) = -row[j];
        }
    }
    return heights;
}

}  // namespace orvalt
