#pragma once

// What a plan needs, in one include: the scene (frames, shapes, obstacles, the environment), the
// robots of the catalogue and custom ones, the motions, the planner and the trajectory it gives.

#include <orvalt/core/cxx_standard.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/planning_error.hpp>
#include <orvalt/core/shapes.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/path.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/planner/planner.hpp>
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
#include <orvalt/robots/robot.hpp>
