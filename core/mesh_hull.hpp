#pragma once

#include <string>

#include "orvalt/core/convex.hpp"

namespace orvalt {

//! Replaces the triangles by the convex hull of the vertices; source names the mesh in errors.
void convexify_mesh(Convex& mesh, const std::string& source);

}  // namespace orvalt
