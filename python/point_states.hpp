#pragma once
// Helpers shared by the point, region and motion bindings: the element part of a pickle state,
// and implicit conversions that accept only sources passing a test of their own.

#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <orvalt/core/element.hpp>

namespace orvalt::python {

namespace py = pybind11;

//! The element part of a point or region state: (name, origin, tags), appended after the fields
//! so that copies keep every field while the shorter states still load.
inline void append_element_state(py::list& items, const Element& element) {
    items.append(element.name);
    items.append(element.origin);
    items.append(element.tags);
}

//! Reads the element part starting at `first` when the state holds it.
inline void read_element_state(const py::tuple& state, std::size_t first, Element& element) {
    if (state.size() > first) {
        element.name = state[first].cast<std::string>();
    }
    if (state.size() > first + 1) {
        element.origin = state[first + 1].cast<Frame>();
    }
    if (state.size() > first + 2) {
        element.tags = state[first + 2].cast<std::vector<std::string>>();
    }
}

//! Registers an implicit conversion into `Target` that calls the class with the source object
//! when `accepts(source)` holds; a failing constructor leaves the source unconverted.
template <class Target, bool (*accepts)(py::handle)>
void implicitly_convertible_when() {
    auto caster = [](PyObject* source, PyTypeObject* type) -> PyObject* {
        static bool busy = false;
        if (busy || !accepts(source)) {
            return nullptr;
        }
        busy = true;
        PyObject* result = PyObject_CallOneArg(reinterpret_cast<PyObject*>(type), source);
        busy = false;
        if (result == nullptr) {
            PyErr_Clear();
        }
        return result;
    };
    if (auto* info = py::detail::get_type_info(typeid(Target))) {
        info->implicit_conversions.emplace_back(caster);
    } else {
        py::pybind11_fail("implicit conversion into an unregistered class");
    }
}

}  // namespace orvalt::python
