#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <pybind11/pybind11.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>

#include "bindings.hpp"

namespace py = pybind11;

namespace {

#define ORVALT_STRINGIFY2(x) #x
#define ORVALT_STRINGIFY(x) ORVALT_STRINGIFY2(x)
// The module is built for the interpreter it is compiled with.
constexpr const char* compiled_python_version =
    ORVALT_STRINGIFY(PY_MAJOR_VERSION) "." ORVALT_STRINGIFY(PY_MINOR_VERSION);

bool interpreter_matches(const char* version) {
    const std::size_t length = std::strlen(compiled_python_version);
    return std::strncmp(version, compiled_python_version, length) == 0 &&
           !std::isdigit(static_cast<unsigned char>(version[length]));
}

// A message may quote bytes of a damaged file that are no UTF-8: they are shown escaped, where a
// strict decoding would replace the error by a UnicodeDecodeError.
py::object message_text(const char* message) {
    PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "backslashreplace");
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(text);
}

void define_exceptions_submodule(py::module_& m) {
    auto exceptions = m.def_submodule("exceptions", "Exceptions sub-module of the Orvalt Library.");
    static py::exception<orvalt::OrvaltError> orvalt_error(exceptions, "OrvaltError", PyExc_Exception);
    static py::exception<orvalt::OrvaltLoadProjectError> load_project_error(exceptions, "OrvaltLoadProjectError",
                                                                            orvalt_error.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const orvalt::OrvaltError& e) {
            py::set_error(orvalt_error, message_text(e.what()));
        }
    });
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const orvalt::OrvaltLoadProjectError& e) {
            py::set_error(load_project_error, message_text(e.what()));
        }
    });
}

// Protocols 0 and 1 reduce an object through copyreg, which copies it into the first base that is not
// a Python class: pybind11's own base, whose construction aborts the interpreter. The reduction of
// protocol 2 serves every protocol instead: it pickles the classes that keep a state and refuses the
// others with TypeError.
py::object reduce_at_protocol_two_or_later(py::handle self, int protocol) {
    const auto object_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return object_type.attr("__reduce_ex__")(self, std::max(protocol, 2));
}

void reduce_every_protocol(const py::module_& m) {
    const auto prefix = m.attr("__name__").cast<std::string>();
    for (const auto& registered : py::detail::get_internals().registered_types_py) {
        const py::handle type(reinterpret_cast<PyObject*>(registered.first));
        const auto module_name = py::getattr(type, "__module__", py::str()).cast<std::string>();
        if (module_name != prefix && module_name.rfind(prefix + ".", 0) != 0) {
            continue;
        }
        py::setattr(type, "__reduce_ex__",
                    py::cpp_function(&reduce_at_protocol_two_or_later, py::name("__reduce_ex__"), py::is_method(type),
                                     py::sibling(py::getattr(type, "__reduce_ex__", py::none())), py::arg("protocol")));
    }
}

void define_module(py::module_& m) {
    m.doc() = "A motion planner for industrial robot arms that returns collision-free trajectories within the "
              "joint position, velocity, acceleration and jerk limits.";
    m.attr("__version__") = orvalt::version_text();
    define_exceptions_submodule(m);
    m.attr("OrvaltError") = m.attr("exceptions").attr("OrvaltError");

    // The order is part of the interface: a class is registered before every signature that
    // names it, and overloads resolve in registration order.
    using namespace orvalt::python;
    register_frame(m);
    register_twist(m);
    register_return_codes(m);
    register_element(m);
    register_box_and_capsule(m);
    register_file_reference_and_convex(m);
    register_cylinder_depth_map_and_sphere(m);
    register_obstacle(m);
    register_points(m);
    register_sampler(m);
    register_trajectory(m);
    register_path_command(m);
    register_robot(m);
    register_cameras(m);
    register_environment(m);
    register_linear_section_and_motion(m);
    register_linear_motion(m);
    register_paths_and_path_following_motion(m);
    register_bimanual_motion(m);
    register_low_level_motion(m);
    register_dynamic_robot_trajectory(m);
    register_planner(m);
    define_robots_submodule(m);
    define_drivers_submodule(m);
    define_vizant_class(m);
    register_trainer(m);
    define_daemon_functions(m);
    reduce_every_protocol(m);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_orvalt() {
    const char* version = Py_GetVersion();
    if (!interpreter_matches(version)) {
        PyErr_Format(PyExc_ImportError,
                     "Python version mismatch: module was compiled for Python %s, but the interpreter version is "
                     "incompatible: %s.",
                     compiled_python_version, version);
        return nullptr;
    }
    py::detail::get_internals();
    static PyModuleDef definition {};
    try {
        auto m = py::module_::create_extension_module("orvalt", nullptr, &definition);
        try {
            define_module(m);
        } catch (py::error_already_set& e) {
            // An interrupt or exit while a driver package imports is not a failure of the module.
            if (!e.matches(PyExc_Exception)) {
                e.restore();
                return nullptr;
            }
            py::raise_from(e, PyExc_ImportError, "initialization failed");
            return nullptr;
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_ImportError, e.what());
            return nullptr;
        }
        return m.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}
