// Trainer: scores candidate intermediate positions of one motion for the training of a policy.
//
// The trainer shares the Python motion object's motion, so the motion lives as long as the
// trainer and later changes to it take effect in later evaluations.

#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/training/trainer.hpp>

#include "bindings.hpp"

namespace orvalt::python {

void register_trainer(py::module_& m) {
    py::class_<Trainer, std::shared_ptr<Trainer>> cls(m, "Trainer");
    py::class_<Trainer::Result>(cls, "Result")
        .def_readonly("is_valid", &Trainer::Result::is_valid,
                      "Whether the trajectory could be computed and is free of collisions.")
        .def_readonly("loss", &Trainer::Result::loss, "The loss of the motion.")
        .def_readonly("duration", &Trainer::Result::duration, "The duration of the motion. [s]");
    cls.def(py::init([](const std::shared_ptr<Environment>& environment, const std::shared_ptr<Motion>& motion,
                        std::size_t max_number_waypoints) {
                return std::make_shared<Trainer>(environment, std::shared_ptr<const Motion>(motion),
                                                 max_number_waypoints);
            }),
            py::arg("environment").none(false), py::arg("motion").none(false), py::arg("max_number_waypoints"))
        .def_readonly("max_number_waypoints", &Trainer::max_number_waypoints)
        .def("is_direct_motion_valid", &Trainer::is_direct_motion_valid, py::arg("start"), py::arg("goal"))
        .def("calculate_motion_with_waypoints", &Trainer::calculate_motion_with_waypoints, py::arg("start"),
             py::arg("goal"), py::arg("intermediate_positions"));
}

}  // namespace orvalt::python
