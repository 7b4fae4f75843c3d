// Return codes and the planning outcomes: compared by code alone, true only for positive codes.

#include <string>

#include <orvalt/core/planning_error.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using utils::ReturnCode;

//! The binding layer's static property type keeps no docstring (its instances have no
//! dictionary to hold one); a subclass made here has one.
py::object documented_static_property() {
    // This is the type that pybind11 itself uses for static properties. Deriving from it matters,
    // because the metaclass of bound classes recognises such properties by an instance check. The
    // handle only borrows the type.
    py::handle base(reinterpret_cast<PyObject*>(py::detail::get_internals().static_property_type));
    // Equivalent to calling type(name, bases, namespace) in Python. The module name is given
    // explicitly, since type would otherwise take it from whatever frame is running.
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "static_property", py::make_tuple(base), py::dict(py::arg("__module__") = "orvalt"));
}

// The getter captures the constant by reference and lives as long as the class, so the argument
// must be an object of static lifetime. A temporary would leave the getter with a dangling
// reference.
void add_constant(py::class_<PlanningError, ReturnCode>& cls, const py::object& property_type, const char* name,
                  const PlanningError& constant) {
    // The constant itself, not a copy: Python reuses the wrapper while it is alive.
    py::cpp_function getter([&constant](const py::object&) { return &constant; }, py::return_value_policy::reference);
    // Only a getter is passed, so assigning to the attribute from Python raises an AttributeError.
    py::object property = property_type(getter);
    property.attr("__doc__") = constant.description;
    cls.attr(name) = property;
}

}  // namespace

void register_return_codes(py::module_& m) {
    // Equal codes with different descriptions compare equal. Defining __eq__ without __hash__
    // makes pybind11 set __hash__ to None, so these objects cannot be dict keys or set members.
    // With is_operator, an operand of another type yields NotImplemented instead of a TypeError.
    py::class_<ReturnCode>(m, "ReturnCode", "A return code with a string description")
        .def_property_readonly(
            "code", [](const ReturnCode& self) { return self.code; }, "")
        .def_property_readonly(
            "description", [](const ReturnCode& self) { return self.description; }, "")
        .def(
            "__lt__", [](const ReturnCode& a, const ReturnCode& b) { return a.code < b.code; }, py::is_operator())
        .def(
            "__gt__", [](const ReturnCode& a, const ReturnCode& b) { return a.code > b.code; }, py::is_operator())
        .def(
            "__le__", [](const ReturnCode& a, const ReturnCode& b) { return a.code <= b.code; }, py::is_operator())
        .def(
            "__ge__", [](const ReturnCode& a, const ReturnCode& b) { return a.code >= b.code; }, py::is_operator())
        .def(
            "__eq__", [](const ReturnCode& a, const ReturnCode& b) { return a.code == b.code; }, py::is_operator())
        .def(
            "__ne__", [](const ReturnCode& a, const ReturnCode& b) { return a.code != b.code; }, py::is_operator())
        .def("__bool__", [](const ReturnCode& self) { return self.code > 0; })
        .def("__repr__",
             [](const ReturnCode& self) { return "[" + std::to_string(self.code) + "] " + self.description; });

    // Inherits the comparisons, truth value and repr, so ReturnCode has to be registered first. No
    // constructor is bound, so Python obtains instances only from C++.
    py::class_<PlanningError, ReturnCode> cls(m, "PlanningError",
                                              "Represents the possible outcomes of a trajectory calculation");
    const py::object property_type = documented_static_property();
    // A constant is visible in Python only if it is listed here.
    add_constant(cls, property_type, "Success", PlanningError::Success);
    add_constant(cls, property_type, "Internal", PlanningError::Internal);
    add_constant(cls, property_type, "NotSupported", PlanningError::NotSupported);
    add_constant(cls, property_type, "MotionNotFound", PlanningError::MotionNotFound);
    add_constant(cls, property_type, "WaypointRegionMismatch", PlanningError::WaypointRegionMismatch);
    add_constant(cls, property_type, "DegreesOfFreedom", PlanningError::DegreesOfFreedom);
    add_constant(cls, property_type, "PathNotFound", PlanningError::PathNotFound);
    add_constant(cls, property_type, "InverseKinematics", PlanningError::InverseKinematics);
    add_constant(cls, property_type, "JointLimitsExceeded", PlanningError::JointLimitsExceeded);
    add_constant(cls, property_type, "GoalOutsideLimits", PlanningError::GoalOutsideLimits);
    add_constant(cls, property_type, "Collision", PlanningError::Collision);
}

}  // namespace orvalt::python
