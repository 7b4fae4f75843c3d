// Frame and Twist: value classes, every result a new object.

#include <array>
#include <cstdio>
#include <string>

#include <Eigen/Geometry>
#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

// Serves all keyword forms of Frame in Python. It cannot see which arguments were passed, so it
// compares the values with their defaults. An argument given explicitly at its default therefore
// counts as absent: a=0.5 with qw=1.0 is taken as Euler angles, while a=0.5 with qx=1.0 raises.
Frame frame_keyword_constructor(double x, double y, double z, double a, double b, double c, double qw, double qx,
                                double qy, double qz) {
    // A NaN compares unequal and so counts as given.
    const bool quaternion_given = qw != 1.0 || qx != 0.0 || qy != 0.0 || qz != 0.0;
    // A negative zero compares equal to zero and so counts as not given.
    const bool euler_given = a != 0.0 || b != 0.0 || c != 0.0;
    // Has to precede the choice below; otherwise the Euler branch would win and the quaternion
    // would be dropped without notice.
    if (quaternion_given && euler_given) {
        throw OrvaltError("frame", "Euler angles and quaternion input is conflicting.");
    }
    if (euler_given) {
        return Frame::from_euler(x, y, z, a, b, c);
    }
    // Also the path when no orientation is given at all. The defaults then form the identity
    // quaternion 1, 0, 0, 0, so Frame(x=1.0) is a pure translation.
    return Frame::from_quaternion(x, y, z, qw, qx, qy, qz);
}

// Formats a number with four decimals for the repr: 1.23456 becomes "1.2346", and a tiny negative
// value such as -0.00001 becomes "-0.0000".
std::string fixed4(double value) {
    char text[64];
    // snprintf never writes past the buffer and always terminates it. Text beyond 63 characters is
    // cut off, which takes a number of more than 57 digits before the decimal point.
    std::snprintf(text, sizeof(text), "%.4f", value);
    return text;
}

// The first three Euler values are the position and the last three the angles. Rounding to four
// decimals makes the text fit for display only; use the matrix or a pickle to carry a frame
// exactly.
std::string frame_repr(const Frame& frame) {
    const auto e = frame.to_euler();
    return "<orvalt.Frame with position=[" + fixed4(e[0]) + ", " + fixed4(e[1]) + ", " + fixed4(e[2]) +
           "], orientation=[" + fixed4(e[3]) + ", " + fixed4(e[4]) + ", " + fixed4(e[5]) + "]>";
}

//! Scalar part first; neither normalised nor sign-adjusted.
std::array<double, 4> frame_quaternion(const Frame& frame) {
    // A quaternion and its negative describe the same rotation, so code that compares results must
    // accept either sign.
    const Eigen::Quaterniond q(Eigen::Matrix3d(frame.linear()));
    // Read through the named accessors because Eigen stores the coefficients as x, y, z, w. The
    // order returned here matches qw, qx, qy, qz of the constructor.
    return {q.w(), q.x(), q.y(), q.z()};
}

// Returns a new frame with the same orientation at the origin; the given frame stays unchanged.
// Both parts are assigned, so nothing depends on what a default Frame holds.
Frame frame_rotation(const Frame& frame) {
    Frame result;
    result.linear() = frame.linear();
    result.translation().setZero();
    return result;
}

}  // namespace

// The defaults of the constructor must stay equal to the values that frame_keyword_constructor
// compares with, or an omitted argument would count as given. The inverse uses Eigen's isometry
// mode, which transposes the rotation and is right only while the linear part is a pure rotation.
// Pickling stores the matrix instead of angles, so it needs from_matrix to read the element order
// that to_matrix writes.
void register_frame(py::module_& m) {
    py::class_<Frame>(m, "Frame",
                      "A transformation or pose in 3D Cartesian space. It keeps translation and rotation together, "
                      "stored as a 4x4 rigid transformation matrix.")
        .def(py::init(&frame_keyword_constructor), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("z") = 0.0,
             py::arg("a") = 0.0, py::arg("b") = 0.0, py::arg("c") = 0.0, py::arg("qw") = 1.0, py::arg("qx") = 0.0,
             py::arg("qy") = 0.0, py::arg("qz") = 0.0)
        .def("__mul__", [](const Frame& self, const Frame& other) { return Frame(self * other); })
        .def("inverse", [](const Frame& self) { return Frame(self.inverse(Eigen::Isometry)); })
        .def("translational_distance", &Frame::translational_distance, py::arg("other"),
             "Calculates the Euclidean distance between two frames' positions.\n\n"
             "Parameter ``other``:\n    The other Frame to compare against.\n\n"
             "Returns:\n    The translational distance.")
        .def("angular_distance", &Frame::angular_distance, py::arg("other"),
             "Calculates the angular distance between two frames' orientations.\n\n"
             "Parameter ``other``:\n    The other Frame to compare against.\n\n"
             "Returns:\n    The angular distance in radians.")
        .def("interpolate", &Frame::interpolate, py::arg("t"), py::arg("other"),
             "Interpolates between this frame and another frame.\n\n"
             "Parameter ``t``:\n    The interpolation parameter (0.0 to 1.0).\n\n"
             "Parameter ``other``:\n    The other Frame to interpolate towards.\n\n"
             "Returns:\n    A new interpolated Frame.")
        .def_static("Identity", &Frame::Identity,
                    "Get the identity transformation.\n\nReturns:\n    The identity Frame.")
        .def_static("from_matrix", &Frame::from_matrix, py::arg("data"),
                    "Create a Frame from a matrix.\n\n"
                    "Parameter ``data``:\n    A 16-element array representing a 4x4 matrix\n\n"
                    "Returns:\n    A new Frame.")
        .def_static("from_translation", &Frame::from_translation, py::arg("x"), py::arg("y"), py::arg("z"),
                    "Create a Frame from translation values.\n\n"
                    "Parameter ``x``:\n    The x-coordinate of the translation.\n\n"
                    "Parameter ``y``:\n    The y-coordinate of the translation.\n\n"
                    "Parameter ``z``:\n    The z-coordinate of the translation.\n\n"
                    "Returns:\n    A new Frame.")
        .def_static("from_quaternion", &Frame::from_quaternion, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("qw"),
                    py::arg("qx"), py::arg("qy"), py::arg("qz"),
                    "Create a Frame from translation and quaternion values.\n\n"
                    "Parameter ``x``:\n    The x-coordinate of the translation.\n\n"
                    "Parameter ``y``:\n    The y-coordinate of the translation.\n\n"
                    "Parameter ``z``:\n    The z-coordinate of the translation.\n\n"
                    "Parameter ``qw``:\n    The scalar component of the quaternion.\n\n"
                    "Parameter ``qx``:\n    The x component of the quaternion.\n\n"
                    "Parameter ``qy``:\n    The y component of the quaternion.\n\n"
                    "Parameter ``qz``:\n    The z component of the quaternion.\n\n"
                    "Returns:\n    A new Frame.")
        .def_static("from_euler", &Frame::from_euler, py::arg("x"), py::arg("y"), py::arg("z"), py::arg("a"),
                    py::arg("b"), py::arg("c"),
                    "Create a Frame from translation and Euler angles.\n\n"
                    "Parameter ``x``:\n    The x-coordinate of the translation.\n\n"
                    "Parameter ``y``:\n    The y-coordinate of the translation.\n\n"
                    "Parameter ``z``:\n    The z-coordinate of the translation.\n\n"
                    "Parameter ``a``:\n    The rotation angle around the x-axis.\n\n"
                    "Parameter ``b``:\n    The rotation angle around the y-axis.\n\n"
                    "Parameter ``c``:\n    The rotation angle around the z-axis.\n\n"
                    "Returns:\n    A new Frame.")
        .def_property_readonly("matrix", &Frame::to_matrix,
                               "Convert the frame to a 4x4 matrix.\n\nReturns:\n    A 16-element array representing "
                               "the 4x4 matrix.")
        .def_property_readonly("euler", &Frame::to_euler,
                               "Convert the frame to Euler angles and translation.\n\nReturns:\n    A 6-element array "
                               "with x, y, z and the angles a, b, c.")
        .def_property_readonly(
            "translation",
            [](const Frame& self) {
                // Copied into an array, which Python receives as a list. Changing that list does
                // not move the frame, and the property has no setter.
                return std::array<double, 3> {self.translation().x(), self.translation().y(), self.translation().z()};
            })
        .def_property_readonly("quaternion", &frame_quaternion)
        .def_property_readonly("rotation", &frame_rotation)
        .def(py::pickle(
            [](const Frame& self) { return py::make_tuple(self.to_matrix()); },
            [](const py::tuple& state) { return Frame::from_matrix(state[0].cast<std::array<double, 16>>()); }))
        .def("__repr__", &frame_repr);
}

// Unlike Frame, a Twist has no defaults: all six values are required, the linear part first and
// the angular part second.
void register_twist(py::module_& m) {
    py::class_<Twist>(m, "Twist",
                      "A velocity in 3D Cartesian space: a 6-dimensional vector of the linear velocities along and "
                      "the angular velocities around the x, y and z axes.")
        .def(py::init<double, double, double, double, double, double>(), py::arg("x"), py::arg("y"), py::arg("z"),
             py::arg("rx"), py::arg("ry"), py::arg("rz"), "Default constructor.");
}

}  // namespace orvalt::python
