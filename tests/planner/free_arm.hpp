#pragma once

// A UR10e alone in its own environment with a planner, and a start and goal the planner joins by
// a direct profile, shared by the tests of the planner's entry points.

#include <memory>
#include <string>
#include <vector>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "temporary_home.hpp"

namespace orvalt::test {

struct ArmScene {
    TemporaryHome home;
    std::shared_ptr<RobotArm> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;
    const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    const std::vector<double> goal {0.9, -1.4, 1.6, -1.8, -1.57, 0.3};

    explicit ArmScene(const std::string& name) : home(name) {
        arm->name = "arm";
        environment = std::make_shared<Environment>(arm);
        planner = std::make_shared<Planner>(environment);
    }
};

}  // namespace orvalt::test
