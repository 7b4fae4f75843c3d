#pragma once

// Everything the harnesses include, included first by each replay batch: a batch then includes each
// harness inside a namespace of its own, where these headers, already seen, add nothing.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "orvalt/core/camera.hpp"
#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "orvalt/core/frame.hpp"
#include "orvalt/core/json_input.hpp"
#include "orvalt/core/obstacle.hpp"
#include "orvalt/environment/environment.hpp"
#include "orvalt/motions/any_motion.hpp"
#include "orvalt/motions/path_following_motion.hpp"
#include "orvalt/motions/points.hpp"
#include "orvalt/motions/trajectory.hpp"
#include "orvalt/planner/planner.hpp"
#include "orvalt/robots/custom_robot.hpp"
#include "orvalt/robots/robot.hpp"
#include "vizant/frames.hpp"

#include "encoded_plan.hpp"
#include "fuzz_mesh_common.hpp"
#include "fuzz_planning.hpp"
#include "fuzz_project.hpp"
