// The checks of a path: the samples of a profile, a sampled trajectory with the points between its
// samples, and a straight edge, all walked by one walk over samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/trajectory.hpp>

#include "collision_world.hpp"
#include "sample_paths.hpp"
#include "sweep_schedule.hpp"

namespace orvalt {

namespace {

//! Writes a hit at `fraction` of its path into a ring of three: the slot the count names, mod 3.
template <class Ring>
void remember(Ring& fractions, std::size_t& count, double fraction) {
    fractions[count % 3] = fraction;
    ++count;
}

//! The sample nearest a remembered fraction of a path of `count` samples.
std::size_t nearest_sample(double fraction, std::size_t count) {
    return static_cast<std::size_t>(std::lround(fraction * double(count - 1)));
}

//! One visit of a first-hit check: a plain test of the robot as posed, whose hit at `fraction`
//! of the path decides the answer.
bool decides_hit(Collision& collision, const std::shared_ptr<Robot>& robot, TrajectoryAnswer& answer, double fraction,
                 const StateQuery& state) {
    ++answer.tests;
    if (!collision.check_state(robot, state)) {
        return false;
    }
    answer.collides = true;
    answer.decided_at = fraction;
    answer.detail = collision.detail;
    return true;
}

//! Each joint's extent, about where the robot is posed, over the samples from .. to of the path
//! that are not yet known free. The positions of the samples looked at are kept at their places
//! in the world's rows ahead, for the runs after.
template <class Path>
void spread(Collision::World& w, Path& path, std::size_t from, std::size_t to, std::size_t posed) {
    const std::size_t dofs = path.dofs();
    std::fill(w.extent.begin(), w.extent.end(), 0.0);
    for (std::size_t j = from; j <= to; ++j) {
        if (!w.covered[j] && j != posed) {
            double* const row = w.ahead.data() + j * dofs;
            if (!w.known[j]) {
                path.position(j, row);
                w.known[j] = 1;
            }
            extend_to(w.extent, row, w.position.data());
        }
    }
}

void check_edge_end(std::size_t size, std::size_t dofs, const char* what) {
    if (size != dofs) {
        throw OrvaltError("environment", std::string("The edge's ") + what + " has " + std::to_string(size) +
                                             " joint values, but the robot has " + std::to_string(dofs) + ".");
    }
}

}  // namespace

void Collision::validate_trajectories(const std::shared_ptr<Robot>& robot, std::size_t degrees_of_freedom,
                                      double duration,
                                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories,
                                      double step) const {
    // A negative, infinite or unbounded sample count would never end.
    if (!(step > 0.0) || !std::isfinite(step)) {
        throw OrvaltError("environment",
                          "The time step of trajectory checks must be positive, but is " + std::to_string(step) + ".");
    }
    if (!(duration >= 0.0) || !std::isfinite(duration)) {
        throw OrvaltError("environment", "The trajectory to check has the duration " + std::to_string(duration) +
                                             ", which is not a finite, non-negative number of seconds.");
    }
    // Both poses read as many joint values as the robot has: shorter vectors would be overrun.
    const auto dofs = robot->get_degrees_of_freedom();
    if (degrees_of_freedom != dofs) {
        throw OrvaltError("environment", "The trajectory has " + std::to_string(degrees_of_freedom) +
                                             " degrees of freedom, but the robot '" + robot->name + "' has " +
                                             std::to_string(dofs) + ".");
    }
    for (const auto& dynamic : dynamic_robot_trajectories) {
        if (!dynamic.robot) {
            throw OrvaltError("environment", "A dynamic robot trajectory has no robot.");
        }
        const auto dynamic_dofs = dynamic.robot->get_degrees_of_freedom();
        if (dynamic.trajectory.degrees_of_freedom != dynamic_dofs) {
            throw OrvaltError("environment", "The trajectory of the dynamic robot '" + dynamic.robot->name + "' has " +
                                                 std::to_string(dynamic.trajectory.degrees_of_freedom) +
                                                 " degrees of freedom, but the robot has " +
                                                 std::to_string(dynamic_dofs) + ".");
        }
        const auto& positions = dynamic.trajectory.positions;
        if (positions.empty() || positions.size() != dynamic.trajectory.times.size()) {
            throw OrvaltError("environment", "The trajectory of the dynamic robot '" + dynamic.robot->name + "' has " +
                                                 std::to_string(positions.size()) + " position rows and " +
                                                 std::to_string(dynamic.trajectory.times.size()) +
                                                 " time stamps; it needs one row per time stamp and at least one.");
        }
        // The robot is posed from as many values as it has joints, also from a copied row.
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (positions[i].size() < dynamic_dofs) {
                throw OrvaltError("environment",
                                  "Row " + std::to_string(i) + " of the positions of the dynamic robot '" +
                                      dynamic.robot->name + "' has " + std::to_string(positions[i].size()) +
                                      " values, but the robot has " + std::to_string(dynamic_dofs) + " joints.");
            }
        }
    }
}

void Collision::pose_at_time(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory, double time,
                             const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    trajectory.position_at(time, world->position, &world->pose_hint);
    update_joint_position(robot, world->position);
    for (const auto& dynamic : dynamic_robot_trajectories) {
        world->dynamic_position.resize(dynamic.trajectory.degrees_of_freedom);
        dynamic.trajectory.at_time(time + dynamic.time_offset, world->dynamic_position);
        update_joint_position(dynamic.robot, world->dynamic_position);
    }
}

template <class Path, class Visit>
bool Collision::walk_samples(const std::shared_ptr<Robot>& robot, Path& path, SampleOrder order,
                             const StateQuery& state, Visit&& visit) {
    // Where the robot keeps clear by more than its links can move over the samples around a posed
    // one, one widened check covers them all; every other sample is visited. Robots that move
    // beside it are posed at every sample.
    const std::size_t count = path.count();
    const std::size_t dofs = path.dofs();
    auto& w = *world;
    w.row.resize(dofs);
    w.extent.resize(dofs);
    w.position.resize(dofs);
    const bool sweeps = path.sweeps();
    w.covered.assign(count, 0);
    if (sweeps) {
        w.known.assign(count, 0);
        if (w.ahead.size() < count * dofs) {
            w.ahead.resize(count * dofs);
        }
    }
    if (order == SampleOrder::InOrder) {
        return walk_in_order(robot, path, state, sweeps, visit);
    }
    return walk_coarse_to_fine(robot, path, state, sweeps, visit);
}

template <class Path, class Visit>
bool Collision::walk_in_order(const std::shared_ptr<Robot>& robot, Path& path, const StateQuery& state, bool sweeps,
                              Visit& visit) {
    // Each widened check covers the run of samples after the posed one.
    const std::size_t count = path.count();
    auto& w = *world;
    SweepSchedule schedule(path.first_run, path.longest_run);
    for (std::size_t k = 0; k < count;) {
        path.pose(k);
        const std::size_t run = sweeps ? schedule.next(count - 1 - k) : 0;
        if (run > 0) {
            sweeps = link_speeds(robot, w.speeds);
        }
        if (run > 0 && sweeps) {
            spread(w, path, k + 1, k + run, k);
            if (clear_within(robot, w.extent, w.speeds, state)) {
                schedule.covered(run);
                // The line after the run's last sample is not covered: that sample starts
                // the next run.
                k += Path::unit_reaches_next && k + run + 1 < count ? run : run + 1;
                continue;
            }
            schedule.missed(run);
        }
        if (visit(k)) {
            return true;
        }
        ++k;
    }
    return false;
}

template <class Path, class Visit>
bool Collision::walk_coarse_to_fine(const std::shared_ptr<Robot>& robot, Path& path, const StateQuery& state,
                                    bool sweeps, Visit& visit) {
    // Every sample once, the first pass spread over the whole path, each later one halfway between
    // the samples before. A first-pass sample stands for the samples up to halfway to its
    // neighbours, a later one for those between it and the samples of the passes before: one
    // widened check covers those of them within the run tried, a shorter one where the bound is
    // too loose for it.
    const std::size_t count = path.count();
    auto& w = *world;
    SweepSchedule schedule(8, 64);
    const auto visit_around = [&](std::size_t i, std::size_t reach) {
        if (w.covered[i]) {
            return false;
        }
        path.pose(i);
        std::size_t run = sweeps ? schedule.next(reach) : 0;
        if (run > 0) {
            sweeps = link_speeds(robot, w.speeds);
        }
        for (; sweeps && run > 0; run /= 2) {
            const std::size_t from = i - std::min(i, run);
            const std::size_t to = std::min(i + run, count - 1);
            spread(w, path, from, to, i);
            if (!sweep_widening(w.speeds, w.extent, w.widening)) {
                continue;
            }
            if (!check_state_widened(robot, w.widening, state)) {
                schedule.covered(run);
                // The line after the window's last sample is not covered, unless it is the path's end.
                const std::size_t end = Path::unit_reaches_next && to + 1 < count ? to : to + 1;
                std::fill(w.covered.begin() + std::ptrdiff_t(from), w.covered.begin() + std::ptrdiff_t(end), 1);
                return false;
            }
            schedule.missed(run);
            break;
        }
        w.covered[i] = 1;
        return visit(i);
    };
    std::size_t stride = 1;
    while (stride < count / 2) {
        stride *= 2;
    }
    for (std::size_t i = 0; i < count; i += stride) {
        if (visit_around(i, stride / 2)) {
            return true;
        }
    }
    for (std::size_t gap = stride / 2; gap >= 1; gap /= 2) {
        for (std::size_t i = gap; i < count; i += 2 * gap) {
            if (visit_around(i, gap - 1)) {
                return true;
            }
        }
    }
    return false;
}

TrajectoryAnswer Collision::distance_answer(const std::shared_ptr<Robot>& robot, ProfileSamples& path,
                                            const TrajectoryQuery& query, const StateQuery& state) {
    const std::size_t count = path.count();
    TrajectoryAnswer result;
    const float enough = query.distance_above.value_or(-std::numeric_limits<float>::infinity());
    float& running = result.min_distance;
    // The sample whose colliding pairs last lowered the distance: the deepest one so far.
    std::size_t deepest = 0;
    const auto visit = [&](std::size_t k) {
        ++result.tests;
        const float before = running;
        if (check_posed<true>(robot, running, state.contacts)) {
            result.collides = true;
            result.detail = detail;
            if (running < before) {
                deepest = k;
            }
        }
        return result.collides && running <= enough;
    };
    const auto decided = [&](std::size_t k) {
        result.decided_at = path.fraction(k);
        remember(world->hits, world->hit_count, result.decided_at);
        return result;
    };
    // A check that may end early looks first where the latest checks were decided, at the
    // samples nearest those places: a path much like the last ones is usually as deep there.
    // The minimum of a check that goes on is the same, since a sample seen twice lowers it no
    // further.
    if (enough > -std::numeric_limits<float>::infinity()) {
        const std::size_t remembered = std::min<std::size_t>(world->hit_count, 3);
        // The latest place and the samples either side of it, where a path a little faster or
        // slower is as deep, then the older places.
        std::size_t places[5];
        std::size_t place_count = 0;
        for (std::size_t h = 1; h <= remembered; ++h) {
            const std::size_t k = nearest_sample(world->hits[(world->hit_count - h) % 3], count);
            places[place_count++] = k;
            if (h == 1) {
                places[place_count++] = k + 1;
                places[place_count++] = k - 1;  // wraps past zero at the first sample, and is passed over
            }
        }
        for (std::size_t h = 0; h < place_count; ++h) {
            const std::size_t k = places[h];
            if (k >= count || std::find(places, places + h, k) != places + h) {
                continue;
            }
            path.pose(k);
            if (visit(k)) {
                return decided(k);
            }
        }
    }
    // A sample that a widened check finds clear collides with nothing and adds no distance. An
    // early end comes at the sample that first lowered the distance to `enough`: the deepest.
    walk_samples(robot, path, SampleOrder::InOrder, state, visit);
    return result.collides ? decided(deepest) : result;
}

TrajectoryAnswer Collision::answer(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& profile,
                                   const TrajectoryQuery& query,
                                   const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories,
                                   const StateQuery& state) {
    validate_trajectories(robot, profile.degrees_of_freedom, profile.duration, dynamic_robot_trajectories,
                          query.time_step);
    if (query.distance && query.order != SampleOrder::InOrder) {
        throw OrvaltError("environment",
                          "A distance check walks its samples in order; it cannot be asked coarse to fine.");
    }
    world->position.resize(profile.degrees_of_freedom);
    ProfileSamples path(*this, robot, profile, dynamic_robot_trajectories, query.time_step);
    const std::size_t count = path.count();
    TrajectoryAnswer result;
    // The sample of the first hit.
    std::size_t hit_sample = 0;

    if (query.distance) {
        return distance_answer(robot, path, query, state);
    }

    const auto hit = [&](std::size_t k) {
        hit_sample = k;
        return decides_hit(*this, robot, result, path.fraction(k), state);
    };
    if (query.order == SampleOrder::InOrder) {
        // The first-hit check of the world: the times of the last three hits first.
        const double duration = profile.duration;
        if (recent_collision_count > 2) {
            for (const double fraction : recent_collision_fractions) {
                pose_at_time(robot, profile, duration * fraction, dynamic_robot_trajectories);
                if (decides_hit(*this, robot, result, fraction, state)) {
                    return result;
                }
            }
        }
        if (walk_samples(robot, path, SampleOrder::InOrder, state, hit)) {
            // A trajectory without duration is hit at its start: 0, never the quotient 0 / 0.
            const double time = path.time(hit_sample);
            remember(recent_collision_fractions, recent_collision_count, duration > 0.0 ? time / duration : 0.0);
        }
        return result;
    }
    // Coarse to fine: the samples nearest the latest hits of such checks first.
    const std::size_t remembered = std::min<std::size_t>(world->hit_count, 3);
    for (std::size_t h = 0; h < remembered; ++h) {
        const std::size_t k = nearest_sample(world->hits[h], count);
        if (k < count) {
            path.pose(k);
            if (hit(k)) {
                return result;
            }
        }
    }
    if (walk_samples(robot, path, SampleOrder::CoarseToFine, state, hit)) {
        remember(world->hits, world->hit_count, result.decided_at);
    }
    return result;
}

TrajectoryAnswer Collision::check(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& profile,
                                  const TrajectoryQuery& query,
                                  const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    return answer(robot, profile, query, dynamic_robot_trajectories, StateQuery {query.distance});
}

TrajectoryAnswer Collision::check(const std::shared_ptr<Robot>& robot, const Trajectory& sampled,
                                  const TrajectoryQuery& query,
                                  const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    // Its duration is not walked: the samples carry their own times.
    validate_trajectories(robot, sampled.degrees_of_freedom, 0.0, dynamic_robot_trajectories, query.time_step);
    if (query.distance) {
        throw OrvaltError("environment", "A sampled trajectory is checked without distances.");
    }
    const StateQuery state {false};
    SampledPath path(*this, robot, sampled, dynamic_robot_trajectories, query.time_step);
    TrajectoryAnswer result;
    const auto decide = [&](double fraction) { return decides_hit(*this, robot, result, fraction, state); };
    // Coarse to fine whatever the order asked: its windows about a sample cover twice the samples
    // of a run after it for the same widening. bench_planner's free scene, one core: 0.13 ms a
    // plan, against 0.16 ms walked in order.
    walk_samples(robot, path, SampleOrder::CoarseToFine, state,
                 [&](std::size_t i) { return decide(path.fraction(i)) || path.line_collides(i, decide); });
    return result;
}

template <class Scalar>
TrajectoryAnswer Collision::edge_answer(const std::shared_ptr<Robot>& robot, const std::vector<Scalar>& from,
                                        const std::vector<Scalar>& to, const EdgeQuery& query) {
    const std::size_t dofs = robot->get_degrees_of_freedom();
    check_edge_end(from.size(), dofs, "start");
    check_edge_end(to.size(), dofs, "end");
    // The walk keeps a flag per point: a count past any trajectory's is refused, not allocated.
    if (query.segments > Trajectory::max_samples) {
        throw OrvaltError("environment", "An edge split into " + std::to_string(query.segments) +
                                             " parts takes more than " + std::to_string(Trajectory::max_samples) +
                                             " checks.");
    }
    EdgePoints<Scalar> path {*this, robot, from, to, query.segments};
    TrajectoryAnswer result;
    const StateQuery state {query.contacts};
    path.pose_end();
    if (!decides_hit(*this, robot, result, 1.0, state)) {
        walk_samples(robot, path, query.order, state,
                     [&](std::size_t k) { return decides_hit(*this, robot, result, path.fraction(k), state); });
    }
    return result;
}

TrajectoryAnswer Collision::check_edge(const std::shared_ptr<Robot>& robot, const std::vector<double>& from,
                                       const std::vector<double>& to, const EdgeQuery& query) {
    return edge_answer(robot, from, to, query);
}

TrajectoryAnswer Collision::check_edge(const std::shared_ptr<Robot>& robot, const std::vector<float>& from,
                                       const std::vector<float>& to, const EdgeQuery& query) {
    return edge_answer(robot, from, to, query);
}

template <bool MinimumDistance>
bool Collision::check(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory, float& min_distance,
                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    static_assert(MinimumDistance);
    return check_distance_above(robot, trajectory, min_distance, dynamic_robot_trajectories,
                                -std::numeric_limits<float>::infinity());
}

template bool Collision::check<true>(const std::shared_ptr<Robot>&, const mirvek::Trajectory&, float&,
                                     const std::vector<DynamicRobotTrajectory>&);

bool Collision::check_distance_above(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory,
                                     float& min_distance,
                                     const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories,
                                     float enough) {
    TrajectoryQuery query {time_step, SampleOrder::InOrder, true, std::nullopt};
    if (enough > -std::numeric_limits<float>::infinity()) {
        // A distance already at `enough` on entry ends the check at its first hit.
        query.distance_above = min_distance <= enough ? std::numeric_limits<float>::infinity() : enough;
    }
    const TrajectoryAnswer found =
        answer(robot, trajectory, query, dynamic_robot_trajectories, StateQuery {world->contact_enabled});
    if (found.collides) {
        min_distance = std::min(min_distance, found.min_distance);
    }
    return found.collides;
}

bool Collision::check_trajectory(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory,
                                 const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories) {
    return answer(robot, trajectory, TrajectoryQuery {time_step, SampleOrder::InOrder, false, std::nullopt},
                  dynamic_robot_trajectories, StateQuery {world->contact_enabled})
        .collides;
}

}  // namespace orvalt
