#include "search_workers.hpp"

#include <chrono>
#include <cmath>
#include <map>

#include <unistd.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

#include "../environment/collision_world.hpp"
#include "../environment/sweep_schedule.hpp"
#include "plan_context.hpp"

namespace orvalt::detail {

namespace {

bool same_owner(const std::weak_ptr<Robot>& a, const std::shared_ptr<Robot>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

//! The entries of the copied world that the source robot's update built now belong to its clone:
//! its arms pose their link objects, and the checks that tell one robot's arms apart see the clone.
void hand_entries_to_clone(Collision& copy, const std::shared_ptr<Robot>& source, const std::shared_ptr<Robot>& clone) {
    for (auto arm = clone->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = clone->get_next_arm(arm)) {
        const auto found = copy.world->robot_links.find(arm->id);
        if (found == copy.world->robot_links.end()) {
            continue;
        }
        found->second.arm = arm;
        if (same_owner(found->second.robot, source)) {
            found->second.robot = clone;
        }
    }
}

}  // namespace

EvaluationWorld::EvaluationWorld(const PlanContext& context, mirvek::Mirvek& generator)
    : robot(context.robot), collision(context.planner.environment->collision.get()),
      dynamic_robot_trajectories(&context.planner.dynamic_robot_trajectories), generator(&generator) {}

EvaluationWorld::EvaluationWorld(const PlanContext& context, std::size_t waypoints) {
    const Collision& source = *context.planner.environment->collision;
    own_collision = std::make_unique<Collision>();
    own_collision->self_collision_distance = source.self_collision_distance;
    own_collision->time_step = source.time_step;
    own_collision->global_safety_margin = source.global_safety_margin;
    // The collision library's objects share their geometries, which its queries only read; the
    // poses, requests and prepared tests are copied, so that this world is queried on its own.
    own_collision->world->fixed_objects = source.world->fixed_objects;
    own_collision->world->fixed_boxes = source.world->fixed_boxes;
    own_collision->world->robot_links = source.world->robot_links;

    robot = context.robot->clone();
    hand_entries_to_clone(*own_collision, context.robot, robot);
    std::map<const Robot*, std::shared_ptr<Robot>> clones;
    for (const auto& dynamic : context.planner.dynamic_robot_trajectories) {
        auto& clone = clones[dynamic.robot.get()];
        if (!clone) {
            clone = dynamic.robot == context.robot ? robot : dynamic.robot->clone();
            hand_entries_to_clone(*own_collision, dynamic.robot, clone);
        }
        own_dynamic_robot_trajectories.push_back(DynamicRobotTrajectory {dynamic.trajectory, clone, dynamic.time_offset});
    }
    own_generator = std::make_unique<mirvek::Mirvek>(context.dofs, context.planner.delta_time, waypoints);

    collision = own_collision.get();
    dynamic_robot_trajectories = &own_dynamic_robot_trajectories;
    generator = own_generator.get();
}

void EvaluationWorld::take_hit_places(const EvaluationWorld& other) {
    if (&other == this) {
        return;
    }
    hit_fractions = other.hit_fractions;
    hit_count = other.hit_count;
    collision->world->distance_hits = other.collision->world->distance_hits;
    collision->world->distance_hit_count = other.collision->world->distance_hit_count;
}

bool EvaluationWorld::collides_at_samples(const mirvek::Trajectory& profile, double time_step, std::size_t part,
                                          std::size_t parts, const std::atomic<bool>* stop) {
    const double duration = profile.duration;
    const double steps = std::ceil(duration / time_step);
    if (!(time_step > 0.0) || !(steps < double(Trajectory::max_samples)) || !std::isfinite(duration)) {
        // The world's own check refuses such a trajectory with its message.
        return collision->check_trajectory(robot, profile, *dynamic_robot_trajectories);
    }
    const std::size_t count = static_cast<std::size_t>(steps) + 1;
    const double spacing = count >= 2 ? duration / double(count - 1) : duration;
    const std::size_t dofs = profile.degrees_of_freedom;
    position.resize(dofs);

    const auto collides_at = [&](std::size_t k) {
        profile.position_at(double(k) * spacing, position);
        collision->update_joint_position(robot, position);
        for (const auto& dynamic : *dynamic_robot_trajectories) {
            dynamic_position.resize(dynamic.trajectory.degrees_of_freedom);
            dynamic.trajectory.at_time(double(k) * spacing + dynamic.time_offset, dynamic_position);
            collision->update_joint_position(dynamic.robot, dynamic_position);
        }
        return collision->check_state(robot);
    };
    const auto remember = [&](std::size_t k) {
        hit_fractions[hit_count % hit_fractions.size()] = count >= 2 ? double(k) / double(count - 1) : 0.0;
        ++hit_count;
    };

    const std::size_t remembered = std::min(hit_count, hit_fractions.size());
    for (std::size_t h = 0; h < remembered; ++h) {
        const auto k = static_cast<std::size_t>(std::lround(hit_fractions[h] * double(count - 1)));
        if (k < count && collides_at(k)) {
            return true;
        }
    }
    // Coarse to fine: every sample once, the first pass spread over the whole trajectory, each
    // later one halfway between the samples before. A collision, which is rarely at the very
    // start, is met after a few poses; a free trajectory costs its samples as before, less those
    // that a widened check around a visited sample covers with it. Parts take a run of samples
    // each, so that what one part covers is its own.
    parts = std::max<std::size_t>(parts, 1);
    const std::size_t begin = count * part / parts;
    const std::size_t end = std::min(count * (part + 1) / parts, count);
    if (begin >= end) {
        return false;
    }
    const std::size_t n = end - begin;
    bool sweeps = true;
    SweepSchedule schedule(8, 64);
    // Per sample of the run: whether it is known free, and whether its position is in `ahead`.
    covered.assign(n, 0);
    known.assign(n, 0);
    ahead.resize(n * dofs);
    extent.resize(dofs);
    const auto row = [&](std::size_t i) {
        if (!known[i]) {
            profile.position_at(double(begin + i) * spacing, position, &sample_hint);
            std::copy(position.begin(), position.end(), ahead.begin() + std::ptrdiff_t(i * dofs));
            known[i] = 1;
        }
        return ahead.data() + i * dofs;
    };
    // Sample i of the run, whose neighbours within `reach` are not yet visited: free, with as many
    // of them as one widened check covers, or hit.
    const auto visit_hits = [&](std::size_t i, std::size_t reach) {
        if (covered[i]) {
            return false;
        }
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return false;
        }
        if (!dynamic_robot_trajectories->empty()) {
            // Robots that move beside this one are posed at every sample.
            covered[i] = 1;
            if (!collides_at(begin + i)) {
                return false;
            }
            remember(begin + i);
            return true;
        }
        const auto q = row(i);
        std::copy(q, q + std::ptrdiff_t(dofs), position.begin());
        collision->update_joint_position(robot, position);
        std::size_t run = sweeps ? schedule.next(reach) : 0;
        if (run > 0) {
            sweeps = collision->link_speeds(robot, speeds);
        }
        // The samples within `run` of this one, not yet known free: each joint's extent over them.
        const auto spread = [&](std::size_t from, std::size_t to) {
            std::fill(extent.begin(), extent.end(), 0.0);
            for (std::size_t j = from; j <= to; ++j) {
                if (covered[j] || j == i) {
                    continue;
                }
                extend_to(extent, row(j), q);
            }
        };
        for (; sweeps && run > 0; run /= 2) {
            const std::size_t from = i - std::min(i, run);
            const std::size_t to = std::min(i + run, n - 1);
            spread(from, to);
            if (!Collision::sweep_widening(speeds, extent, widening)) {
                continue;  // too far for the bound: a shorter run
            }
            if (!collision->check_state_widened(robot, widening)) {
                schedule.covered(run);
                std::fill(covered.begin() + std::ptrdiff_t(from), covered.begin() + std::ptrdiff_t(to + 1), 1);
                return false;
            }
            schedule.missed(run);
            break;
        }
        covered[i] = 1;
        if (!collision->check_state(robot)) {
            return false;
        }
        remember(begin + i);
        return true;
    };
    std::size_t stride = 1;
    while (stride < n / 2) {
        stride *= 2;
    }
    // A first-pass sample stands for the samples up to halfway to its neighbours; a later one for
    // those between it and the samples of the passes before.
    for (std::size_t i = 0; i < n; i += stride) {
        if (visit_hits(i, stride / 2)) {
            return true;
        }
    }
    for (std::size_t gap = stride / 2; gap >= 1; gap /= 2) {
        for (std::size_t i = gap; i < n; i += 2 * gap) {
            if (visit_hits(i, gap - 1)) {
                return true;
            }
        }
    }
    return false;
}

EvaluationPool::EvaluationPool(std::size_t threads) : started_by(static_cast<long>(getpid())) {
    for (std::size_t index = 1; index < threads; ++index) {
        workers.emplace_back([this, index] { serve(index); });
    }
}

EvaluationPool::~EvaluationPool() {
    {
        std::lock_guard lock(mutex);
        stopping.store(true, std::memory_order_release);
    }
    wake.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
}

bool EvaluationPool::started_in_this_process() const { return started_by == static_cast<long>(getpid()); }

KeptEvaluationPool::KeptEvaluationPool() noexcept = default;

KeptEvaluationPool::~KeptEvaluationPool() { drop_foreign(); }

KeptEvaluationPool::KeptEvaluationPool(const KeptEvaluationPool&) noexcept {}

KeptEvaluationPool& KeptEvaluationPool::operator=(const KeptEvaluationPool&) noexcept { return *this; }

std::unique_ptr<EvaluationPool> KeptEvaluationPool::take(std::size_t threads) {
    drop_foreign();
    if (pool && pool->size() == threads) {
        return std::move(pool);
    }
    pool.reset();
    return std::make_unique<EvaluationPool>(threads);
}

void KeptEvaluationPool::keep(std::unique_ptr<EvaluationPool> kept) noexcept {
    drop_foreign();
    pool = std::move(kept);
}

void KeptEvaluationPool::drop_foreign() noexcept {
    if (pool && !pool->started_in_this_process()) {
        // Its threads are not in this process: joining them would never end.
        static_cast<void>(pool.release());
    }
}

namespace {

//! How long a thread of the pool polls for the next batch, or the caller for the end of one,
//! before it sleeps. Between two batches the calling thread draws, tests and takes candidates
//! alone, which often takes longer than a hundred microseconds; waking a sleeping thread takes
//! about as long again, so a thread that slept would start each batch late. Between two searches
//! the threads poll once more and then sleep until the next one.
constexpr auto pool_poll_time = std::chrono::microseconds(1000);

void pool_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

//! Polls until `ready` holds or the poll time has passed; whether it holds.
template <class Ready>
bool poll_for(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + pool_poll_time;
    while (true) {
        for (int k = 0; k < 64; ++k) {
            if (ready()) {
                return true;
            }
            pool_pause();
        }
        if (std::chrono::steady_clock::now() > until) {
            return ready();
        }
        // A thread that shares its core with the one it waits for lets that one run.
        std::this_thread::yield();
    }
}

}  // namespace

void EvaluationPool::run(const std::function<void(std::size_t)>& task) {
    {
        std::lock_guard lock(mutex);
        current = &task;
        failure = nullptr;
        remaining.store(workers.size(), std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_release);
    }
    wake.notify_all();
    std::exception_ptr own;
    try {
        task(0);
    } catch (...) {
        own = std::current_exception();
    }
    if (!poll_for([&] { return remaining.load(std::memory_order_acquire) == 0; })) {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return remaining.load(std::memory_order_acquire) == 0; });
    }
    std::lock_guard lock(mutex);
    current = nullptr;
    if (own) {
        std::rethrow_exception(own);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void EvaluationPool::serve(std::size_t index) {
    std::size_t seen = 0;
    while (true) {
        poll_for([&] {
            return generation.load(std::memory_order_acquire) != seen || stopping.load(std::memory_order_acquire);
        });
        const std::function<void(std::size_t)>* task = nullptr;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) {
                return;
            }
            seen = generation;
            task = current;
        }
        std::exception_ptr caught;
        try {
            (*task)(index);
        } catch (...) {
            caught = std::current_exception();
        }
        if (caught) {
            std::lock_guard lock(mutex);
            if (!failure) {
                failure = caught;
            }
        }
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Under the lock, so that a caller about to sleep sees the count or the notice.
            std::lock_guard lock(mutex);
            done.notify_one();
        }
    }
}

}  // namespace orvalt::detail
