// The helper programs inside the Python process: each runs on the calling thread with the
// interpreter's sys.argv as its arguments, keeping the interpreter lock until it returns.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/utils.hpp>
#include <orvalt/planner/telemetry.hpp>
#include <orvalt/vizant/vizant.hpp>

#include <relay.hpp>
#include <telemetry_daemon.hpp>

#include "../bindings.hpp"

namespace orvalt::python {

namespace {

template <int (*Main)(int, char**)>
int run_from_argv() {
    // A missing sys.argv raises the interpreter's attribute error, items other than str or bytes
    // the binding library's cast error; the program is not started then.
    auto arguments = py::module_::import("sys").attr("argv").cast<std::vector<std::string>>();
    if (arguments.empty()) {
        return Main(0, nullptr);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return Main(static_cast<int>(arguments.size()), argv.data());
}

}  // namespace

int run_vizant_daemon_from_argv() { return run_from_argv<&vizant::start_daemon>(); }

int run_telemetry_daemon_from_argv() { return run_from_argv<&telemetry::start_daemon>(); }

void define_daemon_functions(py::module_& m) {
    // The package installs the programs beside the interpreter of its environment, which need not
    // be on PATH (a virtual environment's interpreter run without activating it). The path is kept
    // as the interpreter was named: a virtual environment's interpreter is often a link elsewhere.
    const py::object executable = py::module_::import("sys").attr("executable");
    if (py::isinstance<py::str>(executable) && !executable.cast<std::string>().empty()) {
        std::error_code error;
        const auto file = std::filesystem::absolute(executable.cast<std::string>(), error);
        if (!error) {
            utils::set_helper_program_directory(file.parent_path());
        }
    }
    // Started by the library, the programs keep none of the caller's standard streams: say where
    // their output goes instead.
    const std::string relay_doc = std::string("The relay program orvalt-vizant-daemon, run with sys.argv as its "
                                              "arguments. A relay that a Vizant client starts reads nothing and "
                                              "writes its output to ~/.orvalt/logs/") +
                                  Vizant::relay_log_name + " (/dev/null without a home directory).";
    const std::string uploader_doc = std::string("The telemetry uploader orvalt-telemetry-daemon, run with sys.argv "
                                                 "as its arguments. An uploader that a planner starts reads nothing "
                                                 "and writes its output to ~/.orvalt/logs/") +
                                     telemetry::uploader_log_name + " (/dev/null without a home directory).";
    m.def("start_vizant_daemon", &run_vizant_daemon_from_argv, relay_doc.c_str());
    m.def("start_telemetry_daemon", &run_telemetry_daemon_from_argv, uploader_doc.c_str());
}

}  // namespace orvalt::python
