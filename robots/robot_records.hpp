#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt::detail {

//! What the collision worlds and the motions' copies of their robots keep of each robot: which
//! arm a world entry stands for, which of two copies changed a base or a tool later, and which
//! limits were written through a motion's copy. None of it is the caller's to write: a robot
//! copied by hand keeps to the rules because only this reads and writes it.
struct RobotRecords {
    //! The limit vectors of an arm, in the order the records keep them: a lower bound first.
    static constexpr std::array<std::vector<double> RobotArm::*, 5> limits {
        &RobotArm::min_position, &RobotArm::max_position, &RobotArm::max_velocity, &RobotArm::max_acceleration,
        &RobotArm::max_jerk};
    static constexpr std::size_t min_position = 0;
    static constexpr std::size_t max_velocity = 2;

    //! A number no arm had before, for a new identity.
    static std::uint64_t next_identity();
    //! One count for every revision (of a base, a tool or the attachments) and every order stamp,
    //! so that of any two the larger was drawn later.
    static std::uint64_t next_revision();

    //! What a collision world knows the arm by: a number of its own from construction on, which
    //! copies (and so clones) keep, so that a copy stands for the arm it was made from. No
    //! environment or dual-arm robot renumbers it; only an arm put beside another arm of the same
    //! identity, in one dual-arm robot or one environment, takes a new one.
    static std::uint64_t identity(const RobotArm& arm) { return arm.identity; }
    //! Gives the arm an identity no other arm has, so that it no longer stands for the arm it was
    //! copied from.
    static void take_new_identity(RobotArm& arm) { arm.identity = next_identity(); }
    //! The arm stands for `other` in a collision world: it binds to other's entry.
    static void stand_for(RobotArm& arm, const RobotArm& other) { arm.identity = other.identity; }
    //! Of arms that share an identity (a copy put beside its source), every one but the one made
    //! first takes a new identity; one arm object given twice counts once. Neither the order of
    //! the arms nor where they live in memory changes the outcome.
    static void keep_identities_apart(const std::vector<std::shared_ptr<RobotArm>>& arms);

    //! The revision the robot's base took at its last set_base.
    static std::uint64_t base_revision(const Robot& robot) { return robot.base_revision; }
    static void stamp_base(Robot& robot) { robot.base_revision = next_revision(); }
    //! Takes the source's base, as the source set it, with its revision.
    static void take_base(RobotArm& arm, const RobotArm& source);

    //! Takes a revision no earlier change had at every change of a tool, so that a collision world
    //! can tell whether the link objects it built from the arm are still current.
    static std::uint64_t attachments_revision(const RobotArm& arm) { return arm.attachments_revision; }
    static void stamp_tool(RobotArm& arm, std::size_t tool);

    //! Records the limits of each arm of a motion's copy of its robot as it took them over, so that
    //! what is written through the copy afterwards can be told from them.
    static void take_limits(Robot& copy);
    //! Records the limit vector as written through the arm, whatever its values.
    static void mark_written(RobotArm& arm, std::size_t limit) { arm.taken_limits[limit].reset(); }
    //! Whether the limit vector was written through the arm since it took its limits over; every
    //! vector of an arm that took none counts as written. The setters (Python's properties,
    //! set_speed) mark what they write; a C++ write to the public field is seen only where it
    //! changed the value, since a field write passes no setter.
    static bool written(const RobotArm& arm, std::size_t limit) {
        const auto& taken = arm.taken_limits[limit];
        return !taken || *taken != arm.*limits[limit];
    }
};

}  // namespace orvalt::detail
