// The planner: construction, the search parameters, seeding, named motions, motion-plan files, the
// planning calls and the project loaders.
//
// A planning outcome is returned as a PlanningError object, never raised. None where the planner
// needs an environment, a robot or an arm raises TypeError before anything is built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/cloud_client.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/robot.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

// The binding library runs this test when it loads a MotionArgument; a false result makes the
// overload not match, which ends in a TypeError if no other overload fits. Instances of Python
// subclasses pass too. The set of classes has to agree with any_motion and with the type name
// given below.
bool is_motion(PyObject* object) {
    const py::handle motion(object);
    return py::isinstance<BimanualMotion>(motion) || py::isinstance<LinearMotion>(motion) ||
           py::isinstance<LowLevelMotion>(motion) || py::isinstance<Motion>(motion) ||
           py::isinstance<PathFollowingMotion>(motion);
}

//! An object of one of the five motion classes. A bimanual motion has no default, so the variant of
//! all motions cannot be loaded by the binding library's own caster.
class MotionArgument : public py::object {
    // The macro's default constructor makes an empty handle, which the argument loader fills once
    // the check has passed. The wrapper then holds a reference to the caller's Python object, not
    // a copy of the motion; any_motion makes the copy.
    PYBIND11_OBJECT_DEFAULT(MotionArgument, object, is_motion)
};

}  // namespace

}  // namespace orvalt::python

namespace pybind11::detail {

// This gives generated signatures the Python class names in place of the C++ name of the wrapper.
// A specialisation must be declared in the library's own namespace and before the first binding
// that uses it, which is why the surrounding namespace is closed and opened again here.
template <>
struct handle_type_name<orvalt::python::MotionArgument> {
    static constexpr auto name =
        const_name("orvalt.BimanualMotion | orvalt.LinearMotion | orvalt.LowLevelMotion | orvalt.Motion | "
                   "orvalt.PathFollowingMotion");
};

}  // namespace pybind11::detail

namespace orvalt::python {

namespace {

using EnvironmentPtr = std::shared_ptr<Environment>;
using RobotPtr = std::shared_ptr<Robot>;
using ArmPtr = std::shared_ptr<RobotArm>;

// The download waits for the network without the interpreter lock, and hands Ctrl-C (or any other
// signal whose handler raises) to the interpreter: the download ends and the handler's exception,
// such as KeyboardInterrupt, is raised in its place.
std::shared_ptr<Planner> load_from_vizant_interruptibly(const std::string& name) {
    // Declared before the check that captures it by reference, so it is destroyed after the check
    // and the callback cannot outlive it.
    std::optional<py::error_already_set> raised;
    const cloud::ScopedInterruptCheck check([&raised] {
        // PyErr_CheckSignals needs the interpreter lock, which is released while the download
        // runs, so the callback takes it back for the duration of the test. Python runs signal
        // handlers in its main thread only; on another thread the test reports nothing.
        const py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) {
            // Constructing error_already_set fetches the pending Python exception and clears it
            // from the interpreter, so this has to happen while the lock is held. Returning true
            // then tells the download to stop.
            raised.emplace();
            return true;
        }
        return false;
    });
    try {
        // The scope of this release is the try block. When the loader throws, unwinding takes the
        // lock back before the handler below runs, so the handler may deal with Python exceptions
        // again.
        const py::gil_scoped_release unlocked;
        return Planner::load_from_vizant(name);
    } catch (const OrvaltError&) {
        // A stopped download surfaces as an OrvaltError like a failed one; the stored exception
        // tells the two apart. With it, the caller sees KeyboardInterrupt, for example, and
        // without it the loader's own error goes on.
        if (raised) {
            throw std::move(*raised);
        }
        // A bare throw passes on the same exception object, so a class derived from OrvaltError is
        // not cut down to its base.
        throw;
    }
}

//! The value moved into a new Python object, or the planning error as a PlanningError object.
template <class T>
py::object result_object(std::expected<T, PlanningError>&& result) {
    // Both branches give a py::object, so a binding has one return type whatever the outcome, and
    // Python callers tell success from failure by the class of the result. The result is taken as
    // an rvalue so that its contents are moved out instead of copied.
    if (result) {
        return py::cast(std::move(*result));
    }
    return py::cast(std::move(result.error()));
}

//! A copy of the motion in the first alternative, in the variant's order, whose class it has.
AnyMotion any_motion(const MotionArgument& motion) {
    // The first test that matches decides. If one of these classes derives from another, the
    // derived one has to be tested first, or its motion would be cut down to the base class.
    if (py::isinstance<BimanualMotion>(motion)) {
        // The cast gives a reference to the C++ object inside the Python one, and the copy is made
        // on conversion to the returned variant. Later edits in Python therefore do not change it.
        return motion.cast<const BimanualMotion&>();
    }
    if (py::isinstance<LinearMotion>(motion)) {
        return motion.cast<const LinearMotion&>();
    }
    if (py::isinstance<LowLevelMotion>(motion)) {
        return motion.cast<const LowLevelMotion&>();
    }
    if (py::isinstance<Motion>(motion)) {
        return motion.cast<const Motion&>();
    }
    // The last class needs no test because a MotionArgument has already passed is_motion. A class
    // added there but not here would end up in this cast and fail.
    return motion.cast<const PathFollowingMotion&>();
}

//! The stored motion moved into a new object of its own class.
py::object motion_object(AnyMotion&& motion) {
    // The visitor is compiled once per alternative, so the cast knows the concrete class. Moving
    // the variant in makes the alternative an rvalue, and the new Python object takes over its
    // contents.
    return std::visit([](auto&& alternative) { return py::cast(std::move(alternative)); }, std::move(motion));
}

// Gives the bare class name, such as int for the value 5, so an error can describe an argument
// without showing it. The handle must not be empty; load_motion_plan checks that before its calls.
std::string type_name(const py::handle& value) { return py::type::of(value).attr("__name__").cast<std::string>(); }

//! load_motion_plan(self, file, key=None). The key of an encoded motion-plan file is a secret, so
//! the arguments are read here: the TypeError of the overload machinery quotes every argument given.
//! Errors name the arguments and the types given, never a value.
void load_motion_plan(const py::args& args, const py::kwargs& kwargs) {
    const std::string call = "load_motion_plan(): ";
    // The position in this array is also the slot in the array of given arguments: 0 for self, 1
    // for file, 2 for key. A slot left as an empty object means that the argument was not passed,
    // which differs from a passed None.
    constexpr std::array<const char*, 3> names {"self", "file", "key"};
    std::array<py::object, 3> given;
    // This has to come before the copy loop, which writes one slot per positional argument into an
    // array of three. Self counts as well: a call on a planner with three positional arguments has
    // four and is refused with "(4 given)".
    if (args.size() > given.size()) {
        throw py::type_error(call + "takes at most 3 arguments (" + std::to_string(args.size()) + " given).");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        given[i] = py::reinterpret_borrow<py::object>(args[i]);
    }
    for (const auto& [keyword, value] : kwargs) {
        const auto name = keyword.cast<std::string>();
        // The search starts at 1, so self cannot be given by keyword. For key the index goes from
        // 1 to 2 and stops; for an unknown name it reaches 3, the size of the array, and the call
        // is refused.
        std::size_t i = 1;
        while (i < names.size() && name != names[i]) {
            ++i;
        }
        if (i == names.size()) {
            throw py::type_error(call + "got an unexpected keyword argument '" + name + "'.");
        }
        // The slot is already filled when the argument was also passed by position, as in
        // load_motion_plan("a", file="b").
        if (given[i]) {
            throw py::type_error(call + "got multiple values for argument '" + name + "'.");
        }
        given[i] = py::reinterpret_borrow<py::object>(value);
    }
    // The function is bound with args and kwargs, so the binding library does not check self.
    // Planner.load_motion_plan(5) gets as far as this test, and a call with no arguments leaves
    // the slot empty.
    if (!given[0] || !py::isinstance<Planner>(given[0])) {
        throw py::type_error(call + "must be called on a Planner.");
    }
    if (!given[1]) {
        throw py::type_error(call + "missing the required argument 'file'.");
    }
    // This is the library's own converter for paths, called directly: it reports failure through
    // its result, so the error text can be written here. It owns the converted path and must live
    // until the final call, which takes a reference to it.
    py::detail::make_caster<std::filesystem::path> path;
    if (!path.load(given[1], true)) {
        throw py::type_error(call + "'file' must be a str, bytes or os.PathLike object, not " + type_name(given[1]) +
                             ".");
    }
    // An omitted key and a None key both leave this empty. For a str, the type is all that is
    // checked here; the text is handed on as given.
    std::optional<std::string> key;
    if (given[2] && py::isinstance<py::str>(given[2])) {
        key = given[2].cast<std::string>();
    } else if (given[2] && !given[2].is_none()) {
        throw py::type_error(call + "'key' must be a str of 64 hex digits or None, not " + type_name(given[2]) + ".");
    }
    // The cast to Planner relies on the class test above.
    given[0].cast<Planner&>().load_motion_plan(py::detail::cast_op<const std::filesystem::path&>(path), key);
}

// The template deduces the field type from the member pointer, so one function serves numbers and
// optional values alike. The getter returns a copy and the setter assigns the converted value.
// Both lambdas capture the member pointer by value, because they outlive this call.
template <class Field>
void add_parameter(py::class_<Planner, std::shared_ptr<Planner>>& cls, const char* name, Field Planner::*field,
                   const char* doc) {
    cls.def_property(
        name, [field](const Planner& self) { return self.*field; },
        [field](Planner& self, const Field& value) { self.*field = value; }, doc);
}

}  // namespace

void register_planner(py::module_& m) {
    // Kept in a variable because add_parameter takes the class object between the chains of def
    // calls. The order of the constructors matters little, as they differ in argument type or
    // count. Without none(false), None would fit the environment overloads as a null pointer.
    py::class_<Planner, std::shared_ptr<Planner>> cls(m, "Planner");
    cls.def(py::init([](const EnvironmentPtr& environment, double delta_time) {
                return std::make_shared<Planner>(environment, delta_time);
            }),
            py::arg("environment").none(false), py::arg("delta_time"),
            "A planner in the environment, sampling its trajectories every delta_time seconds.")
        .def(py::init(
                 [](const RobotPtr& robot, double delta_time) { return std::make_shared<Planner>(robot, delta_time); }),
             py::arg("robot").none(false), py::arg("delta_time"),
             "A planner for the robot alone, sampling its trajectories every delta_time seconds.")
        .def(py::init([](const EnvironmentPtr& environment) { return std::make_shared<Planner>(environment); }),
             py::arg("environment").none(false),
             "A planner in the environment, sampling at the control rate of its robots.")
        .def(py::init([](const RobotPtr& robot) { return std::make_shared<Planner>(robot); }),
             py::arg("robot").none(false), "A planner for the robot alone, sampling at the robot's control rate.");
    cls.def_property(
        "environment", [](const Planner& self) { return self.environment; },
        [](Planner& self, const EnvironmentPtr& environment) {
            // A property setter has no argument annotation to refuse None here, so None arrives as
            // a null pointer and is turned away by hand, before the old environment is replaced.
            // The getter returns the shared pointer, so an edit of that object in Python reaches
            // the planner.
            if (!environment) {
                throw py::type_error("The environment of a planner must be an Environment, not None.");
            }
            self.environment = environment;
        },
        "The environment the planner plans in.");
    // These fields have no setter. From Python the time step is therefore chosen through the
    // constructor, and another one takes a new planner.
    cls.def_readonly("delta_time", &Planner::delta_time, "The time step between trajectory samples. [s]")
        .def_readonly("last_calculation_duration", &Planner::last_calculation_duration,
                      "The calculation time of the last trajectory computation. [ms]")
        .def_readonly("last_intermediate_positions", &Planner::last_intermediate_positions,
                      "The intermediate joint positions of the last collision-free plan.");
    add_parameter(cls, "pre_eps_steering", &Planner::pre_eps_steering,
                  "Steering distance of the sampling-based pre-planning. [rad]");
    add_parameter(cls, "pre_eps_collision", &Planner::pre_eps_collision,
                  "Resolution of the collision checks of the pre-planning. [rad]");
    add_parameter(cls, "pre_max_steps", &Planner::pre_max_steps, "Maximum number of steps of the pre-planning.");
    add_parameter(cls, "pre_optimization_steps", &Planner::pre_optimization_steps,
                  "Number of samples spent improving a pre-planning solution once one is found.");
    add_parameter(cls, "initial_perturbation_scale", &Planner::initial_perturbation_scale,
                  "Initial scale of the random perturbations of the trajectory optimisation.");
    add_parameter(cls, "perturbation_change_steps", &Planner::perturbation_change_steps,
                  "Steps without improvement after which the perturbation scale is adapted.");
    add_parameter(cls, "perturbation_scale_change", &Planner::perturbation_scale_change,
                  "Relative change of the perturbation scale at each adaptation.");
    add_parameter(cls, "max_optimization_steps", &Planner::max_optimization_steps,
                  "Maximum number of optimisation steps.");
    add_parameter(cls, "max_break_steps", &Planner::max_break_steps,
                  "Maximum number of steps without improvement before the optimisation stops early.");
    add_parameter(cls, "meaningful_loss_improvement", &Planner::meaningful_loss_improvement,
                  "Relative loss improvement that counts for early stopping.");
    add_parameter(cls, "min_calculation_duration", &Planner::min_calculation_duration,
                  "Compute budget that the planner may use in any case, or None. [ms]");
    add_parameter(cls, "max_calculation_duration", &Planner::max_calculation_duration,
                  "Compute budget that the planner never exceeds, or None. [ms]");
    // Copies: an entry handed out in place would dangle once the list is assigned again.
    cls.def_property(
        "dynamic_robot_trajectories", [](const Planner& self) { return self.dynamic_robot_trajectories; },
        [](Planner& self, const std::vector<DynamicRobotTrajectory>& entries) {
            // The whole list is replaced. Appending to the list read from this property changes
            // Python's copy alone, so a caller reads it, edits it and assigns it back.
            self.dynamic_robot_trajectories = entries;
        },
        "Trajectories of other, moving robots that planned motions are checked against for collisions.");
    cls.def("set_seed", &Planner::set_seed, py::arg("seed"),
            "Seeds the planner's random generator; None seeds it from the system's random device.");
    // Taking a MotionArgument lets one binding accept the five motion classes. Since both
    // directions copy, changing a stored motion takes three steps: get_motion, the edit, and
    // add_motion under the same name.
    cls.def(
           "add_motion", [](Planner& self, const MotionArgument& motion) { self.add_motion(any_motion(motion)); },
           py::arg("motion"),
           "Stores a copy of the motion under its name, replacing a motion stored under the same name.")
        .def(
            "get_motion",
            [](const Planner& self, const std::string& name) { return motion_object(self.get_motion(name)); },
            py::arg("name"), "A copy of the motion stored under the name, as an object of its own class.");
    {
        // The signature is written out: the member reads its own arguments (see load_motion_plan).
        py::options options;
        // The setting lasts until the options object is destroyed at the closing brace, so the
        // methods registered after this block get generated signatures again. Without it the
        // docstring would also show a signature of bare *args and **kwargs.
        options.disable_function_signatures();
        cls.def("load_motion_plan", &load_motion_plan,
                "load_motion_plan(self: orvalt.Planner, file: os.PathLike | str | bytes, key: str | None = None) -> "
                "None\n\n"
                "Adds the stored motions and learned policies of an encoded motion-plan file (.orvalt-plan) to the "
                "planner, to accelerate later plans. The key is the file's AES-128 key and initialisation vector "
                "as 64 hex digits; without it they come from ORVALT_MOTION_PLAN_KEY. A file that cannot be read "
                "adds nothing.");
    }
    // The default offset is converted to a Python object while this binding is registered, so
    // Frame has to be registered earlier. The text "Frame()" stands in the signature in place of
    // the printed matrix.
    cls.def(
           "transfer_trajectory",
           [](Planner& self, const Trajectory& trajectory, const ArmPtr& robot_from, const ArmPtr& robot_to,
              const Frame& offset) {
               return result_object(self.transfer_trajectory(trajectory, robot_from, robot_to, offset));
           },
           py::arg("trajectory"), py::arg("robot_from").none(false), py::arg("robot_to").none(false),
           py::arg_v("offset", Frame::Identity(), "Frame()"),
           "The trajectory of robot_from re-expressed for robot_to, whose tool follows with the offset.")
        .def(
            "plan",
            [](Planner& self, const PointOrRegion& start, const PointOrRegion& goal) {
                // Two exact joint positions go to the overload of plan for plain vectors. If at
                // least one side is something else, both go on as variants: a start position with
                // a goal region, for instance, takes the second call.
                const auto* start_position = std::get_if<std::vector<double>>(&start);
                const auto* goal_position = std::get_if<std::vector<double>>(&goal);
                if (start_position != nullptr && goal_position != nullptr) {
                    return result_object(self.plan(*start_position, *goal_position));
                }
                return result_object(self.plan(start, goal));
            },
            py::arg("start"), py::arg("goal"),
            "Plans a time-optimised, collision-free and jerk-limited motion from start to goal.")
        .def(
            "plan",
            [](Planner& self, const std::string& name, const std::optional<Point>& start,
               const std::optional<Point>& goal) { return result_object(self.plan(name, start, goal)); },
            py::arg("name"), py::arg("start") = py::none(), py::arg("goal") = py::none(),
            "Plans the motion stored under the name. Where it was given a start or goal region, the exact start "
            "or goal must be passed; they are used by point-to-point motions only.")
        .def(
            "plan",
            [](Planner& self, const Motion& motion, const std::optional<Point>& start,
               const std::optional<Point>& goal) { return result_object(self.plan(motion, start, goal)); },
            py::arg("motion"), py::arg("start") = py::none(), py::arg("goal") = py::none(),
            "Plans a point-to-point motion, collision-free but for its linear sections, whose samples are not "
            "checked, nor the start or goal a section leaves or reaches; start and goal, when given, are the "
            "exact start and goal within the motion's own.")
        .def(
            "plan", [](Planner& self, const LinearMotion& motion) { return result_object(self.plan(motion)); },
            py::arg("motion"), "Plans a linear Cartesian motion of the tool.")
        .def(
            "plan", [](Planner& self, const LowLevelMotion& motion) { return result_object(self.plan(motion)); },
            py::arg("motion"), "Plans a low-level motion through joint positions, without collision checks.")
        .def(
            "plan", [](Planner& self, const PathFollowingMotion& motion) { return result_object(self.plan(motion)); },
            py::arg("motion"), "Plans the tool along the motion's Cartesian path at a constant speed.")
        .def(
            "plan", [](Planner& self, const BimanualMotion& motion) { return result_object(self.plan(motion)); },
            py::arg("motion"), "Plans both arms of a dual-arm robot from their starts to their goals.")
        .def(
            "plan",
            [](Planner& self, const std::vector<MotionArgument>& motions) {
                // An empty list keeps the code callers know for it, with a text that says what is wrong
                // instead of the one of an unknown motion name.
                if (motions.empty()) {
                    return py::cast(PlanningError(PlanningError::MotionNotFound.code,
                                                  "The list 'motions' given to plan() is empty; a sequence "
                                                  "needs at least one motion."));
                }
                // The motions are copied in the order given and may be of different classes. An
                // element that is not a motion has been refused before this point, when the list
                // was loaded.
                std::vector<AnyMotion> sequence;
                sequence.reserve(motions.size());
                for (const auto& motion : motions) {
                    sequence.push_back(any_motion(motion));
                }
                // The outcome is one value for the whole sequence: either the trajectories or a
                // single PlanningError, not a partial list.
                return result_object(self.plan(sequence));
            },
            py::arg("motions"),
            "Plans a feasible sequence of motions, each starting where the previous one ends, and returns their "
            "trajectories in order.")
        .def(
            "plan_path",
            [](Planner& self, const Motion& motion, const std::optional<Point>& start,
               const std::optional<Point>& goal) { return result_object(self.plan_path(motion, start, goal)); },
            py::arg("motion"), py::arg("start") = py::none(), py::arg("goal") = py::none(),
            "[Internal] Plans a path for the motion without timing it, as a path command, collision-free but "
            "for its linear sections, which are not checked.");
    // The two file loaders are bound directly and are entered with the interpreter lock held. The
    // cloud loader goes through its wrapper because it waits for the network, where other Python
    // threads and Ctrl-C would otherwise be held up.
    cls.def_static("load_from_json_file", &Planner::load_from_json_file, py::arg("file"), py::arg("base_path"))
        .def_static("load_from_project_file", &Planner::load_from_project_file, py::arg("file"),
                    "A planner with the robots, environment and motions of a project archive.")
        .def_static("load_from_vizant", &load_from_vizant_interruptibly, py::arg("name"),
                    "A planner with the named project of the cloud service; the access key comes from "
                    "ORVALT_API_KEY.");
}

}  // namespace orvalt::python
