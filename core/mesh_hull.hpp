#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvalt/core/convex.hpp"

namespace orvalt {

//! The convex hull of a point list, over the indices of that list.
struct ConvexHull {
    //! The points that are corners of the hull, ascending; of coinciding points only one.
    std::vector<std::uint64_t> vertices;
    //! Counter-clockwise seen from outside.
    std::vector<std::array<std::uint64_t, 3>> triangles;
    //! The edges where two faces of the hull meet at an angle, the lower index first: the edges
    //! of the triangles but those inside a face of more than three corners.
    std::vector<std::array<std::uint64_t, 2>> edges;
};

//! Throws OrvaltError, naming source, for fewer than 4 points, a non-finite one or points that span
//! no volume.
ConvexHull convex_hull(const std::vector<std::array<double, 3>>& points, const std::string& source);

//! As convex_hull, but points that span no volume give the flat body they span: the corners of
//! their outline in a plane, each edge of it an edge of a triangle, or the ends of a segment, or
//! one point, without triangles. Throws OrvaltError for no points or a non-finite one.
ConvexHull collision_hull(const std::vector<std::array<double, 3>>& points, const std::string& source);

//! Replaces the triangles by the convex hull of the vertices; source names the mesh in errors.
void convexify_mesh(Convex& mesh, const std::string& source);

}  // namespace orvalt
