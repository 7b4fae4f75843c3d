#pragma once

// A two-joint wrist whose tool axis is known by hand, shared by the planner tests.

#include <memory>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/robots/custom_robot.hpp>

#include "../robots/arms.hpp"

namespace orvalt::test {

//! Joint 0 turns the tool about world z, joint 1 tilts it about the turned x axis, so the tool's
//! z axis is Rz(q0) Rx(q1) (0, 0, 1) = (sin q0 sin q1, −cos q0 sin q1, cos q1).
inline std::shared_ptr<robots::CustomRobot> make_wrist() {
    const std::vector<ChainJoint> joints {
        {Frame::Identity(), {0, 0, 1}},
        {Frame::from_translation(0, 0, 0.3), {1, 0, 0}},
        {Frame::from_translation(0, 0, 0.1), {0, 0, 0}, robots::CustomRobot::JointType::Fixed},
    };
    return make_chain(joints, {-4.0, -4.0}, {4.0, 4.0});
}

}  // namespace orvalt::test
