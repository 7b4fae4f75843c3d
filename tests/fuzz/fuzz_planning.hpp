#pragma once

// Planning what a reader accepted, within a bound: a small scene (one UR5e above a table) and a planner
// whose search budgets are small. Planning outcomes are answers; OrvaltError is the answer for a
// request the planner refuses.

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/core/frame.hpp"
#include "orvalt/core/shapes.hpp"
#include "orvalt/environment/environment.hpp"
#include "orvalt/motions/any_motion.hpp"
#include "orvalt/planner/planner.hpp"
#include "orvalt/robots/robot.hpp"

namespace fuzz {

// Budgets of the point-to-point search that keep one plan well under a second.
inline void bound(orvalt::Planner& planner) {
    planner.pre_max_steps = 256.0;
    planner.pre_optimization_steps = 16;
    planner.perturbation_change_steps = 8;
    planner.max_optimization_steps = 24;
    planner.max_break_steps = 8;
    planner.max_calculation_duration = 200.0f;
    planner.set_seed(7);
}

// Plans and stored files stay in the process's own directory, and nothing is uploaded.
inline void keep_to_scratch(const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVALT_HOME_DIRECTORY", home.c_str(), 1);
    ::unsetenv("ORVALT_TELEMETRY");
    ::unsetenv("ORVALT_MOTION_PLAN_KEY");
}

// One UR5e standing at its home position above a table, and a bounded planner for it.
inline std::shared_ptr<orvalt::Planner> small_scene() {
    auto arm = orvalt::Robot::from_model("universal_ur5e");
    arm->name = "arm";
    auto environment = std::make_shared<orvalt::Environment>(arm, 0.01f);
    environment->add_obstacle("table", orvalt::Box(1.2f, 1.2f, 0.05f),
                              orvalt::Frame::from_translation(0.0, 0.0, -0.03));
    auto planner = std::make_shared<orvalt::Planner>(environment, 0.01);
    bound(*planner);
    return planner;
}

// Plans the motion with the entry point of its kind; bimanual motions need a dual-arm robot, which the
// small scene does not have, and are planned only when the planner's scene holds one.
template <class Kind>
void plan_bounded(orvalt::Planner& planner, const Kind& motion) {
    try {
        (void)planner.plan(motion);
    } catch (const orvalt::OrvaltError&) {
    }
}

inline void plan_bounded(orvalt::Planner& planner, const orvalt::AnyMotion& motion) {
    std::visit([&](const auto& held) { plan_bounded(planner, held); }, motion);
}

}  // namespace fuzz
