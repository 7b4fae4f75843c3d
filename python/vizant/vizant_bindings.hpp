#pragma once
// Shared by the two halves of the visualiser class's registration: the builders of Vizant.Events
// and the members of Vizant.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include <orvalt/vizant/vizant.hpp>

#include "docstrings.hpp"

namespace orvalt::python {

namespace py = pybind11;

using VizantClass = py::class_<Vizant, std::shared_ptr<Vizant>>;
using EventsClass = py::class_<Vizant::Events>;

//! A builder turned into a method that sends its action.
template <auto Build>
struct Sender;

template <class... Arguments, Vizant::Action (*Build)(Arguments...)>
struct Sender<Build> {
    static bool send(const Vizant& vizant, Arguments... arguments) { return vizant.run_action(Build(arguments...)); }
};

//! One action as both a builder of Vizant.Events and a sending method of Vizant, with the same
//! parameters: each class is given its member at its own place in the registration order.
struct SharedAction {
    std::function<void(EventsClass&)> define_builder;
    std::function<void(VizantClass&)> define_method;
};

template <auto Build, class... Arguments>
SharedAction shared_action(const char* name, const std::string& method, const std::string& builder,
                           ParameterDocs parameters, Arguments... arguments) {
    const std::string builder_doc = docstring(builder, parameters, "The action, which is not sent yet.");
    const std::string method_doc = docstring(method, parameters);
    return {[=](EventsClass& events) { events.def_static(name, Build, builder_doc.c_str(), arguments...); },
            [=](VizantClass& vizant) { vizant.def(name, &Sender<Build>::send, method_doc.c_str(), arguments...); }};
}

inline constexpr const char* robot_doc = "The robot, or None for the last active robot.";
inline constexpr const char* camera_doc = "The camera, or None for the last active camera.";

//! Defines the members of Vizant in their order; `shared` holds the actions that Vizant.Events
//! also builds, in that class's order.
void define_vizant_members(VizantClass& vizant, const std::vector<SharedAction>& shared);

}  // namespace orvalt::python
