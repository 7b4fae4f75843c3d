#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
#include "obstacle_values.hpp"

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

//! The faces of a hull, each the input indices of its corners in order around it; `ends` holds
//! one past the last corner of each face.
struct HullFaces {
    std::vector<std::uint64_t> corners;
    std::vector<std::size_t> ends;
    //! Where two faces meet, the lower index first; each once.
    std::vector<std::array<std::uint64_t, 2>> edges;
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
        // Coplanar facets come out merged into one face of several corners, which faces()
        // triangulates itself. Q5 skips the final outer-plane check, which only widens the
        // reported outer distance (unused here) and costs a third of the run on large meshes.
        char command[] = "qhull Q5";
        return qh_new_qhull(&qh_, dimension, static_cast<int>(points.size() / std::size_t(dimension)), points.data(),
                            False, command, nullptr, errors);
    }

    //! Appends the faces of a 3-d hull to `faces`, each as the input indices of its corners in
    //! order around it, counter-clockwise seen from outside; false when a face's sides do not
    //! close around it.
    bool faces(HullFaces& faces) {
        qhT* qh = &qh_;
        faces.corners.reserve(faces.corners.size() + 3 * static_cast<std::size_t>(qh->num_facets));
        faces.ends.reserve(faces.ends.size() + static_cast<std::size_t>(qh->num_facets));
        faces.edges.reserve(faces.edges.size() + 3 * static_cast<std::size_t>(qh->num_facets) / 2);
        facetT* facet = nullptr;
        FORALLfacets {
            const auto start = faces.corners.size();
            if (facet->simplicial && qh_setsize(qh, facet->vertices) == 3 && qh_setsize(qh, facet->neighbors) == 3) {
                append_triangle(facet, faces);
            } else if (!append_outline(facet, faces)) {
                return false;
            }
            orient(faces.corners.data() + start, faces.corners.size() - start, facet->normal);
            faces.ends.push_back(faces.corners.size());
        }
        return true;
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
    std::uint64_t point_index(const vertexT* vertex) {
        return static_cast<std::uint64_t>(qh_pointid(&qh_, vertex->point));
    }

    // Each edge of the hull is a side of two faces; the one of lower id lists it.
    static void add_edge(HullFaces& faces, const facetT* facet, const facetT* other, std::uint64_t a, std::uint64_t b) {
        if (facet->id < other->id) {
            faces.edges.push_back({std::min(a, b), std::max(a, b)});
        }
    }

    // The k-th neighbour of a triangle lies across the side opposite its k-th vertex.
    void append_triangle(facetT* facet, HullFaces& faces) {
        std::array<std::uint64_t, 3> corners {};
        for (std::size_t k = 0; k < 3; ++k) {
            corners[k] = point_index(static_cast<const vertexT*>(facet->vertices->e[k].p));
        }
        for (std::size_t k = 0; k < 3; ++k) {
            add_edge(faces, facet, static_cast<const facetT*>(facet->neighbors->e[k].p), corners[(k + 1) % 3],
                     corners[(k + 2) % 3]);
        }
        faces.corners.insert(faces.corners.end(), corners.begin(), corners.end());
    }

    // A merged face keeps its vertices sorted by id; its ridges, one per side, give their order.
    bool append_outline(facetT* facet, HullFaces& faces) {
        sides_.clear();
        ridgeT* ridge = nullptr;
        ridgeT** ridgep = nullptr;
        FOREACHridge_(facet->ridges) {
            if (qh_setsize(&qh_, ridge->vertices) != 2) {
                return false;
            }
            const auto a = point_index(static_cast<vertexT*>(ridge->vertices->e[0].p));
            const auto b = point_index(static_cast<vertexT*>(ridge->vertices->e[1].p));
            add_edge(faces, facet, ridge->top == facet ? ridge->bottom : ridge->top, a, b);
            sides_.push_back({a, b});
            sides_.push_back({b, a});
        }
        return append_closed_outline(sides_, faces.corners);
    }

    //! Appends the corners of the sides (each given both ways) in order around them; false unless
    //! they form one closed loop with every corner on two sides.
    static bool append_closed_outline(std::vector<std::array<std::uint64_t, 2>>& sides,
                                      std::vector<std::uint64_t>& corners) {
        if (sides.empty()) {
            return false;
        }
        std::sort(sides.begin(), sides.end());
        for (std::size_t i = 0; i < sides.size(); i += 2) {
            const bool two_sides = i + 1 < sides.size() && sides[i + 1][0] == sides[i][0] &&
                                   sides[i + 1][1] != sides[i][1] &&
                                   (i + 2 == sides.size() || sides[i + 2][0] != sides[i][0]);
            if (!two_sides) {
                return false;
            }
        }
        const auto next = [&](std::uint64_t corner, std::uint64_t previous) {
            const auto at = std::lower_bound(sides.begin(), sides.end(), std::array<std::uint64_t, 2> {corner, 0});
            return (*at)[1] == previous ? (*(at + 1))[1] : (*at)[1];
        };
        const std::size_t count = sides.size() / 2;
        const std::uint64_t first = sides[0][0];
        std::uint64_t previous = first;
        std::uint64_t corner = sides[0][1];
        std::size_t walked = 1;
        corners.push_back(first);
        while (corner != first && walked < count) {
            corners.push_back(corner);
            ++walked;
            const auto following = next(corner, previous);
            previous = corner;
            corner = following;
        }
        return corner == first && walked == count;
    }

    // The outward normal of the facet decides which way round the corners are counter-clockwise.
    void orient(std::uint64_t* corners, std::size_t count, const double* normal) const {
        const double* origin = point(corners[0]);
        double turn = 0.0;
        for (std::size_t k = 1; k + 1 < count; ++k) {
            const double* b = point(corners[k]);
            const double* c = point(corners[k + 1]);
            const double u[3] {b[0] - origin[0], b[1] - origin[1], b[2] - origin[2]};
            const double v[3] {c[0] - origin[0], c[1] - origin[1], c[2] - origin[2]};
            turn += normal[0] * (u[1] * v[2] - u[2] * v[1]) + normal[1] * (u[2] * v[0] - u[0] * v[2]) +
                    normal[2] * (u[0] * v[1] - u[1] * v[0]);
        }
        if (turn < 0.0) {
            std::reverse(corners + 1, corners + count);
        }
    }

    const double* point(std::uint64_t index) const {
        return qh_.first_point + static_cast<std::ptrdiff_t>(index) * qh_.hull_dim;
    }

    qhT qh_ {};
    std::vector<std::array<std::uint64_t, 2>> sides_;
};

std::string hull_failure(const std::string& source) {
    return "Could not compute the convex hull of '" + source + "': ";
}

//! The text of a hull that cannot be built for want of points spanning a volume.
std::string flat_failure(const std::string& source) {
    return hull_failure(source) + "a convex part needs at least 4 points not in one plane";
}

void check_finite(const std::vector<std::array<double, 3>>& points, const std::string& source) {
    if (const auto found = non_finite_coordinate(points)) {
        throw OrvaltError("obstacle", hull_failure(source) + "point " + std::to_string(found->first) +
                                          " has a non-finite coordinate");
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

//! Appends triangles covering a convex outline of `count` corners in order around it,
//! alternating from both ends so that no corner is on more than four of them: every side of the
//! outline is a side of a triangle, and the triangles keep the outline's sense of turning.
void append_strip(const std::uint64_t* corners, std::size_t count,
                  std::vector<std::array<std::uint64_t, 3>>& triangles) {
    if (count < 3) {
        return;
    }
    std::size_t low = 0;
    std::size_t high = count - 1;
    bool from_low = true;
    while (high - low >= 2) {
        if (from_low) {
            triangles.push_back({corners[low], corners[low + 1], corners[high]});
            ++low;
        } else {
            triangles.push_back({corners[low], corners[high - 1], corners[high]});
            --high;
        }
        from_low = !from_low;
    }
}

//! The hull of its faces, each triangulated as a strip, so that a corner of a face of many
//! corners (the cap of a fine cylinder) stays on a few triangles of it.
ConvexHull hull_of_faces(HullFaces&& faces, std::size_t point_count) {
    ConvexHull hull;
    hull.triangles.reserve(faces.corners.size() - 2 * faces.ends.size());
    std::vector<bool> corner(point_count, false);
    std::size_t start = 0;
    for (const auto end : faces.ends) {
        append_strip(faces.corners.data() + start, end - start, hull.triangles);
        start = end;
    }
    for (const auto index : faces.corners) {
        corner[index] = true;
    }
    for (std::size_t i = 0; i < point_count; ++i) {
        if (corner[i]) {
            hull.vertices.push_back(i);
        }
    }
    hull.edges = std::move(faces.edges);
    return hull;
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
    HullFaces faces;
    if (!qhull.faces(faces) || faces.ends.empty()) {
        throw OrvaltError("obstacle", hull_failure(source) + "the hull library gave a face whose sides do not close");
    }
    return hull_of_faces(std::move(faces), points.size());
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
    append_strip(order.data(), order.size(), outline.triangles);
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
