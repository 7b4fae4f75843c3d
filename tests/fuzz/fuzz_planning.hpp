#pragma once

// Planning what a reader accepted, within a bound: a small scene (one UR5e above a table), a planner
// whose search budgets are small, and a filter of motions whose trajectories are long by request.
// Planning outcomes are answers; OrvaltError is the answer for a request the planner refuses.

#include <cmath>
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
    environment->add_obstacle("table", orvalt::Box(1.2f, 1.2f, 0.05f), orvalt::Frame::from_translation(0.0, 0.0, -0.03));
    auto planner = std::make_shared<orvalt::Planner>(environment, 0.01);
    bound(*planner);
    return planner;
}

// Samples a trajectory of the given duration would take, for the filter below.
inline double samples_of(double duration, double delta_time) {
    return duration / delta_time;
}

// Motions that ask for a very long trajectory: a tool speed cutoff near zero, and a path followed at a
// speed that takes very many control periods. Both are long by request, not by a fault of the
// reader, and the planner samples them in full; they are left out so the campaign does not spend
// itself on them.
inline constexpr double slowest_tcp_speed_cutoff = 0.01;
inline constexpr double most_path_samples = 2e5;

inline bool asks_for_long_trajectory(const orvalt::Motion& motion, double) {
    return motion.cartesian_tcp_speed_cutoff && !(*motion.cartesian_tcp_speed_cutoff >= slowest_tcp_speed_cutoff);
}
inline bool asks_for_long_trajectory(const orvalt::PathFollowingMotion& motion, double delta_time) {
    if (!(motion.velocity > 0.0) || !std::isfinite(motion.velocity)) {
        return false;  // refused by the planner
    }
    return !(samples_of(std::abs(motion.path.current_length()) / motion.velocity, delta_time) <= most_path_samples);
}
inline bool asks_for_long_trajectory(const orvalt::LinearMotion&, double) {
    return false;
}
inline bool asks_for_long_trajectory(const orvalt::LowLevelMotion&, double) {
    return false;
}
inline bool asks_for_long_trajectory(const orvalt::BimanualMotion&, double) {
    return false;
}

// Plans the motion with the entry point of its kind; bimanual motions need a dual-arm robot, which the
// small scene does not have, and are planned only when the planner's scene holds one.
template <class Kind>
void plan_bounded(orvalt::Planner& planner, const Kind& motion) {
    if (asks_for_long_trajectory(motion, planner.delta_time)) {
        return;
    }
    try {
        (void)planner.plan(motion);
    } catch (const orvalt::OrvaltError&) {
    }
}

inline void plan_bounded(orvalt::Planner& planner, const orvalt::AnyMotion& motion) {
    std::visit([&](const auto& held) { plan_bounded(planner, held); }, motion);
}

}  // namespace fuzz
