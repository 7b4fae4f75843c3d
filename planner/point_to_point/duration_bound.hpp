#pragma once

// A cheap lower bound on the duration of a timed path, so that the path search can pass over a
// candidate that cannot beat the current path without timing it: 2.5× of a plan's time on the
// bench's pillar scene, 3.5× on its shelf (benchmarks/RESULTS.md).

#include <optional>

#include <orvalt/mirvek/input_parameter.hpp>

namespace orvalt {
class Motion;
}

namespace orvalt::detail {

//! A lower bound on the duration of every trajectory that starts at rest at the input's current
//! position, passes through its intermediate positions in order, ends at rest at its target and
//! keeps each joint within its velocity and acceleration limits. Nothing when the input asks for
//! more than the bound covers: moving or accelerating ends, asymmetric or per-section limits,
//! another control interface or disabled joints. With `stops_at_positions`, for a timing that
//! passes every intermediate position at rest, as the waypoint timing without a budget does.
std::optional<double> path_duration_bound(const mirvek::InputParameter& input, bool stops_at_positions = false);

//! A lower bound on the loss of any timing of the input's path: the duration bound, plus the
//! path-length term, which does not depend on the timing. Nothing where the duration bound is.
std::optional<double> path_loss_bound(const Motion& motion, const mirvek::InputParameter& input,
                                      bool stops_at_positions = false);

//! Whether the loss bound of the input's path reaches `must_beat`: path_loss_bound(…) ≥ must_beat,
//! false where there is no bound. It stops at the first of the bound's parts that reaches it.
bool loss_bound_reaches(const Motion& motion, const mirvek::InputParameter& input, bool stops_at_positions,
                        double must_beat);

}  // namespace orvalt::detail
