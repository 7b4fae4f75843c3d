// Obstacles: fourteen constructors (seven shapes, unnamed then named), the geometry union,
// pickling and the implicit conversions from every shape.
//
// The geometry is handed out as a copy: a view into the variant would dangle as soon as another
// alternative is assigned. Changed geometry reaches the obstacle by assigning it back.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"
#include "obstacle_copies.hpp"
#include "pickle_states.hpp"
#include "single_margin.hpp"

namespace orvalt::python {

namespace {

using ObstacleClass = py::class_<Obstacle, Element, std::shared_ptr<Obstacle>>;

// Adds the overload for one shape without a name. As there is no name to report, the label handed
// to single_margin is made from the shape by default_obstacle_name. The margin comes in as a
// double and goes on as the float that single_margin returns. Origin, color and margin have
// defaults, so a shape alone is enough for a call, which the implicit conversions depend on.
template <class Shape>
void add_unnamed_constructor(ObstacleClass& cls) {
    cls.def(py::init([](const Shape& collision, const Frame& origin, const std::string& color, double safety_margin) {
                const float margin = single_margin(safety_margin, of_obstacle(default_obstacle_name(collision)));
                return std::make_shared<Obstacle>(collision, origin, color, margin);
            }),
            py::arg("collision"), py::arg_v("origin", Frame::Identity(), "Frame()"), py::arg("color") = "000000",
            py::arg("safety_margin") = 0.0f);
}

// The leading str separates these overloads from the unnamed ones, whose first argument is a
// shape. The given name serves as the label for single_margin.
template <class Shape>
void add_named_constructor(ObstacleClass& cls) {
    cls.def(py::init([](const std::string& name, const Shape& collision, const Frame& origin, const std::string& color,
                        double safety_margin) {
                return std::make_shared<Obstacle>(name, collision, origin, color,
                                                  single_margin(safety_margin, of_obstacle(name)));
            }),
            py::arg("name"), py::arg("collision"), py::arg_v("origin", Frame::Identity(), "Frame()"),
            py::arg("color") = "000000", py::arg("safety_margin") = 0.0f);
}

template <class... Shapes>
void add_constructors(ObstacleClass& cls) {
    (add_unnamed_constructor<Shapes>(cls), ...);
    (add_named_constructor<Shapes>(cls), ...);
}

// pybind11 performs such a conversion by calling the Obstacle class with the shape as its sole
// argument. It therefore needs the unnamed constructor of the same shape, and a shape listed here
// but not in add_constructors would have no overload to convert it.
template <class... Shapes>
void add_implicit_conversions() {
    (py::implicitly_convertible<Shapes, Obstacle>(), ...);
}

//! The robot the obstacle belongs to, shared with its owners; None when no owner holds it. The
//! pointer is valid: every obstacle Python holds either lives in its robot or keeps it alive.
std::shared_ptr<Robot> obstacle_robot(const Obstacle& obstacle) {
    // A dynamic_cast of a null pointer gives null, so an obstacle without a robot and one whose
    // robot is not a RobotArm both end in None.
    auto* arm = dynamic_cast<RobotArm*>(obstacle.robot);
    if (arm == nullptr) {
        return nullptr;
    }
    // lock gives an empty pointer when no shared_ptr owns the arm, for example one that is a plain
    // local object. shared_from_this would throw bad_weak_ptr in that case.
    return arm->weak_from_this().lock();
}

// obstacle_from_state reads these nine items by index, 0 to 8, and judges by the length which of
// the last two are present, so new items can be added at the end alone. The robot pointer is left
// out, since an address means nothing in another process.
py::tuple obstacle_state(const Obstacle& o) {
    // The first seven items are the original state; tags and the visual reference follow, so
    // that copies keep every field and older states still load.
    return py::make_tuple(o.name, o.color, o.collision, o.origin, o.for_visual, o.for_collision, o.safety_margin,
                          o.tags, file_reference_state(o.visual));
}

// Starts from a default obstacle and fills it item by item, so whatever the state lacks keeps its
// default.
std::shared_ptr<Obstacle> obstacle_from_state(const py::tuple& state) {
    // Items 2 and 3 are the geometry and the origin. The size test skips an index the tuple does
    // not have; reading that item further down then raises IndexError.
    for (const std::size_t index : {2, 3}) {
        if (index < state.size() && state[index].is_none()) {
            throw py::type_error("Item " + std::to_string(index) + " of an Obstacle state is None, but an obstacle " +
                                 (index == 2 ? "needs a geometry." : "needs an origin."));
        }
    }
    auto obstacle = std::make_shared<Obstacle>();
    obstacle->name = state[0].cast<std::string>();
    obstacle->color = state[1].cast<std::string>();
    // The cast picks the alternative of the variant that fits the Python shape stored in the
    // state.
    obstacle->collision = state[2].cast<Geometry>();
    obstacle->origin = state[3].cast<Frame>();
    obstacle->for_visual = state[4].cast<bool>();
    obstacle->for_collision = state[5].cast<bool>();
    obstacle->safety_margin = state[6].cast<float>();
    // Each later item has its own length test: a state of 7 items has neither tags nor a visual
    // reference, one of 8 has tags, and one of 9 has both.
    if (state.size() > 7) {
        obstacle->tags = state[7].cast<std::vector<std::string>>();
    }
    if (state.size() > 8) {
        obstacle->visual = file_reference_from_state(state[8]);
    }
    return obstacle;
}

}  // namespace

// Element is declared as the base class, so it has to be registered before this function runs, or
// pybind11 raises an error on import. The safety_margin setter sends its value through
// single_margin just as the constructors do, labelled with the obstacle's current name.
// with_origin and with_name pass their results through independent_copy before Python receives
// them.
void register_obstacle(py::module_& m) {
    ObstacleClass cls(m, "Obstacle", "");
    // The comma folds run from left to right, so this list is also the order in which pybind11
    // tries the shapes, with all unnamed overloads ahead of the named ones.
    add_constructors<Box, Capsule, Convex, ConvexVector, Cylinder, DepthMap, Sphere>(cls);
    cls.def_readwrite("color", &Obstacle::color,
                      "The hex-string representation of the obstacle's color, without the leading #, e.g. "
                      "\"FF5733\" for an orange obstacle. Used for visualization.")
        .def_property(
            "collision", [](const Obstacle& self) { return self.collision; },
            [](Obstacle& self, const Geometry& geometry) { self.collision = geometry; },
            "The object for collision checking and/or visualization. It can be any of the supported shapes.")
        .def_readwrite("for_visual", &Obstacle::for_visual,
                       "Whether this obstacle is used for visualization in Vizant. True by default.")
        .def_readwrite("for_collision", &Obstacle::for_collision,
                       "Whether this obstacle is used for collision checking. True by default.")
        .def_property(
            "safety_margin", [](const Obstacle& self) { return self.safety_margin; },
            [](Obstacle& self, double margin) { self.safety_margin = single_margin(margin, of_obstacle(self.name)); },
            "An additional, obstacle-specific safety margin for collision checking (on top of the "
            "environment's global safety margin) [m].")
        .def_property_readonly("robot", &obstacle_robot)
        .def(
            "with_origin",
            [](const Obstacle& self, const Frame& origin) { return independent_copy(self.with_origin(origin)); },
            py::arg("origin"),
            "Clone the current obstacle and set the new origin. The obstacle it is called on is left unchanged.\n\n"
            "Parameter ``origin``:\n    The new origin of the clone.\n\n"
            "Returns:\n    The new obstacle.")
        .def(
            "with_name",
            [](const Obstacle& self, const std::string& name) { return independent_copy(self.with_name(name)); },
            py::arg("name"),
            "Clone the current obstacle and update its name.\n\n"
            "Parameter ``name``:\n    The new name of the clone.\n\n"
            "Returns:\n    The new obstacle.")
        .def(py::pickle(&obstacle_state, &obstacle_from_state));
    // Comes after the class is created, because implicitly_convertible looks up the registered
    // Obstacle type and fails if there is none.
    add_implicit_conversions<Box, Capsule, Convex, ConvexVector, Cylinder, DepthMap, Sphere>();
}

}  // namespace orvalt::python
