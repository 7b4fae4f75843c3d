// The drivers submodule: re-exports the classes of the optional robot-driver packages.
//
// A package that is not installed is skipped silently. One that is installed but fails to import
// is skipped with a warning naming it, since its classes silently missing would be hard to trace.
// KeyboardInterrupt and SystemExit are never swallowed.

#include <string>
#include <vector>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

//! Python errors that are not ordinary exceptions (KeyboardInterrupt, SystemExit) must pass.
void pass_through_interrupts(const py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) {
        throw error;
    }
}

bool is_missing(const py::error_already_set& error, const std::string& package) {
    if (!error.matches(PyExc_ModuleNotFoundError)) {
        return false;
    }
    const py::object name = error.value().attr("name");
    return !name.is_none() && name.cast<std::string>() == package;
}

void warn_failed_import(const std::string& package, const py::error_already_set& error) {
    const std::string message = "The driver package '" + package + "' is installed but could not be imported: " +
                                py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
                                py::str(error.value()).cast<std::string>();
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) {
        throw py::error_already_set();
    }
}

void import_driver_package(py::module_& drivers, const std::string& package, const std::vector<std::string>& classes) {
    py::module_ module;
    try {
        module = py::module_::import(package.c_str());
    } catch (py::error_already_set& error) {
        pass_through_interrupts(error);
        if (!is_missing(error, package)) {
            warn_failed_import(package, error);
        }
        return;
    }
    std::vector<std::string> names = {"Action", "ControllerStatus", "FutureResult", "Result", "Trigger"};
    names.insert(names.end(), classes.begin(), classes.end());
    for (const auto& name : names) {
        try {
            drivers.attr(name.c_str()) = module.attr(name.c_str());
        } catch (py::error_already_set& error) {
            // A package without one of the names offers the ones before it.
            pass_through_interrupts(error);
            return;
        }
    }
}

}  // namespace

void define_drivers_submodule(py::module_& m) {
    auto drivers = m.def_submodule("drivers", "Drivers sub-module of the Orvalt Motion Library.");
    import_driver_package(drivers, "orvalt_driver_abb", {"ABBDriver"});
    import_driver_package(drivers, "orvalt_driver_doosan", {"DoosanDriver"});
    import_driver_package(drivers, "orvalt_driver_fanuc", {"FanucDriver"});
    import_driver_package(drivers, "orvalt_driver_franka", {"FrankaDriver"});
    import_driver_package(drivers, "orvalt_driver_kuka", {"KukaDriver"});
    import_driver_package(drivers, "orvalt_driver_simulated", {"SimulatedDriver"});
    import_driver_package(drivers, "orvalt_driver_universal", {"UniversalDriver"});
    import_driver_package(drivers, "orvalt_driver_yaskawa", {"YaskawaDriver"});
}

}  // namespace orvalt::python
