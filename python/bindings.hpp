/*
 * Splits the extension module's setup into functions that each add their share to the one module
 * object they are given. They return nothing, so failure travels as an exception, which the
 * module's init function turns into an ImportError, or passes on unchanged for an interrupt or
 * exit.
 */
#pragma once
// The registration functions of the module's class families, in the order the module calls them.

#include <pybind11/pybind11.h>

namespace orvalt::python {

namespace py = pybind11;

void register_frame(py::module_& m);
void register_twist(py::module_& m);
void register_return_codes(py::module_& m);
void register_element(py::module_& m);
void register_box_and_capsule(py::module_& m);
void register_file_reference_and_convex(py::module_& m);
void register_cylinder_depth_map_and_sphere(py::module_& m);
void register_obstacle(py::module_& m);
void register_points(py::module_& m);
void register_sampler(py::module_& m);
void register_trajectory(py::module_& m);
void register_path_command(py::module_& m);
void register_robot(py::module_& m);
void register_cameras(py::module_& m);
void register_environment(py::module_& m);
void register_linear_section_and_motion(py::module_& m);
void register_linear_motion(py::module_& m);
void register_paths_and_path_following_motion(py::module_& m);
void register_bimanual_motion(py::module_& m);
void register_low_level_motion(py::module_& m);
void register_dynamic_robot_trajectory(py::module_& m);
void register_planner(py::module_& m);
void define_robots_submodule(py::module_& m);
void define_drivers_submodule(py::module_& m);
// Its signatures take robots, obstacles, points and cameras, so it follows their registration;
// pybind11 would otherwise print raw C++ type names in the help texts.
void define_vizant_class(py::module_& m);
void register_trainer(py::module_& m);
//! start_vizant_daemon and start_telemetry_daemon: the helper programs run with sys.argv.
void define_daemon_functions(py::module_& m);

}  // namespace orvalt::python
