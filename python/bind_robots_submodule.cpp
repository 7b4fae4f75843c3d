// The robots submodule: DualArm, the catalogue models, and CustomRobot with its joint types.
//
// CustomRobot's list attributes are converted by value: items read from them are copies. Lists
// indexed per joint or per degree of freedom must hold one entry for each, with indices in range,
// since the kinematics read them without bounds. link_translations is the exception: a robot holds
// one more than it has joints, so it takes any length from the joint count up, and what a robot
// hands out can be assigned back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/custom_robot.hpp>
#include <orvalt/robots/dual_arm.hpp>
#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/fanuc.hpp>
#include <orvalt/robots/models/flexiv.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/kinova.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/mecademic.hpp>
#include <orvalt/robots/models/ufactory.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>

#include "bindings.hpp"

namespace orvalt::python {

namespace {

using robots::CustomRobot;
using robots::DualArm;

// Registers the robot classes of the Python module under a robots submodule: the two-armed robot,
// one class per ready-made model, and the freely configurable arm. define_robots_submodule is the
// entry point; it creates the submodule, binds the fixed classes through add_catalogue_model and
// then hands over to register_custom_robot. What Python assigns to a per-joint or per-degree list
// first passes the count and index helpers, which throw before the robot is touched, so a refused
// value leaves it as it was. Robot and RobotArm must already be registered when the entry point
// runs, because pybind11 raises an error for a class whose base it does not know.
template <class Model>
void add_catalogue_model(py::handle scope, const char* name) {
    // The shared_ptr holder lets a model created in Python be passed where a shared_ptr to
    // RobotArm is expected, as in the DualArm constructor. A model bound this way needs RobotArm
    // as a base and a default constructor; the name given here is the one Python sees.
    py::class_<Model, RobotArm, std::shared_ptr<Model>>(scope, name).def(py::init<>());
}

// Too few entries are refused in every case, too many only while more_allowed is false. For a
// robot of 6 joints, 5 entries throw either way, 6 pass either way, and 7 pass only with
// more_allowed. The field and per texts go into the message alone and do not affect the check.
void check_count(std::size_t given, std::size_t expected, const std::string& field, const std::string& per,
                 bool more_allowed = false) {
    if (given < expected || (given > expected && !more_allowed)) {
        throw OrvaltError("robot", "The " + field + " of a custom robot need one entry per " + per + " (" +
                                       std::to_string(expected) + "), but " + std::to_string(given) + " were given.");
    }
}

// Accepts -1 as well as the real indices 0 to bound - 1, so a bound of 6 admits -1 to 5. The first
// entry outside the range is reported. An empty map passes, and repeated indices are accepted,
// since each entry is looked at on its own.
void check_indices(const std::vector<std::int32_t>& map, std::size_t bound, const std::string& field) {
    for (const auto index : map) {
        // The bound is cast to a signed type because comparing a negative index with a std::size_t
        // would turn the index into a huge unsigned number.
        if (index < -1 || index >= static_cast<std::int64_t>(bound)) {
            // Subtracting after the cast keeps the message right for a bound of 0, where the range
            // reads -1 to -1 instead of ending in a wrapped unsigned value.
            throw OrvaltError("robot", "The index " + std::to_string(index) + " in the " + field +
                                           " of a custom robot is outside the range -1 to " +
                                           std::to_string(static_cast<std::int64_t>(bound) - 1) + ".");
        }
    }
}

//! A per-joint list attribute: read as a copy, assigned whole after its length is checked.
template <class T, std::vector<T> CustomRobot::*field, bool more_allowed = false>
void add_joint_list(py::class_<CustomRobot, RobotArm, std::shared_ptr<CustomRobot>>& cls, const char* name,
                    const char* doc) {
    // The member pointer is a template argument, so the getter needs no capture and one function
    // serves lists of different element types. The setter keeps only the name pointer, not a copy
    // of the text, so name must outlive the class; the callers pass string literals.
    cls.def_property(
        name, [](const CustomRobot& self) { return self.*field; },
        [name](CustomRobot& self, const std::vector<T>& values) {
            // number_joints is read from the robot at each assignment, not when the class is
            // registered, so every robot is measured against its own joint count. The check has to
            // stay ahead of the assignment for a refused list to change nothing.
            check_count(values.size(), self.number_joints, name, "joint", more_allowed);
            self.*field = values;
        },
        doc);
}

//! Moving joints take their axes as unit vectors; a fixed joint does not use its axis.
void set_joint_axes(CustomRobot& self, const std::vector<std::array<double, 3>>& axes) {
    // The equal count is also what keeps the lookup in joint_types below in range, as that list is
    // held to the same number of entries by its own setter.
    check_count(axes.size(), self.number_joints, "joint_axes", "joint");
    // The result is built in a copy so that a bad axis at a later joint throws before any axis of
    // the robot has changed. Starting from the given values also means that an entry skipped by
    // the normalisation keeps exactly what the caller passed.
    auto units = axes;
    for (std::size_t j = 0; j < axes.size(); ++j) {
        // An axis with a direction is replaced by its unit vector whatever the joint type, so [0,
        // 0, 2] is stored as [0, 0, 1]. Only an axis without a usable direction goes on to the
        // type check.
        if (const auto unit = CustomRobot::unit_axis(axes[j])) {
            units[j] = *unit;
            continue;
        }
        // The types are those the robot has at this moment, so joint_types should be assigned
        // before joint_axes: an axis of [0, 0, 0] is kept for a joint that is Fixed now and
        // refused for one that is Revolute now.
        const auto type = self.joint_types[j];
        if (type == CustomRobot::JointType::Revolute || type == CustomRobot::JointType::Continuous ||
            type == CustomRobot::JointType::Prismatic) {
            throw OrvaltError("robot", "The joint_axes entry [" + join(axes[j], 4) + "] of joint " + std::to_string(j) +
                                           " of a custom robot is no direction: an axis must be finite and not zero.");
        }
    }
    self.joint_axes = std::move(units);
}

// The per-joint and per-degree lists get setters with checks instead of plain writable fields, so
// a new list that the kinematics index should be added through add_joint_list or with the same
// helpers.
void register_custom_robot(py::module_& robots) {
    py::class_<CustomRobot, RobotArm, std::shared_ptr<CustomRobot>> cls(
        robots, "CustomRobot",
        "A custom robot arm that can be loaded from a URDF file.\n\n"
        "The CustomRobot class extends the RobotArm class and provides the functionality to load a robot's "
        "configuration from a URDF (Unified Robot Description Format) file. It also includes methods for handling "
        "inverse kinematics and filtering relevant configurations.");
    // The setters below compare against the degrees_of_freedom and number_joints of the object. A
    // robot whose two counts differ, for instance because it has fixed joints, is built with the
    // second constructor, which takes both.
    cls.def(py::init<std::size_t>(), py::arg("degrees_of_freedom"))
        .def(py::init<std::size_t, std::size_t>(), py::arg("degrees_of_freedom"), py::arg("number_joints"))
        .def_property(
            "child", [](const CustomRobot& self) { return self.child; }, &CustomRobot::set_child,
            "Possible child robot.")
        .def_property(
            "joint_axes", [](const CustomRobot& self) { return self.joint_axes; }, &set_joint_axes,
            "Axes of the joints in the robot.");
    add_joint_list<Frame, &CustomRobot::link_translations, true>(cls, "link_translations", "");
    add_joint_list<CustomRobot::JointType, &CustomRobot::joint_types>(
        cls, "joint_types",
        "The type of the joints: Currently revolute, continuous, prismatic, and\nfixed joints are supported.\n\n"
        "Continuous joints are those of a robot built here; load_from_urdf_file refuses a continuous joint on "
        "the chain (\"Continuous joints are currently not supported.\").");
    add_joint_list<std::string, &CustomRobot::joint_names>(cls, "joint_names", "Names of the joints in the robot.");
    // This list is assigned without a count check, unlike joint_names, so any length is taken, the
    // empty list included.
    cls.def_property(
           "config_joint_names", [](const CustomRobot& self) { return self.config_joint_names; },
           [](CustomRobot& self, const std::vector<std::string>& names) { self.config_joint_names = names; },
           "Names of the joints corresponding to a specific joint configuration.")
        .def_property(
            "map_dofs_to_joints", [](const CustomRobot& self) { return self.map_dofs_to_joints; },
            [](CustomRobot& self, const std::vector<std::int32_t>& map) {
                // The map is indexed by degree of freedom and holds joint indices. With 6 degrees
                // of freedom and 8 joints it needs exactly 6 entries, each from -1 to 7. The count
                // is checked before the values, so a list that fails both reports its length.
                check_count(map.size(), self.degrees_of_freedom, "map_dofs_to_joints", "degree of freedom");
                check_indices(map, self.number_joints, "map_dofs_to_joints");
                self.map_dofs_to_joints = map;
            },
            "")
        .def_property(
            "map_joints_to_dofs", [](const CustomRobot& self) { return self.map_joints_to_dofs; },
            [](CustomRobot& self, const std::vector<std::int32_t>& map) {
                // Here the two counts swap roles: the same robot needs 8 entries, each from -1 to
                // 5. The two maps are not compared with each other, so a caller who changes one
                // has to change the other to match.
                check_count(map.size(), self.number_joints, "map_joints_to_dofs", "joint");
                check_indices(map, self.degrees_of_freedom, "map_joints_to_dofs");
                self.map_joints_to_dofs = map;
            },
            "")
        .def_static("load_from_urdf_file", &CustomRobot::load_from_urdf_file, py::arg("file"),
                    py::arg("base_link") = "base_link", py::arg("end_link") = "flange",
                    "Load the robot from a URDF file\n\n"
                    "Loads a custom robot from a *.urdf file, and sets the robot arm to the kinematic chain between "
                    "the given base_link and the end_link.\n\n"
                    "Every movable joint of the file is a degree of freedom, in the file's order, on the chain or "
                    "not: a joint off the chain (a gripper's finger) is planned and limited like the others but "
                    "moves no link. The joints of the chain may be revolute, prismatic or fixed; a continuous joint "
                    "on the chain is refused (\"Continuous joints are currently not supported.\"), one off the "
                    "chain is read with the limits +-6.283 rad and 3.1415 rad/s.\n\n"
                    "Parameter ``file``:\n    The path to the URDF file.\n\n"
                    "Parameter ``base_link``:\n    The name of the base link in the URDF.\n\n"
                    "Parameter ``end_link``:\n    The name of the end link in the URDF.\n\n"
                    "Returns:\n    A shared pointer to the loaded robot.");

    // pybind11 looks up the converter for an enum value when the property is used, so registering
    // the enum after joint_types works. With export_values the values are also reachable on the
    // class itself, as CustomRobot.Revolute beside CustomRobot.JointType.Revolute.
    py::enum_<CustomRobot::JointType>(cls, "JointType", "Types of joints that can be present in the robot.")
        .value("Revolute", CustomRobot::JointType::Revolute, "A revolute joint that allows rotation.")
        .value("Continuous", CustomRobot::JointType::Continuous, "A continuous joint that allows unlimited rotation.")
        .value("Prismatic", CustomRobot::JointType::Prismatic, "A prismatic joint that allows linear motion.")
        .value("Fixed", CustomRobot::JointType::Fixed, "A fixed joint that does not allow any motion.")
        .export_values();
}

}  // namespace

void define_robots_submodule(py::module_& m) {
    auto robots = m.def_submodule("robots", "Robots sub-module of the Orvalt Library.");

    // With none(false), passing None for an arm raises a TypeError at the call, so the constructor
    // does not receive a null pointer from there.
    py::class_<DualArm, Robot, std::shared_ptr<DualArm>>(robots, "DualArm")
        .def(py::init<std::shared_ptr<RobotArm>, std::shared_ptr<RobotArm>>(), py::arg("left").none(false),
             py::arg("right").none(false))
        .def_readonly("left", &DualArm::left, "The left arm of the robot")
        .def_readonly("right", &DualArm::right, "The right arm of the robot");

    // The models this build of the library has, in catalogue order.
    add_catalogue_model<robots::UniversalUR5e>(robots, "UniversalUR5e");
    add_catalogue_model<robots::UniversalUR10>(robots, "UniversalUR10");
    add_catalogue_model<robots::UniversalUR10e>(robots, "UniversalUR10e");
    add_catalogue_model<robots::UniversalUR20>(robots, "UniversalUR20");
    add_catalogue_model<robots::YaskawaGP12>(robots, "YaskawaGP12");
    add_catalogue_model<robots::YaskawaGP50>(robots, "YaskawaGP50");
    add_catalogue_model<robots::YaskawaGP180>(robots, "YaskawaGP180");
    add_catalogue_model<robots::YaskawaGP180120>(robots, "YaskawaGP180120");
    add_catalogue_model<robots::YaskawaHC10>(robots, "YaskawaHC10");
    add_catalogue_model<robots::YaskawaHC20>(robots, "YaskawaHC20");
    add_catalogue_model<robots::FanucCRX30iA>(robots, "FanucCRX30iA");
    add_catalogue_model<robots::FanucLR10iA10>(robots, "FanucLR10iA10");
    add_catalogue_model<robots::FanucLRMate200iD7L>(robots, "FanucLRMate200iD7L");
    add_catalogue_model<robots::FanucM20iB25>(robots, "FanucM20iB25");
    add_catalogue_model<robots::FanucM710iC45M>(robots, "FanucM710iC45M");
    add_catalogue_model<robots::FlexivRizon4>(robots, "FlexivRizon4");
    add_catalogue_model<robots::FlexivRizon4S>(robots, "FlexivRizon4S");
    add_catalogue_model<robots::FlexivRizon10>(robots, "FlexivRizon10");
    add_catalogue_model<robots::FlexivRizon10S>(robots, "FlexivRizon10S");
    add_catalogue_model<robots::ABBIRB1200590>(robots, "ABBIRB1200590");
    add_catalogue_model<robots::ABBIRB1200770>(robots, "ABBIRB1200770");
    add_catalogue_model<robots::ABBIRB1300714>(robots, "ABBIRB1300714");
    add_catalogue_model<robots::ABBIRB130010115>(robots, "ABBIRB130010115");
    add_catalogue_model<robots::ABBIRB1600612>(robots, "ABBIRB1600612");
    add_catalogue_model<robots::ABBIRB260012185>(robots, "ABBIRB260012185");
    add_catalogue_model<robots::ABBIRB460060205>(robots, "ABBIRB460060205");
    add_catalogue_model<robots::ABBIRB6700150320>(robots, "ABBIRB6700150320");
    add_catalogue_model<robots::ABBGoFaCRB1500010>(robots, "ABBGoFaCRB1500010");
    add_catalogue_model<robots::FrankaPanda>(robots, "FrankaPanda");
    add_catalogue_model<robots::KinovaGen37DoF>(robots, "KinovaGen37DoF");
    add_catalogue_model<robots::KukaIiwa7>(robots, "KukaIiwa7");
    add_catalogue_model<robots::KukaKR6R700sixx>(robots, "KukaKR6R700sixx");
    add_catalogue_model<robots::KukaKR70R2100>(robots, "KukaKR70R2100");
    add_catalogue_model<robots::MecademicMeca500>(robots, "MecademicMeca500");
    add_catalogue_model<robots::UfactoryXArm7>(robots, "UfactoryXArm7");
    // The dual-arm YuMi, with the class of its arms nested in it.
    py::class_<robots::ABBYuMiIRB14000, DualArm, std::shared_ptr<robots::ABBYuMiIRB14000>> yumi(robots,
                                                                                                "ABBYuMiIRB14000");
    // DualArm had to be registered first, as it is the base of this class. The class object is
    // kept in a variable because it is the scope of the nested arm on the next line.
    yumi.def(py::init<>());
    // Passing yumi as the scope instead of robots makes the class available as
    // robots.ABBYuMiIRB14000.Arm.
    add_catalogue_model<robots::ABBYuMiIRB14000::Arm>(yumi, "Arm");

    register_custom_robot(robots);
}

}  // namespace orvalt::python
