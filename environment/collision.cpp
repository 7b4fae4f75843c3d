#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <coal/hfield.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include "../core/mesh_hull.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

using ConvexShape = coal::Convex<Convex::Triangle>;
using HeightField = coal::HeightField<coal::AABB>;
using GeometryPtr = std::shared_ptr<coal::CollisionGeometry>;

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

//! Whether the mesh's triangles join every two corners the hull joins across an angle: from any
//! corner that is not the farthest in a direction, one of them then leads farther.
bool has_every_edge(const Convex& convex, const ConvexHull& hull) {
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

GeometryPtr convex_geometry(const Convex& convex, const Obstacle& obstacle, std::size_t part, std::size_t parts) {
    for (const auto& t : convex.triangles) {
        for (const auto index : t) {
            // The collision library reads vertices by these indices without checking them.
            if (index >= convex.vertices.size()) {
                throw OrvaltError("environment", "The convex mesh of obstacle '" + obstacle.name +
                                                     "' has the vertex index " + std::to_string(index) +
                                                     ", but only " + std::to_string(convex.vertices.size()) +
                                                     " vertices.");
            }
        }
    }
    const std::string source = (parts > 1 ? "part " + std::to_string(part) + " of " : std::string()) + "obstacle '" +
                               obstacle.name + "'";
    // Up to this size the library's support search visits every point, so that any point list
    // collides as the body it spans. Beyond it, the search climbs from point to point along the
    // triangles' edges and stops at a repeated point, one inside or one that no triangle uses:
    // the shape must then be the hull itself, with its own triangles.
    if (convex.vertices.size() <= coal::ConvexBase::num_vertices_large_convex_threshold) {
        return convex_shape(given_points(convex), given_triangles(convex), source);
    }
    return cached_hull_geometry(convex, source);
}

GeometryPtr hull_geometry(const Convex& convex, const std::string& source) {
    std::vector<coal::Vec3s> points;
    std::vector<Convex::Triangle> triangles;
    const auto hull = collision_hull(convex.vertices, source);
    if (hull.vertices.size() == convex.vertices.size() && has_every_edge(convex, hull)) {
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

std::string number_text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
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
    if (!obstacle.origin.matrix().allFinite()) {
        throw OrvaltError("environment", "The origin of " + name + " holds a value that is not a finite number.");
    }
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

//! Calls add(geometry) for every collision geometry of the obstacle, in order.
template <class Add>
void for_each_geometry(const Obstacle& obstacle, Add&& add) {
    std::visit(
        [&](const auto& shape) {
            using Shape = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<Shape, Box>) {
                check_size(obstacle, "box side x", shape.x);
                check_size(obstacle, "box side y", shape.y);
                check_size(obstacle, "box side z", shape.z);
                add(std::make_shared<coal::Box>(double(shape.x), double(shape.y), double(shape.z)));
            } else if constexpr (std::is_same_v<Shape, Capsule>) {
                check_size(obstacle, "capsule radius", shape.radius);
                check_size(obstacle, "capsule length", shape.length);
                add(std::make_shared<coal::Capsule>(double(shape.radius), double(shape.length)));
            } else if constexpr (std::is_same_v<Shape, Cylinder>) {
                check_size(obstacle, "cylinder radius", shape.radius);
                check_size(obstacle, "cylinder length", shape.length);
                add(std::make_shared<coal::Cylinder>(double(shape.radius), double(shape.length)));
            } else if constexpr (std::is_same_v<Shape, Sphere>) {
                check_size(obstacle, "sphere radius", shape.radius);
                add(std::make_shared<coal::Sphere>(double(shape.radius)));
            } else if constexpr (std::is_same_v<Shape, Convex>) {
                // A mesh reference without loaded vertices has no volume to collide with; the
                // collision library cannot take an empty point set.
                if (!shape.vertices.empty()) {
                    add(convex_geometry(shape, obstacle, 0, 1));
                }
            } else if constexpr (std::is_same_v<Shape, ConvexVector>) {
                for (std::size_t k = 0; k < shape.size(); ++k) {
                    if (!shape[k].vertices.empty()) {
                        add(convex_geometry(shape[k], obstacle, k, shape.size()));
                    }
                }
            } else if constexpr (std::is_same_v<Shape, DepthMap>) {
                check_depth_map(obstacle, shape);
                const float min_height = -shape.max_depth;
                add(std::make_shared<HeightField>(double(shape.x), double(shape.y),
                                                  field_heights(shape.depths, double(min_height)),
                                                  double(min_height)));
            }
        },
        obstacle.collision);
}

bool is_height_field(const coal::CollisionObject& object) {
    return object.collisionGeometry()->getObjectType() == coal::OT_HFIELD;
}

void pose(coal::CollisionObject& object, const Frame& frame) {
    object.setTransform(frame.linear(), frame.translation());
    object.computeAABB();
}

//! The solver stops once its distance estimate is within its tolerance of the true distance, so a
//! pair whose estimate lies within the tolerance of its margin may still come closer than the
//! margin. The library's own threshold is far below the tolerance: without contact computation a
//! pair without margin would have overlaps of up to millimetres called free. The threshold makes
//! up what the margin leaves of the tolerance; a margin of at least the tolerance needs none.
double contact_threshold(const coal::CollisionRequest& request, double margin) {
    static const double library_threshold = coal::CollisionRequest().collision_distance_threshold;
    return std::max(library_threshold, request.gjk_tolerance - margin);
}

void set_thresholds(coal::CollisionRequest& request) {
    request.gjk_initial_guess = coal::GJKInitialGuess::CachedGuess;
    request.collision_distance_threshold = contact_threshold(request, request.security_margin);
}

coal::CollisionRequest new_request() {
    coal::CollisionRequest request;
    // Contacts are computed only while a minimum-distance query asks for them.
    request.enable_contact = false;
    set_thresholds(request);
    return request;
}

void resize_requests(std::vector<coal::CollisionRequest>& requests, std::size_t size) {
    requests.resize(size, new_request());
    for (auto& request : requests) {
        set_thresholds(request);
    }
}

//! Prepared tests of the link object against each of the objects, same index.
template <class Objects, class Get>
void prepare_tests(std::vector<std::optional<coal::ComputeCollision>>& tests, const coal::CollisionObject& link,
                   const Objects& objects, Get&& object_of) {
    tests.clear();
    tests.reserve(objects.size());
    for (const auto& other : objects) {
        auto& test = tests.emplace_back();
        try {
            test.emplace(link.collisionGeometry().get(), object_of(other).collisionGeometry().get());
        } catch (const std::invalid_argument&) {
            // Not a pair the library can test (two height fields): leave it to the query.
        }
    }
}

//! The margins of the fixed objects from `first` on, which their requests take, and their boxes.
void set_fixed_margins(Collision::World& world, float global_safety_margin, std::size_t first) {
    const auto& fixed_objects = world.fixed_objects;
    auto& boxes = world.fixed_boxes;
    boxes.resize(fixed_objects.size());
    for (std::size_t j = first; j < fixed_objects.size(); ++j) {
        const float margin = obstacle_of(fixed_objects[j])->safety_margin + global_safety_margin;
        boxes.margin[j] = double(margin);
        boxes.store_box(j, fixed_objects[j]);
    }
}

void set_margin(coal::CollisionRequest& request, double margin) {
    request.security_margin = margin;
    request.collision_distance_threshold = contact_threshold(request, margin);
    // The solver may give up on a pair once it is proven farther apart than this; a pair within
    // the contact threshold beyond the margin counts as contact, so it must not give up on it
    // there (the height-field test would then work on witness points it never computed).
    request.distance_upper_bound = margin + request.collision_distance_threshold;
}

//! Whether the frame is the identity bit for bit: ones on the diagonal, positive zeros elsewhere.
//! The fourth row takes no part in a product of frames.
bool is_exact_identity(const Frame& frame) {
    const auto& m = frame.matrix();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (std::bit_cast<std::uint64_t>(m(r, c)) != std::bit_cast<std::uint64_t>(r == c ? 1.0 : 0.0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::size_t thread_hull_cache_bytes() { return thread_hull_cache().bytes(); }

void refuse_depth_map_pair(const coal::CollisionObject& a, const coal::CollisionObject& b) {
    throw OrvaltError("environment", "The depth maps '" + obstacle_of(a)->name + "' and '" + obstacle_of(b)->name +
                                         "' would be checked against each other, which the collision library "
                                         "cannot do.");
}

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

void FixedBoxes::resize(std::size_t size) {
    for (int axis = 0; axis < 3; ++axis) {
        lower[axis].resize(size);
        upper_with_margin[axis].resize(size);
    }
    margin.resize(size);
}

void FixedBoxes::store_box(std::size_t index, const coal::CollisionObject& object) {
    const coal::AABB& box = object.getAABB();
    for (int axis = 0; axis < 3; ++axis) {
        lower[axis][index] = box.min_[axis];
        upper_with_margin[axis][index] = box.max_[axis] + margin[index];
    }
}

Collision::Collision() : world(std::make_unique<World>()) {}

Collision::~Collision() = default;

void Collision::update_robot(const std::shared_ptr<Robot>& robot) {
    // Walk the arms first: an arm outside a shared pointer throws here, before anything changed.
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        arms.push_back(arm);
    }

    std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>> built;
    for (const auto& arm : arms) {
        std::vector<LinkCollisionObject> links;
        arm->for_link_obstacle([&](std::size_t index, const Obstacle& obstacle) {
            for_each_geometry(obstacle, [&](GeometryPtr geometry) {
                coal::CollisionObject object(std::move(geometry), coal::Transform3s::Identity());
                object.setUserData(const_cast<Obstacle*>(&obstacle));
                LinkCollisionObject link {std::move(object), index, geometry_pose(obstacle), {}, {}, {}, {}, {}, {}};
                link.identity_local_frame = is_exact_identity(link.local_frame);
                links.push_back(std::move(link));
            });
        });
        built.emplace_back(arm->id, std::move(links));
    }
    refuse_untestable_pairs(arms, built);

    for (std::size_t k = 0; k < arms.size(); ++k) {
        auto& entry = world->robot_links[built[k].first];
        entry.arm = arms[k];
        entry.links = std::move(built[k].second);
        entry.robot = robot;
        entry.attachments_revision = arms[k]->attachments_revision;
    }
    remove_stale_arms(robot, arms);

    const auto position = robot->get_position();
    robot->forward_position(position.data());
    for (const auto& arm : arms) {
        for (auto& link : world->robot_links[arm->id].links) {
            pose(link.object, arm->get_link_frame(link.link_index) * link.local_frame);
        }
    }
    reset_requests();
    recent_collision_count = 0;
}

void Collision::refresh_attachments(const std::shared_ptr<Robot>& robot) {
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(arm->id);
        if (found != world->robot_links.end() && found->second.attachments_revision != arm->attachments_revision) {
            update_robot(robot);
            return;
        }
    }
}

void Collision::refuse_untestable_pairs(
    const std::vector<std::shared_ptr<RobotArm>>& arms,
    const std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>>& built) const {
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    for (std::size_t k = 0; k < built.size(); ++k) {
        const auto& links = built[k].second;
        for (std::size_t p = 0; p < links.size(); ++p) {
            const auto& link = links[p].object;
            if (!is_height_field(link)) {
                continue;
            }
            for (const auto& fixed : world->fixed_objects) {
                if (is_height_field(fixed)) {
                    refuse_depth_map_pair(link, fixed);
                }
            }
            // Own links: the pairs the state check tests.
            for (std::size_t i = 0; i < p; ++i) {
                if (is_self_pair(links, p, i, distance) && is_height_field(links[i].object)) {
                    refuse_depth_map_pair(link, links[i].object);
                }
            }
            // Other arms of this robot, and arms of other robots the world keeps.
            for (std::size_t m = 0; m < built.size(); ++m) {
                if (m == k) {
                    continue;
                }
                for (const auto& other : built[m].second) {
                    if (is_height_field(other.object)) {
                        refuse_depth_map_pair(link, other.object);
                    }
                }
            }
            for (const auto& keyed : world->robot_links) {
                const auto& entry = keyed.second;
                const bool rebuilt = std::any_of(arms.begin(), arms.end(), [&](const auto& arm) {
                    return arm->id == keyed.first || arm == entry.arm;
                });
                if (rebuilt) {
                    continue;
                }
                for (const auto& other : entry.links) {
                    if (is_height_field(other.object)) {
                        refuse_depth_map_pair(link, other.object);
                    }
                }
            }
        }
    }
}

void Collision::remove_stale_arms(const std::shared_ptr<Robot>& robot,
                                  const std::vector<std::shared_ptr<RobotArm>>& arms) {
    const auto same_robot = [&](const std::weak_ptr<Robot>& other) {
        return !other.owner_before(robot) && !robot.owner_before(other);
    };
    // An entry is found by its arm's id alone: once the arm carries another id, the entry can
    // only be found by some other arm that takes up the old one. An arm the robot has given up
    // would otherwise stay in the scene, at its last pose, for every other robot's checks.
    // Entries whose robot is gone stay: a clone of a robot stands in for it under the same ids.
    std::erase_if(world->robot_links, [&](const auto& item) {
        const auto& [key, entry] = item;
        const bool given_up = same_robot(entry.robot) && std::find(arms.begin(), arms.end(), entry.arm) == arms.end();
        return entry.arm->id != key || given_up;
    });
}

namespace {

//! The fixed objects of the obstacle, posed at its origin; refuses a depth map that would meet a
//! depth map of a link.
std::vector<coal::CollisionObject> fixed_objects_of(const Collision::World& world, const Obstacle& obstacle) {
    const Frame frame = geometry_pose(obstacle);
    std::vector<coal::CollisionObject> objects;
    for_each_geometry(obstacle, [&](GeometryPtr geometry) {
        coal::CollisionObject object(std::move(geometry), to_transform(frame));
        object.setUserData(const_cast<Obstacle*>(&obstacle));
        objects.push_back(std::move(object));
    });
    for (const auto& object : objects) {
        if (!is_height_field(object)) {
            continue;
        }
        for (const auto& [id, entry] : world.robot_links) {
            for (const auto& link : entry.links) {
                if (is_height_field(link.object)) {
                    refuse_depth_map_pair(link.object, object);
                }
            }
        }
    }
    return objects;
}

}  // namespace

void Collision::add_obstacle(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle) {
        throw OrvaltError("environment", "The obstacle to add is null.");
    }
    // The margin widens every request of the obstacle: a negative or non-number one would make
    // overlapping shapes free.
    if (!(obstacle->safety_margin >= 0.0f) || !std::isfinite(obstacle->safety_margin)) {
        throw OrvaltError("environment", "The safety margin " + number_text(obstacle->safety_margin) +
                                             " of obstacle '" + obstacle->name +
                                             "' is not a finite, non-negative distance.");
    }
    auto objects = fixed_objects_of(*world, *obstacle);
    const std::size_t first = world->fixed_objects.size();
    world->fixed_objects.insert(world->fixed_objects.end(), objects.begin(), objects.end());
    if (const auto* map = std::get_if<DepthMap>(&obstacle->collision)) {
        world->accepted_depth_maps[obstacle.get()] = *map;
    }
    // Only the new objects get requests: preparing every pair again would make adding n obstacles
    // take time quadratic in n.
    append_fixed_requests(first);
}

void Collision::append_fixed_requests(std::size_t first) {
    const auto& fixed_objects = world->fixed_objects;
    auto& boxes = world->fixed_boxes;
    if (boxes.size() != first) {
        reset_requests();
        return;
    }
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            if (link.fixed_requests.size() != first || link.fixed_tests.size() != first) {
                reset_requests();
                return;
            }
        }
    }
    set_fixed_margins(*world, global_safety_margin, first);
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            for (std::size_t j = first; j < fixed_objects.size(); ++j) {
                set_margin(link.fixed_requests.emplace_back(new_request()), boxes.margin[j]);
                auto& test = link.fixed_tests.emplace_back();
                try {
                    test.emplace(link.object.collisionGeometry().get(), fixed_objects[j].collisionGeometry().get());
                } catch (const std::invalid_argument&) {
                    // Not a pair the library can test (two height fields): leave it to the query.
                }
            }
        }
    }
}

void Collision::remove_obstacle(const std::shared_ptr<Obstacle>& obstacle) { remove_obstacles({obstacle}); }

void Collision::remove_obstacles(const std::vector<std::shared_ptr<Obstacle>>& obstacles) {
    std::unordered_set<const Obstacle*> removed;
    for (const auto& obstacle : obstacles) {
        removed.insert(obstacle.get());
        world->accepted_depth_maps.erase(obstacle.get());
    }
    std::erase_if(world->fixed_objects,
                  [&](const coal::CollisionObject& object) { return removed.contains(obstacle_of(object)); });
    reset_requests();
}

void Collision::update_fixed_obstacles() {
    auto& fixed_objects = world->fixed_objects;
    // The objects of one addition of an obstacle follow each other. Each run is built again from
    // its obstacle as it is now, and replaced where its shape or size changed; all are built before
    // any is replaced, so that a shape refused leaves the world as it was. A depth map's depths
    // have update_depth_map, which keeps the ones the world holds when new ones are refused.
    std::vector<coal::CollisionObject> updated;
    std::vector<const Obstacle*> replaced;
    for (std::size_t start = 0; start < fixed_objects.size();) {
        const Obstacle* obstacle = obstacle_of(fixed_objects[start]);
        std::size_t end = start + 1;
        while (end < fixed_objects.size() && obstacle_of(fixed_objects[end]) == obstacle) {
            ++end;
        }
        const bool depth_map = is_height_field(fixed_objects[start]) &&
                               std::holds_alternative<DepthMap>(obstacle->collision);
        auto objects = depth_map ? std::vector<coal::CollisionObject> {} : fixed_objects_of(*world, *obstacle);
        // The same obstacle added twice in a row makes one run of two copies.
        bool same = depth_map || (!objects.empty() && (end - start) % objects.size() == 0);
        for (std::size_t j = start; same && !depth_map && j < end; ++j) {
            same = *fixed_objects[j].collisionGeometry() == *objects[(j - start) % objects.size()].collisionGeometry();
        }
        if (same) {
            updated.insert(updated.end(), fixed_objects.begin() + std::ptrdiff_t(start),
                           fixed_objects.begin() + std::ptrdiff_t(end));
        } else {
            updated.insert(updated.end(), objects.begin(), objects.end());
            replaced.push_back(obstacle);
        }
        start = end;
    }
    const bool changed = !replaced.empty();
    if (changed) {
        fixed_objects = std::move(updated);
        for (const auto* obstacle : replaced) {
            if (const auto* map = std::get_if<DepthMap>(&obstacle->collision)) {
                world->accepted_depth_maps[obstacle] = *map;
            } else {
                world->accepted_depth_maps.erase(obstacle);
            }
        }
    }
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        pose(fixed_objects[j], geometry_pose(*obstacle_of(fixed_objects[j])));
    }
    if (changed) {
        reset_requests();  // also takes every box
        return;
    }
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        world->fixed_boxes.store_box(j, fixed_objects[j]);
    }
}

void Collision::update_depth_map(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle || !std::holds_alternative<DepthMap>(obstacle->collision)) {
        return;
    }
    const auto of_obstacle = [&](const coal::CollisionObject& object) { return obstacle_of(object) == obstacle.get(); };
    auto found = std::find_if(world->fixed_objects.begin(), world->fixed_objects.end(), of_obstacle);
    if (found == world->fixed_objects.end()) {
        return;
    }
    auto* field = dynamic_cast<HeightField*>(found->collisionGeometry().get());
    if (field == nullptr) {
        return;
    }
    auto& map = std::get<DepthMap>(obstacle->collision);
    const auto accepted = world->accepted_depth_maps.find(obstacle.get());
    try {
        if (accepted != world->accepted_depth_maps.end() &&
            (map.x != accepted->second.x || map.y != accepted->second.y ||
             !(map.max_depth == accepted->second.max_depth))) {
            throw OrvaltError("environment", "The extent or max_depth of " + depth_map_name(*obstacle) +
                                                 " changed since it was added; only its depths can be updated.");
        }
        check_depths(depth_map_name(*obstacle), map.depths);
        const auto heights = field_heights(map.depths, field->getMinHeight());
        // The height field keeps its grid: the library would refuse other sizes with a text of its own.
        const auto& grid = field->getHeights();
        if (heights.rows() != grid.rows() || heights.cols() != grid.cols()) {
            throw OrvaltError("environment", "The depths of " + depth_map_name(*obstacle) + " have " +
                                                 std::to_string(heights.rows()) + " rows and " +
                                                 std::to_string(heights.cols()) + " columns, but it was added with " +
                                                 std::to_string(grid.rows()) + " rows and " +
                                                 std::to_string(grid.cols()) +
                                                 " columns; only depths of the same size can be updated.");
        }
        field->updateHeights(heights);
    } catch (...) {
        // The height field is unchanged: the obstacle takes back what it still holds.
        if (accepted != world->accepted_depth_maps.end()) {
            map = accepted->second;
        }
        throw;
    }
    if (accepted != world->accepted_depth_maps.end()) {
        accepted->second = map;
    }
    // The height field refreshes its inner boxes but not its own: without this, the world box
    // keeps the old highest surface and the box pre-test misses nearer depths.
    field->computeLocalAABB();
    found->computeAABB();
    world->fixed_boxes.store_box(static_cast<std::size_t>(found - world->fixed_objects.begin()), *found);
}

void Collision::reset_requests() {
    auto& fixed_objects = world->fixed_objects;
    auto& robot_links = world->robot_links;
    set_fixed_margins(*world, global_safety_margin, 0);
    const auto& margins = world->fixed_boxes.margin;
    for (auto& [key, entry] : robot_links) {
        prepare_self_pairs(entry);
        // A plain copy: lambdas below cannot capture a structured binding with every compiler.
        const auto id = key;
        for (auto& link : entry.links) {
            resize_requests(link.fixed_requests, fixed_objects.size());
            for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
                set_margin(link.fixed_requests[j], margins[j]);
            }

            prepare_tests(link.fixed_tests, link.object, fixed_objects, [](const auto& o) -> auto& { return o; });

            // Lists of arms that left the world would only hold memory.
            const auto stale = [&](const auto& item) { return item.first == id || !robot_links.contains(item.first); };
            std::erase_if(link.robot_requests, stale);
            std::erase_if(link.robot_tests, stale);
            for (const auto& [other_id, other] : robot_links) {
                if (other_id == id) {
                    continue;
                }
                auto& requests = link.robot_requests[other_id];
                resize_requests(requests, other.links.size());
                for (auto& request : requests) {
                    set_margin(request, double(global_safety_margin));
                }
                prepare_tests(link.robot_tests[other_id], link.object, other.links,
                              [](const auto& o) -> auto& { return o.object; });
            }
        }
    }
}

void Collision::prepare_self_pairs(RobotLinks& entry) const {
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    auto& links = entry.links;
    for (std::size_t p = 0; p < links.size(); ++p) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < p; ++i) {
            if (is_self_pair(links, p, i, distance)) {
                count = i + 1;
            }
        }
        auto& link = links[p];
        resize_requests(link.link_requests, count);
        link.link_requests.shrink_to_fit();
        prepare_tests(link.link_tests, link.object, std::span(links).first(count),
                      [](const auto& o) -> auto& { return o.object; });
    }
    entry.self_pair_distance = distance;
}

void Collision::enable_distance(bool enable) {
    world->contact_enabled = enable;
    for (auto& [id, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            for (auto& request : link.fixed_requests) {
                request.enable_contact = enable;
            }
            for (auto& request : link.link_requests) {
                request.enable_contact = enable;
            }
            for (auto& [other_id, requests] : link.robot_requests) {
                for (auto& request : requests) {
                    request.enable_contact = enable;
                }
            }
        }
    }
}

void Collision::update_global_safety_margin(float margin) {
    global_safety_margin = margin;
    reset_requests();
}

}  // namespace orvalt
