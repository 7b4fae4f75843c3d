#pragma once

#include <variant>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/low_level_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/motions/path_following_motion.hpp>

namespace orvalt {

//! Every kind of motion. The order of the alternatives is part of the interface: code that
//! tests the held motion by index, and the Python union of motion types, use these numbers.
using AnyMotion = std::variant<BimanualMotion, LinearMotion, LowLevelMotion, Motion, PathFollowingMotion>;

namespace motions {

//! Reads one motion by its "type": "linear" and "low-level" pick their own kinds, and anything
//! else (also a value that is not a string) is read as a `Motion`. Bimanual and path-following
//! motions are never produced. On an error `motion` keeps what it held.
void from_json(const nlohmann::json& j, AnyMotion& motion);

}  // namespace motions

}  // namespace orvalt
