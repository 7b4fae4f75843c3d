#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/mirvek/trajectory.hpp>

namespace orvalt {

class Robot;

namespace detail {

struct PlanContext;

//! What one thread times, scores and checks candidate paths with: a robot whose kinematic state
//! only it poses, a collision world only it queries, the moving robots as posed in that world, and
//! a trajectory generator. The planner's own objects serve the calling thread; every other thread
//! gets copies, so that no two threads ever pose the same robot or query the same world.
struct EvaluationWorld {
    std::shared_ptr<Robot> robot;
    Collision* collision {nullptr};
    const std::vector<DynamicRobotTrajectory>* dynamic_robot_trajectories {nullptr};
    mirvek::Mirvek* generator {nullptr};

    //! The copies that back the pointers above on a thread of its own.
    std::unique_ptr<Collision> own_collision;
    std::vector<DynamicRobotTrajectory> own_dynamic_robot_trajectories;
    std::unique_ptr<mirvek::Mirvek> own_generator;

    //! Where along their trajectories the latest hits of this world were, as fractions of the
    //! duration; the grid check looks at the nearest samples first.
    std::array<double, 3> hit_fractions {};
    std::size_t hit_count {0};
    //! Work rows of one sample.
    std::vector<double> position, dynamic_position;
    //! Where the latest sample of the grid check fell in its trajectory.
    mirvek::Trajectory::SampleHint sample_hint;
    //! For the grid check's widened checks: per sample whether it is known free and whether its
    //! position is in `ahead`, the positions row after row, each joint's extent around a visited
    //! sample, the widening that extent asks for, and the link speeds there.
    std::vector<std::uint8_t> covered, known;
    std::vector<double> ahead, extent, widening;
    Collision::LinkSpeeds speeds;

    //! The calling thread's world: the context's robot, the planner's collision world and moving
    //! robots, and the search's generator.
    EvaluationWorld(const PlanContext& context, mirvek::Mirvek& generator);
    //! A world of its own for another thread, copied from the planner's: a clone of the robot and
    //! of every moving robot, the same collision objects at the same poses with the same requests,
    //! and a new generator for paths of up to `waypoints` intermediate positions.
    EvaluationWorld(const PlanContext& context, std::size_t waypoints);

    //! Whether the robot collides at a sample of the profile, the samples spaced as in the collision
    //! world's trajectory check (evenly from 0 to the duration, at most `time_step` apart). The
    //! samples near this world's latest hits are checked first, which only changes how soon a
    //! collision is found, never whether: the answer depends on the profile alone.
    //!
    //! With `parts` above 1, this world takes only every parts-th sample of that order, from the
    //! `part`-th on (and its latest hits): the parts of one check together look at every sample.
    //! A part ends early, answering false, once `stop` is set by another.
    bool collides_at_samples(const mirvek::Trajectory& profile, double time_step, std::size_t part = 0,
                             std::size_t parts = 1, const std::atomic<bool>* stop = nullptr);

    //! Takes the other world's places of latest hits, of its grid checks and of its collision
    //! world's distance checks, where this world's checks then look first. Only how soon the
    //! checks find a hit changes, never what they answer.
    void take_hit_places(const EvaluationWorld& other);
};

//! Threads that run one task on each of them and on the caller's thread, batch after batch. The
//! pool starts its threads when it is built and joins them when it is destroyed.
class EvaluationPool {
public:
    //! `threads` in all, the caller's included.
    explicit EvaluationPool(std::size_t threads);
    ~EvaluationPool();
    EvaluationPool(const EvaluationPool&) = delete;
    EvaluationPool& operator=(const EvaluationPool&) = delete;

    std::size_t size() const { return workers.size() + 1; }
    //! Whether this process started the threads: a child of a fork has none of them.
    bool started_in_this_process() const;

    //! Calls task(w) for every w from 0 to size() − 1, task(0) on the caller's thread, and returns
    //! once all have returned. The first exception a task threw is thrown again here.
    void run(const std::function<void(std::size_t)>& task);

private:
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    const std::function<void(std::size_t)>* current {nullptr};
    //! Changed under the lock, so that a sleeping thread is woken for them; read without it while
    //! a thread polls for them.
    std::atomic<std::size_t> generation {0};
    std::atomic<bool> stopping {false};
    //! Threads of the pool still running the current batch.
    std::atomic<std::size_t> remaining {0};
    std::exception_ptr failure;
    //! The process that started the threads.
    long started_by;

    void serve(std::size_t index);
};

}  // namespace detail

}  // namespace orvalt
