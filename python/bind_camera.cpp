// Camera intrinsics and cameras. A camera's intrinsics are handed out in place: the field never
// moves, and the view keeps the camera alive.

#include <cstdint>
#include <memory>
#include <string>

#include <pybind11/numpy.h>

#include <orvalt/core/camera.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

//! A new column-major array that owns a copy of the camera matrix.
py::array_t<double, py::array::f_style> intrinsics_as_matrix(const Intrinsics& intrinsics) {
    // Evaluated once into a local matrix, so the loops below read finished numbers.
    const Eigen::Matrix3d matrix = intrinsics.as_matrix();
    // The new array's memory starts out unset; the loops fill all nine elements. In column-major
    // order, element (r, c) sits at byte 8 * (r + 3 * c), so (0, 2) is at byte 48.
    py::array_t<double, py::array::f_style> result({3, 3});
    // The dimension count is checked once here, and element access afterwards has no bounds check.
    // The loop limits must therefore match the 3 by 3 shape above.
    auto view = result.mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < 3; ++r) {
        for (py::ssize_t c = 0; c < 3; ++c) {
            view(r, c) = matrix(r, c);
        }
    }
    // The array shares no memory with the intrinsics: writing to it leaves the camera as it was.
    return result;
}

}  // namespace

// Intrinsics comes before Camera so that the camera's signatures show its Python name instead of
// the C++ one.
void register_cameras(py::module_& m) {
    py::class_<Intrinsics>(m, "Intrinsics",
                           "The intrinsic parameters of a camera: its focal lengths, the coordinates of its optical "
                           "centre and the image dimensions.")
        .def(py::init<double, double, double, double, std::int32_t, std::int32_t>(), py::arg("focal_length_x"),
             py::arg("focal_length_y"), py::arg("optical_center_x"), py::arg("optical_center_y"), py::arg("width"),
             py::arg("height"))
        .def_readwrite("focal_length_x", &Intrinsics::focal_length_x, "The focal length along the x-axis [px]")
        .def_readwrite("focal_length_y", &Intrinsics::focal_length_y, "The focal length along the y-axis [px]")
        .def_readwrite("optical_center_x", &Intrinsics::optical_center_x, "The x-coordinate of the optical center [px]")
        .def_readwrite("optical_center_y", &Intrinsics::optical_center_y, "The y-coordinate of the optical center [px]")
        .def_readwrite("width", &Intrinsics::width, "The image width [px]")
        .def_readwrite("height", &Intrinsics::height, "The image height [px]")
        .def("as_matrix", &intrinsics_as_matrix);

    // Element must be registered before this call, since pybind11 refuses a base class it does not
    // know. Both classes use a shared_ptr holder, as pybind11 requires of a base and its derived
    // class.
    py::class_<Camera, Element, std::shared_ptr<Camera>>(
        m, "Camera",
        "A camera element in a scene. It extends Element with the camera's model name and its intrinsics; its pose "
        "is the element's origin.")
        .def(py::init<const std::string&, const std::string&, const Frame&, const Intrinsics&>(), py::arg("model"),
             py::arg("name"), py::arg("origin"), py::arg("intrinsics"), "Default constructor.")
        .def_readwrite("model", &Camera::model, "The model name of the camera")
        .def_readwrite("intrinsics", &Camera::intrinsics, "The camera intrinsics");
}

}  // namespace orvalt::python
