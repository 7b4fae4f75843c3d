#pragma once
// Pickle states shared by the classes whose state holds a convex mesh or a file reference.

#include <optional>

#include <pybind11/pybind11.h>

#include <orvalt/core/convex.hpp>

namespace orvalt::python {

namespace py = pybind11;

//! None, or (path, scale, is_project_file).
py::object file_reference_state(const std::optional<FileReference>& reference);
std::optional<FileReference> file_reference_from_state(const py::handle& state);

}  // namespace orvalt::python
