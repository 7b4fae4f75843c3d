// Values a scene cannot hold, refused where a project's elements are read: numbers that are not
// finite, poses that are no rigid placement in a work cell, negative sizes, and cameras without
// pixels. The element readers take any number the JSON holds; a project is outside input.

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include <orvalt/core/camera.hpp>
#include <orvalt/core/obstacle.hpp>

#include "project_loading.hpp"

namespace orvalt::projects {

namespace {

//! Every coordinate and size of a scene is within this many metres of the origin.
constexpr double project_max_distance {1e6};
//! Rotation entries lie in [-1, 1]; files written with few digits may overshoot a little.
constexpr double project_max_rotation_entry {1.0 + 1e-3};

// Seventeen significant digits give back any double exactly, so a value just past a limit does not
// look like the limit itself. 0.1 shows as 0.10000000000000001, and 1e6 as 1000000. The longest
// such text, with sign and exponent, fits in the 32 characters.
std::string project_number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Makes the sentence the checks below end in, such as "The obstacle 'crate' has the box x -0.5,
// which is not a finite size from 0 to 1000000 metres." So `expected` must read on after "which is
// not" and bring no full stop.
[[noreturn]] void refuse_project_value(const std::string& element, const std::string& field, double value,
                                       const std::string& expected) {
    throw OrvaltLoadProjectError("The " + element + " has the " + field + " " + project_number_text(value) +
                                 ", which is not " + expected + ".");
}

void check_project_size(const std::string& element, const std::string& field, double value) {
    // Written as the negation of the accepted range because a NaN fails every comparison: it would
    // slip through a test for "below 0 or above the maximum". Both ends are accepted, so a size of
    // 0 passes.
    if (!(value >= 0.0 && value <= project_max_distance)) {
        refuse_project_value(element, field, value,
                             "a finite size from 0 to " + project_number_text(project_max_distance) + " metres");
    }
}

void check_project_origin(const std::string& element, const Frame& origin) {
    const double* values = origin.data();
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            // The values are numbered column by column, and the message uses the same number:
            // value 12 is column 3, row 0, the x of the position, while value 5 lies on the
            // diagonal of the rotation.
            const double value = values[column * 4 + row];
            const std::string field = "origin value " + std::to_string(column * 4 + row);
            // Has to come before the range checks, whose comparisons are false for a NaN and would
            // let it pass. The bottom row gets this check alone.
            if (!std::isfinite(value)) {
                refuse_project_value(element, field, value, "finite");
            }
            // With the tolerance, 1.0005 passes and 1.002 is refused.
            if (row < 3 && column < 3 && std::abs(value) > project_max_rotation_entry) {
                refuse_project_value(element, field, value, "a rotation entry between -1 and 1");
            }
            if (row < 3 && column == 3 && std::abs(value) > project_max_distance) {
                refuse_project_value(element, field, value,
                                     "a position within " + project_number_text(project_max_distance) + " metres");
            }
        }
    }
}

// Has an overload for each shape because std::visit needs one for every alternative of the
// variant. It refers to the element text without copying it, so it must not outlive the check that
// makes it.
struct ProjectShapeCheck {
    const std::string& element;

    void operator()(const Box& box) const {
        check_project_size(element, "box x", box.x);
        check_project_size(element, "box y", box.y);
        check_project_size(element, "box z", box.z);
    }
    void operator()(const Capsule& capsule) const {
        check_project_size(element, "capsule radius", capsule.radius);
        check_project_size(element, "capsule length", capsule.length);
    }
    void operator()(const Cylinder& cylinder) const {
        check_project_size(element, "cylinder radius", cylinder.radius);
        check_project_size(element, "cylinder length", cylinder.length);
    }
    void operator()(const Sphere& sphere) const { check_project_size(element, "sphere radius", sphere.radius); }
    void operator()(const DepthMap& map) const {
        check_project_size(element, "depth map x", map.x);
        check_project_size(element, "depth map y", map.y);
        check_project_size(element, "depth map max_depth", map.max_depth);
    }
    // Mesh vertices are checked where hulls are built.
    void operator()(const Convex&) const {}
    void operator()(const ConvexVector&) const {}
};

}  // namespace

// The first bad value throws, so the message names one field even when several are wrong. The
// safety margin follows the rule for sizes: 0 is accepted, a negative margin is not.
void check_project_values(const Obstacle& obstacle, const std::string& element) {
    check_project_origin(element, obstacle.origin);
    check_project_size(element, "safety_margin", obstacle.safety_margin);
    std::visit(ProjectShapeCheck {element}, obstacle.collision);
}

void check_project_values(const Camera& camera, const std::string& element) {
    check_project_origin(element, camera.origin);
    const auto& intrinsics = camera.intrinsics;
    for (const auto& [field, value] : {std::pair {"focal_length_x", intrinsics.focal_length_x},
                                       std::pair {"focal_length_y", intrinsics.focal_length_y}}) {
        // Zero is refused as well, since turning a pixel into a viewing ray divides by the focal
        // length. Infinity is positive, hence the separate test for finiteness.
        if (!(std::isfinite(value) && value > 0.0)) {
            refuse_project_value(element, field, value, "a finite, positive focal length");
        }
    }
    for (const auto& [field, value] : {std::pair {"optical_center_x", intrinsics.optical_center_x},
                                       std::pair {"optical_center_y", intrinsics.optical_center_y}}) {
        // The optical centre may be negative or lie outside the image; it only has to be finite.
        if (!std::isfinite(value)) {
            refuse_project_value(element, field, value, "finite");
        }
    }
    for (const auto& [field, value] :
         {std::pair {"width", intrinsics.width}, std::pair {"height", intrinsics.height}}) {
        if (value < 1) {
            refuse_project_value(element, field, value, "a positive number of pixels");
        }
    }
}

}  // namespace orvalt::projects
