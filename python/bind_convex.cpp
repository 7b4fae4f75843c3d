// File references and convex meshes. A convex's file reference is handed out as a copy: a view
// into the optional would dangle once the reference is cleared.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>

#include "bindings.hpp"
#include "pickle_states.hpp"

namespace orvalt::python {

// Turns an optional reference into plain Python values for pickling: None when it is empty,
// otherwise a tuple of path, scale and project flag. file_reference_from_state reads the same
// positions, so the two must change together.
py::object file_reference_state(const std::optional<FileReference>& reference) {
    if (!reference) {
        return py::none();
    }
    // The scale is optional in its own right: a reference without one gives None in the middle
    // position.
    return py::make_tuple(reference->path, reference->scale, reference->is_project_file);
}

// The inverse of file_reference_state. None becomes an empty optional; anything else must be a
// tuple, or the cast throws.
std::optional<FileReference> file_reference_from_state(const py::handle& state) {
    if (state.is_none()) {
        return std::nullopt;
    }
    const auto items = state.cast<py::tuple>();
    // The values are matched by position, so their order here has to follow the order in which
    // FileReference takes them.
    return FileReference {items[0].cast<std::filesystem::path>(), items[1].cast<std::optional<float>>(),
                          items[2].cast<bool>()};
}

// Position 0 holds the vertices, 1 the triangles and 2 the file reference. convex_from_state
// relies on this order, and so does every pickle already stored.
py::tuple convex_state(const Convex& convex) {
    return py::make_tuple(convex.vertices, convex.triangles, file_reference_state(convex.file_reference));
}

// Fills the fields of an empty Convex directly. The constructor offered to Python takes
// single-precision vertices, so going through it would round the stored doubles: 0.1 would come
// back as about 0.1000000015.
Convex convex_from_state(const py::tuple& state) {
    Convex convex;
    // Stored as they are: vertices in double precision, triangles counted from 0.
    convex.vertices = state[0].cast<std::vector<std::array<double, 3>>>();
    // The cast to an unsigned type throws on a negative index.
    convex.triangles = state[1].cast<std::vector<std::array<std::uint64_t, 3>>>();
    // Needs the vertices to be loaded already. With 4 vertices the indices 0 to 3 pass and 4
    // raises. A state without triangles passes whatever its vertices, which covers a convex that
    // merely references a file.
    for (const auto& triangle : convex.triangles) {
        for (const auto index : triangle) {
            // The index is unsigned, so the upper bound is the one test needed.
            if (index >= convex.vertices.size()) {
                throw OrvaltError("obstacle", "Triangle index '" + std::to_string(index) +
                                                  "' is outside the 0-based range of " +
                                                  std::to_string(convex.vertices.size()) + " vertices");
            }
        }
    }
    convex.file_reference = file_reference_from_state(state[2]);
    return convex;
}

// FileReference is registered first because the signatures of Convex mention it. No constructor is
// bound for it: Python code takes a reference from an object that has one, edits that copy and
// assigns it back.
void register_file_reference_and_convex(py::module_& m) {
    py::class_<FileReference>(m, "FileReference",
                              "A reference to a file, typically a 3D model, with its path, an optional scale factor "
                              "and whether it belongs to an Orvalt project.")
        .def_readwrite("path", &FileReference::path, "Path of the object (if loaded from file).")
        .def_readwrite("scale", &FileReference::scale, "Scale for loading from file.");

    using Vertices = std::vector<std::array<float, 3>>;
    using Triangles = std::vector<std::array<std::uint64_t, 3>>;
    // The vertices and triangles are read-only and returned by value, so editing the returned
    // lists leaves the mesh unchanged.
    py::class_<Convex>(m, "Convex",
                       "A convex mesh collision object. It can be loaded from files or given by its vertices and "
                       "triangles, and it offers its bounding box.")
        .def(py::init<const Vertices&, const Triangles&>(), py::arg("vertices"), py::arg("triangles"))
        .def_property(
            "file_reference", [](const Convex& self) { return self.file_reference; },
            [](Convex& self, std::optional<FileReference> reference) { self.file_reference = std::move(reference); },
            "Optional file reference from which the convex object was loaded.")
        .def_property_readonly("vertices", [](const Convex& self) { return self.vertices; })
        .def_property_readonly("triangles", [](const Convex& self) { return self.triangles; })
        .def_property_readonly("bounding_box_minimum", &Convex::get_bounding_box_minimum,
                               "Get the minimum of the bounding box.\n\n"
                               "Returns:\n    The minimum corner of the axis-aligned bounding box.")
        .def_property_readonly("bounding_box_maximum", &Convex::get_bounding_box_maximum,
                               "Get the maximum of the bounding box.\n\n"
                               "Returns:\n    The maximum corner of the axis-aligned bounding box.")
        .def_static("load_from_file", &Convex::load_from_file, py::arg("path"), py::arg("scale") = py::none(),
                    "Load convex objects from a file.\n\n"
                    "Parameter ``path``:\n    The path to the OBJ or STL file.\n\n"
                    "Parameter ``scale``:\n    An optional scale for the vertices.\n\n"
                    "Returns:\n    One convex object per part of the file.")
        .def_static("reference_vizant_file", &Convex::reference_vizant_file, py::arg("path"),
                    py::arg("scale") = py::none(),
                    "Reference a file of a Vizant project without loading its geometry.\n\n"
                    "Parameter ``path``:\n    The path to the file.\n\n"
                    "Parameter ``scale``:\n    An optional scale.\n\n"
                    "Returns:\n    A convex object that only references the file.")
        .def(py::pickle(&convex_state, &convex_from_state));
}

}  // namespace orvalt::python
