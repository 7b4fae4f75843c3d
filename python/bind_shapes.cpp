// The primitive collision shapes: value classes with pickle states of their fields.

#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/shapes.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

// Makes the primitive collision shapes available in Python as classes that can be built, read and
// pickled. Each pickle state is a plain tuple of the shape's fields, and item reads it back by
// position to call the constructor again, so the writing and the reading lambda of a shape must
// agree on the order. Apart from the grid of a depth map, the fields are read-only in Python, so a
// different size means a new object.
template <class T>
T item(const py::tuple& state, std::size_t index) {
    // A state that is too short raises an IndexError here and a value of the wrong type a cast
    // error, so a damaged pickle fails while loading. Surplus entries are not noticed.
    return state[index].cast<T>();
}

}  // namespace

void register_box_and_capsule(py::module_& m) {
    py::class_<Box>(m, "Box",
                    "A box collision object given by its dimensions along x, y and z (width, depth and height).")
        .def(py::init<float, float, float>(), py::arg("x"), py::arg("y"), py::arg("z"),
             "Construct a box of size x, y, z along the respective axes.\n\n"
             "Parameter ``x``:\n    Size along the x-axis [m].\n\n"
             "Parameter ``y``:\n    Size along the y-axis [m].\n\n"
             "Parameter ``z``:\n    Size along the z-axis [m].")
        .def_readonly("x", &Box::x, "Dimensions of the box [m]")
        .def_readonly("y", &Box::y, "Dimensions of the box [m]")
        .def_readonly("z", &Box::z, "Dimensions of the box [m]")
        .def(py::pickle([](const Box& self) { return py::make_tuple(self.x, self.y, self.z); },
                        [](const py::tuple& state) {
                            // Python floats are doubles and are narrowed to the float the
                            // constructor takes, so a size of 0.1 is passed on as about
                            // 0.100000001.
                            return Box(item<float>(state, 0), item<float>(state, 1), item<float>(state, 2));
                        }));

    // Radius and length have the same type, so exchanging them in only one of the argument names,
    // the saved tuple or the restoring call would still compile and silently swap the dimensions.
    py::class_<Capsule>(m, "Capsule",
                        "A capsule collision object: a cylinder with hemispherical ends, given by its radius and its "
                        "length along the z-axis.")
        .def(py::init<float, float>(), py::arg("radius"), py::arg("length"),
             "Construct a capsule with the given radius and length.\n\n"
             "Parameter ``radius``:\n    Radius of the capsule [m].\n\n"
             "Parameter ``length``:\n    Length of the capsule along the z-axis [m].")
        .def_readonly("radius", &Capsule::radius, "Radius of the capsule [m]")
        .def_readonly("length", &Capsule::length, "Length of the capsule along the z-axis [m]")
        .def(py::pickle([](const Capsule& self) { return py::make_tuple(self.radius, self.length); },
                        [](const py::tuple& state) { return Capsule(item<float>(state, 0), item<float>(state, 1)); }));
}

void register_cylinder_depth_map_and_sphere(py::module_& m) {
    // The state has the same layout as that of a capsule. The two are not confused on loading,
    // because a pickle records the class along with the state.
    py::class_<Cylinder>(m, "Cylinder",
                         "A cylinder collision object given by its radius and its length along the z-axis.")
        .def(py::init<float, float>(), py::arg("radius"), py::arg("length"),
             "Construct a cylinder with the given radius and length.\n\n"
             "Parameter ``radius``:\n    Radius of the cylinder [m].\n\n"
             "Parameter ``length``:\n    Length of the cylinder along the z-axis [m].")
        .def_readonly("radius", &Cylinder::radius, "Radius of the cylinder [m]")
        .def_readonly("length", &Cylinder::length, "Length of the cylinder along the z-axis [m]")
        .def(py::pickle([](const Cylinder& self) { return py::make_tuple(self.radius, self.length); },
                        [](const py::tuple& state) { return Cylinder(item<float>(state, 0), item<float>(state, 1)); }));

    using Depths = std::vector<std::vector<double>>;
    // Reading depths converts the whole grid into new Python lists, so changing one element of the
    // result leaves the map as it is. To edit the map, change the lists and assign them back as a
    // whole.
    py::class_<DepthMap>(m, "DepthMap", "A depth-map collision object: a grid of depth values.")
        .def(py::init<Depths, float, float>(), py::arg("depths"), py::arg("x"), py::arg("y"),
             "Construct a depth map.\n\n"
             "Parameter ``depths``:\n    The matrix of depth values.\n\n"
             "Parameter ``x``:\n    Size along the x-axis [m].\n\n"
             "Parameter ``y``:\n    Size along the y-axis [m].")
        .def_readwrite("depths", &DepthMap::depths, "Matrix containing the depth values at evenly spaced grid points.")
        .def_readonly("x", &DepthMap::x, "Size along the x-axis [m].")
        .def_readonly("y", &DepthMap::y, "Size along the y-axis [m].")
        .def_readonly("max_depth", &DepthMap::max_depth,
                      "Maximum depth that will be checked for collisions [m]. Deeper values are ignored. "
                      "Defaults to 100 metres.")
        .def(
            py::pickle([](const DepthMap& self) { return py::make_tuple(self.depths, self.x, self.y, self.max_depth); },
                       [](const py::tuple& state) {
                           DepthMap map(item<Depths>(state, 0), item<float>(state, 1), item<float>(state, 2));
                           // The constructor has no argument for max_depth, so it is set
                           // afterwards; without this line a restored map would fall back to the
                           // default limit. The entry is required: a state of three values fails
                           // here rather than taking that default.
                           map.max_depth = item<float>(state, 3);
                           return map;
                       }));

    // Even the single radius is wrapped in a tuple, since the restoring function accepts only a
    // tuple as its state.
    py::class_<Sphere>(m, "Sphere", "A sphere collision object given by its radius.")
        .def(py::init<float>(), py::arg("radius"),
             "Construct a sphere with the given radius.\n\nParameter ``radius``:\n    Radius of the sphere [m].")
        .def_readonly("radius", &Sphere::radius, "Radius of the sphere [m]")
        .def(py::pickle([](const Sphere& self) { return py::make_tuple(self.radius); },
                        [](const py::tuple& state) { return Sphere(item<float>(state, 0)); }));
}

}  // namespace orvalt::python
