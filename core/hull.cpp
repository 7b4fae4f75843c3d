#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libqhull_r/qhull_ra.h>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "mesh_hull.hpp"

namespace orvalt {

namespace {

// Qhull reports through a C stream; an in-memory one keeps stderr quiet: its report speaks of its
// own internals, and the exceptions say what is wrong with the points instead.
class ErrorCapture {
public:
    ErrorCapture() : stream_(open_memstream(&buffer_, &size_)) {}
    ~ErrorCapture() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        std::free(buffer_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    FILE* stream() const { return stream_; }

private:
    char* buffer_ {nullptr};
    std::size_t size_ {0};
    FILE* stream_ {nullptr};
};

// One Qhull context per call makes concurrent hulls independent of each other.
class QhullRun {
public:
    explicit QhullRun(FILE* errors) { qh_zero(&qh_, errors); }
    ~QhullRun() {
        int long_bytes = 0;
        int total_bytes = 0;
        qh_freeqhull(&qh_, !qh_ALL);
        qh_memfreeshort(&qh_, &long_bytes, &total_bytes);
    }
    QhullRun(const QhullRun&) = delete;
    QhullRun& operator=(const QhullRun&) = delete;

    //! Qhull's exit code for the points, `dimension` coordinates each.
    int run(std::vector<double>& points, int dimension, FILE* errors) {
        // Qt triangulates merged coplanar facets, so every face comes out as triangles. Q5 skips
        // the final outer-plane check, which only widens the reported outer distance (unused here)
        // and costs a third of the run on large meshes.
        char command[] = "qhull Qt Q5";
        return qh_new_qhull(&qh_, dimension, static_cast<int>(points.size() / std::size_t(dimension)), points.data(),
                            False, command, nullptr, errors);
    }

    std::vector<std::array<std::uint64_t, 3>> triangles() {
        qhT* qh = &qh_;
        std::vector<std::array<std::uint64_t, 3>> result;
        result.reserve(static_cast<std::size_t>(qh->num_facets));
        facetT* facet = nullptr;
        FORALLfacets {
            // Qt leaves only triangles in 3-d; anything else would be read past its vertex set.
            if (qh_setsize(qh, facet->vertices) != 3) {
                return {};
            }
            result.push_back(oriented_triangle(facet));
        }
        return result;
    }

    //! The edges between triangles that are not in one plane, by input index, the lower first.
    std::vector<std::array<std::uint64_t, 2>> edges() {
        qhT* qh = &qh_;
        std::vector<std::array<std::uint64_t, 2>> result;
        facetT* facet = nullptr;
        FORALLfacets {
            facetT* neighbor = nullptr;
            facetT** neighborp = nullptr;
            FOREACHneighbor_(facet) {
                // Qt splits a face of several corners into triangles that share its plane.
                const bool one_face =
                    facet->tricoplanar && neighbor->tricoplanar && facet->f.triowner == neighbor->f.triowner;
                if (neighbor->id < facet->id || one_face) {
                    continue;
                }
                std::array<std::uint64_t, 2> edge {};
                std::size_t shared = 0;
                vertexT* vertex = nullptr;
                vertexT** vertexp = nullptr;
                FOREACHvertex_(facet->vertices) {
                    if (qh_setin(neighbor->vertices, vertex) && shared < 2) {
                        edge[shared++] = static_cast<std::uint64_t>(qh_pointid(qh, vertex->point));
                    }
                }
                if (shared == 2) {
                    result.push_back({std::min(edge[0], edge[1]), std::max(edge[0], edge[1])});
                }
            }
        }
        return result;
    }

    //! The input indices of the hull's vertices, ascending.
    std::vector<std::uint64_t> vertex_indices() {
        qhT* qh = &qh_;
        std::vector<std::uint64_t> result;
        result.reserve(static_cast<std::size_t>(qh->num_vertices));
        vertexT* vertex = nullptr;
        FORALLvertices { result.push_back(static_cast<std::uint64_t>(qh_pointid(qh, vertex->point))); }
        std::sort(result.begin(), result.end());
        return result;
    }

private:
    // Qhull keeps facet vertices sorted by id, not by winding; the facet's outward normal
    // decides which order is counter-clockwise seen from outside.
    std::array<std::uint64_t, 3> oriented_triangle(facetT* facet) {
        std::array<const double*, 3> corners {};
        std::array<std::uint64_t, 3> triangle {};
        for (std::size_t i = 0; i < 3; ++i) {
            auto* vertex = static_cast<vertexT*>(facet->vertices->e[i].p);
            corners[i] = vertex->point;
            triangle[i] = static_cast<std::uint64_t>(qh_pointid(&qh_, vertex->point));
        }
        const double* a = corners[0];
        const double* b = corners[1];
        const double* c = corners[2];
        const double u[3] {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double winding = facet->normal[0] * (u[1] * v[2] - u[2] * v[1]) +
                               facet->normal[1] * (u[2] * v[0] - u[0] * v[2]) +
                               facet->normal[2] * (u[0] * v[1] - u[1] * v[0]);
        if (winding < 0.0) {
            std::swap(triangle[1], triangle[2]);
        }
        return triangle;
    }

    qhT qh_ {};
};

std::string hull_failure(const std::string& source) {
    return "Could not compute the convex hull of '" + source + "': ";
}

//! The text of a hull that cannot be built for want of points spanning a volume.
std::string flat_failure(const std::string& source) {
    return hull_failure(source) + "a convex part needs at least 4 points not in one plane";
}

void check_finite(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& v = points[i];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            throw OrvaltError("obstacle",
                              hull_failure(source) + "point " + std::to_string(i) + " has a non-finite coordinate");
        }
    }
}

void check_hull_input(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    if (points.size() < 4) {
        throw OrvaltError("obstacle", flat_failure(source) + ", got " + std::to_string(points.size()) + " points");
    }
    if (points.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) {
        throw OrvaltError("obstacle", hull_failure(source) + "too many points (" + std::to_string(points.size()) + ")");
    }
    check_finite(points, source);
}

//! The hull of checked points, or none when they span no volume.
std::optional<ConvexHull> solid_hull(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    std::vector<double> coordinates;
    coordinates.reserve(points.size() * 3);
    for (const auto& v : points) {
        coordinates.insert(coordinates.end(), v.begin(), v.end());
    }
    ErrorCapture errors;
    if (errors.stream() == nullptr) {
        throw OrvaltError("obstacle", hull_failure(source) + "out of memory");
    }
    QhullRun qhull(errors.stream());
    const int code = qhull.run(coordinates, 3, errors.stream());
    // Points in one plane or on one line, also to within the library's precision.
    if (code == qh_ERRsingular || code == qh_ERRprec) {
        return std::nullopt;
    }
    if (code != 0) {
        throw OrvaltError("obstacle", hull_failure(source) + "the hull library failed on its " +
                                          std::to_string(points.size()) + " points (code " + std::to_string(code) +
                                          ")");
    }
    ConvexHull hull {qhull.vertex_indices(), qhull.triangles(), qhull.edges()};
    if (hull.triangles.empty()) {
        throw OrvaltError("obstacle", hull_failure(source) + "no triangular facets");
    }
    return hull;
}

using Vector = std::array<double, 3>;

Vector minus(const Vector& a, const Vector& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vector& a, const Vector& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

//! The index of the point with the largest distance, the first of equals.
template <class Distance>
std::size_t farthest(const std::vector<Vector>& points, Distance&& distance) {
    std::size_t best = 0;
    double best_distance = -1.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double d = distance(points[i]);
        if (d > best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

//! The outline of points in one plane, as the input indices of its corners in order around it:
//! a segment's two ends or a single point where the points span no area.
std::vector<std::uint64_t> flat_outline(const std::vector<Vector>& points) {
    const Vector& origin = points[0];
    const std::size_t far = farthest(points, [&](const Vector& p) { return dot(minus(p, origin), minus(p, origin)); });
    const Vector axis = minus(points[far], origin);
    const double length2 = dot(axis, axis);
    if (length2 == 0.0) {
        return {0};
    }
    const auto off_axis = [&](const Vector& p) {
        const Vector c = cross(axis, minus(p, origin));
        return dot(c, c);
    };
    const std::size_t side = farthest(points, off_axis);
    const auto segment = [&]() -> std::vector<std::uint64_t> {
        const auto along = [&](const Vector& p) { return dot(minus(p, origin), axis); };
        const std::size_t low = farthest(points, [&](const Vector& p) { return -along(p); });
        const std::size_t high = farthest(points, along);
        return {std::min(low, high), std::max(low, high)};
    };
    // Relative to the square of the extent, so that the test does not depend on the units.
    if (!(off_axis(points[side]) > 1e-24 * length2 * length2)) {
        return segment();
    }
    const Vector normal = cross(axis, minus(points[side], origin));
    const Vector u = axis;
    const Vector v = cross(normal, axis);
    const double u_length = std::sqrt(dot(u, u));
    const double v_length = std::sqrt(dot(v, v));
    std::vector<double> plane;
    plane.reserve(points.size() * 2);
    for (const auto& p : points) {
        const Vector d = minus(p, origin);
        plane.push_back(dot(d, u) / u_length);
        plane.push_back(dot(d, v) / v_length);
    }
    ErrorCapture errors;
    if (errors.stream() == nullptr) {
        throw OrvaltError("obstacle", "Could not compute the outline of a flat convex part: out of memory");
    }
    QhullRun qhull(errors.stream());
    if (qhull.run(plane, 2, errors.stream()) != 0) {
        return segment();  // flat to the plane's own precision as well
    }
    auto corners = qhull.vertex_indices();
    // Around their centre, the corners of a convex outline follow each other by angle.
    double cx = 0.0;
    double cy = 0.0;
    for (const auto c : corners) {
        cx += plane[2 * c];
        cy += plane[2 * c + 1];
    }
    cx /= double(corners.size());
    cy /= double(corners.size());
    const auto angle = [&](std::uint64_t c) { return std::atan2(plane[2 * c + 1] - cy, plane[2 * c] - cx); };
    std::sort(corners.begin(), corners.end(), [&](auto a, auto b) { return angle(a) < angle(b); });
    return corners;
}

//! Triangles covering a convex outline, alternating from both ends so that no corner is shared
//! by more than four of them: every edge of the outline is an edge of a triangle.
std::vector<std::array<std::uint64_t, 3>> outline_strip(std::size_t count) {
    std::vector<std::array<std::uint64_t, 3>> triangles;
    if (count < 3) {
        return triangles;
    }
    std::size_t low = 0;
    std::size_t high = count - 1;
    bool from_low = true;
    while (high - low >= 2) {
        if (from_low) {
            triangles.push_back({low, low + 1, high});
            ++low;
        } else {
            triangles.push_back({low, high - 1, high});
            --high;
        }
        from_low = !from_low;
    }
    return triangles;
}

}  // namespace

ConvexHull convex_hull(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    check_hull_input(points, source);
    auto hull = solid_hull(points, source);
    if (!hull) {
        throw OrvaltError("obstacle", flat_failure(source));
    }
    return std::move(*hull);
}

ConvexHull collision_hull(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    if (points.empty()) {
        throw OrvaltError("obstacle", hull_failure(source) + "it has no points");
    }
    if (points.size() >= 4) {
        check_hull_input(points, source);
        if (auto hull = solid_hull(points, source)) {
            return std::move(*hull);
        }
    } else {
        check_finite(points, source);
    }
    ConvexHull outline;
    const auto order = flat_outline(points);
    for (const auto& t : outline_strip(order.size())) {
        outline.triangles.push_back({order[t[0]], order[t[1]], order[t[2]]});
    }
    for (std::size_t k = 0; order.size() > 1 && k < order.size(); ++k) {
        const auto a = order[k];
        const auto b = order[(k + 1) % order.size()];
        if (k + 1 < order.size() || order.size() > 2) {
            outline.edges.push_back({std::min(a, b), std::max(a, b)});
        }
    }
    outline.vertices = order;
    std::sort(outline.vertices.begin(), outline.vertices.end());
    return outline;
}

void convexify_mesh(Convex& mesh, const std::string& source) {
    mesh.triangles = convex_hull(mesh.vertices, source).triangles;
}

void convexify(Convex& mesh) {
    const std::string source = mesh.file_reference ? mesh.file_reference->path.string() : std::string("mesh");
    convexify_mesh(mesh, source);
}

}  // namespace orvalt
