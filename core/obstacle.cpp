/*
 * Derives a default name from the shape, compares obstacles, and makes changed copies while the
 * original stays as it was.
 */
#include <orvalt/core/obstacle.hpp>

namespace orvalt {

std::string default_obstacle_name(const Box&) { return "box"; }
std::string default_obstacle_name(const Capsule&) { return "capsule"; }
std::string default_obstacle_name(const Cylinder&) { return "cylinder"; }
std::string default_obstacle_name(const Sphere&) { return "sphere"; }
std::string default_obstacle_name(const DepthMap&) { return "depth-map"; }

std::string default_obstacle_name(const Convex& convex) {
    if (convex.file_reference) {
        // The stem drops folder and extension, so "meshes/gripper.stl" gives "gripper".
        return convex.file_reference->path.stem().string();
    }
    return "convex";
}

// The first part names the whole list; at() throws when the list is empty.
std::string default_obstacle_name(const ConvexVector& convexes) { return default_obstacle_name(convexes.at(0)); }

// Color, visual and the two for_ flags take no part, so obstacles that differ just there compare
// equal.
bool operator==(const Obstacle& a, const Obstacle& b) {
    return a.name == b.name && a.origin == b.origin && a.safety_margin == b.safety_margin && a.collision == b.collision;
}

Obstacle Obstacle::with_name(const std::string& name) const {
    Obstacle copy = *this;
    copy.name = name;
    return copy;
}

Obstacle Obstacle::with_origin(const Frame& origin) const {
    Obstacle copy = *this;
    copy.origin = origin;
    return copy;
}

}  // namespace orvalt
