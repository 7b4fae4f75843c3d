#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <libqhull_r/qhull_ra.h>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "mesh_hull.hpp"

namespace orvalt {

namespace {

// Qhull reports through a C stream; an in-memory one keeps stderr quiet and lets the first
// line of its report go into our exception.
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

    std::string first_line() {
        if (stream_ == nullptr || std::fflush(stream_) != 0 || buffer_ == nullptr) {
            return {};
        }
        std::string text(buffer_, size_);
        const auto end = text.find('\n');
        return end == std::string::npos ? text : text.substr(0, end);
    }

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

    int run(std::vector<double>& points, FILE* errors) {
        // Qt triangulates merged coplanar facets, so every face comes out as triangles. Q5 skips
        // the final outer-plane check, which only widens the reported outer distance (unused here)
        // and costs a third of the run on large meshes.
        char command[] = "qhull Qt Q5";
        return qh_new_qhull(&qh_, 3, static_cast<int>(points.size() / 3), points.data(), False, command,
                            nullptr, errors);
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

void check_hull_input(const Convex& mesh, const std::string& source) {
    if (mesh.vertices.size() < 4) {
        throw OrvaltError("obstacle", "Could not compute the convex hull of '" + source + "': it needs at least 4 points, got " +
                                          std::to_string(mesh.vertices.size()));
    }
    if (mesh.vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 3)) {
        throw OrvaltError("obstacle", "Could not compute the convex hull of '" + source + "': too many points (" +
                                          std::to_string(mesh.vertices.size()) + ")");
    }
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const auto& v = mesh.vertices[i];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
            throw OrvaltError("obstacle", "Could not compute the convex hull of '" + source + "': point " +
                                              std::to_string(i) + " has a non-finite coordinate");
        }
    }
}

}  // namespace

void convexify_mesh(Convex& mesh, const std::string& source) {
    check_hull_input(mesh, source);

    std::vector<double> points;
    points.reserve(mesh.vertices.size() * 3);
    for (const auto& v : mesh.vertices) {
        points.insert(points.end(), v.begin(), v.end());
    }

    ErrorCapture errors;
    if (errors.stream() == nullptr) {
        throw OrvaltError("obstacle", "Could not compute the convex hull of '" + source + "': out of memory");
    }
    QhullRun qhull(errors.stream());
    if (qhull.run(points, errors.stream()) != 0) {
        // Flat or collinear point sets end here, with Qhull's reason in its first line.
        throw OrvaltError("obstacle",
                          "Could not compute the convex hull of '" + source + "': " + errors.first_line());
    }
    auto triangles = qhull.triangles();
    if (triangles.empty()) {
        throw OrvaltError("obstacle", "Could not compute the convex hull of '" + source + "': no triangular facets");
    }
    mesh.triangles = std::move(triangles);
}

void convexify(Convex& mesh) {
    const std::string source = mesh.file_reference ? mesh.file_reference->path.string() : std::string("mesh");
    convexify_mesh(mesh, source);
}

}  // namespace orvalt
