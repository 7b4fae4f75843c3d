#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include <orvalt/core/log.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/io/telemetry.hpp>
#include <orvalt/mirvek/mirvek.hpp>
#include <orvalt/planner/loss.hpp>
#include <orvalt/robots/robot.hpp>

#include "duration_bound.hpp"
#include "plan_context.hpp"
#include "search_steps.hpp"
#include "search_workers.hpp"

namespace orvalt::detail {

namespace {

constexpr double max_scale = 0.16;
constexpr double min_scale = 1e-6;
constexpr double fine_time_step = 0.01;
constexpr double coarse_time_step = 0.04;
constexpr double initial_penalty = 2.0;
constexpr double removal_probability = 0.08;
constexpr int highest_budget = 8;
//! Candidates that each evaluation thread takes in one batch.
constexpr std::size_t candidates_per_thread = 2;
//! Evaluated candidates beyond which the counts of the batch size's estimate are halved, so that it
//! follows the phase the search is in.
constexpr std::uint64_t batch_size_window = 32;
//! While fewer candidates than this are evaluated, on average, until one is taken, they are
//! evaluated one at a time on the calling thread: the second of two is voided about as often as it
//! is kept, and what it saves when kept is about what handing it to another thread costs.
constexpr std::uint64_t shortest_parallel_run = 3;
//! Coordinates of the path for which the stall window spans all of `max_break_steps`. The steps
//! that the budgets no longer wait for go partly to these windows, which set how short the path's
//! trajectory becomes.
constexpr double stall_window_coordinates = 56.0;
//! Share of `meaningful_loss_improvement` below which a window's improvement counts as a stall.
constexpr double stall_improvement_share = 0.2;
//! The free phase starts the waypoint timing's budgets once `perturbation_change_steps` divided by
//! this many timings in a row brought no meaningful improvement. Without a budget the timing stops
//! at every position, and the budgets change which positions are best: what the search gains for
//! paths that stop is mostly undone once they pass their positions in motion.
constexpr std::uint64_t budget_start_divisor = 8;

void set_budget(mirvek::Mirvek& generator, int level) {
    generator.calculator.waypoints_calculator.global_iterations = static_cast<std::size_t>(level);
    generator.calculator.waypoints_calculator.local_iterations = static_cast<std::size_t>(level);
}

//! The processors this process may run on: those of its affinity mask where the system tells,
//! else the machine's hardware threads. More threads than these would only wait for each other.
std::int64_t usable_processors() {
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_COUNT(&mask) > 0) {
        return CPU_COUNT(&mask);
    }
#endif
    return static_cast<std::int64_t>(std::max(1u, std::thread::hardware_concurrency()));
}

//! The largest number of threads that evaluate candidates: the planner's parallelization, at
//! most the processors this process may run on, at least 1.
std::size_t evaluation_threads(std::int64_t parallelization) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(parallelization, 1, usable_processors()));
}

//! The state of one search over the context's path.
//!
//! Each step draws its candidate from the random source and tests its positions alone on the
//! calling thread. Candidates that pass are drawn ahead, as many as there are evaluation threads,
//! each as if the ones before it are timed and not taken, which is what nearly every step does.
//! They are timed, scored and checked in parallel, each evaluation depending on its candidate
//! alone, and then taken in order by the step's own rules. The first candidate that changes more
//! than a rejected one ends the batch: the search returns to its state after that draw, applies
//! what the candidate found, and draws the rest again. So the search takes exactly the steps of
//! one thread, whatever the number of threads.
class PathSearch {
public:
    PathSearch(PlanContext& context)
        : context(context), planner(context.planner), collision(*context.planner.environment->collision),
          count(context.input.intermediate_positions.size()), generator(context.dofs, planner.delta_time, count),
          best_profile(context.dofs, count), min_position(context.robot->get_min_position()),
          max_position(context.robot->get_max_position()), ranges(context.dofs, 1.0),
          scale(planner.initial_perturbation_scale), threads(evaluation_threads(planner.parallelization)) {
        // A few candidates per thread and batch, so that the threads meet less often; a batch
        // ends at most once, at its first candidate that is taken.
        const std::size_t slots = threads > 1 ? threads * candidates_per_thread : 1;
        drawn.reserve(slots);
        for (std::size_t n = 0; n < slots; ++n) {
            drawn.push_back(Drawn {Candidate {context.input, context.fixed, mirvek::Trajectory(context.dofs, count)},
                                   {}, 0, 0.0, {}});
        }
        spare.reserve(count * slots);
        batch_size = std::min<std::size_t>(2, slots);
        level = context.from_initial_waypoints ? highest_budget : 0;
        set_budget(generator, level);
        for (std::size_t d = 0; d < context.dofs; ++d) {
            if (std::isfinite(min_position[d]) && std::isfinite(max_position[d])) {
                ranges[d] = max_position[d] - min_position[d];
            }
        }
        worlds.push_back(std::make_unique<EvaluationWorld>(context, generator));
    }

    ~PathSearch() {
        context.along_check = nullptr;
        if (pool) {
            planner.evaluation_pool.keep(std::move(pool));
        }
    }
    PathSearch(const PathSearch&) = delete;
    PathSearch& operator=(const PathSearch&) = delete;

    std::expected<Trajectory, PlanningError> run() {
        const auto timed = generator.calculate(context.input, best_profile);
        if (static_cast<int>(timed) < 0) {
            if (context.initial_path_from_caller) {
                return std::unexpected(PlanningError {
                    PlanningError::Internal.code,
                    "The initial path through the motion's waypoints cannot be timed: " + mirvek::describe(timed) +
                        "."});
            }
            // A path of the plan's own making that cannot be timed is refused like any candidate
            // that cannot: the plan goes on another way where it has one.
            log::debug("planner", "The initial path cannot be timed: " + mirvek::describe(timed) + ".");
            return not_found();
        }
        best_loss = motion::Loss::calculate(context.robot, context.motion, context.input, best_profile);
        best_level = level;
        check_initial_path();
        restart_stall_window();
        if (free) {
            start_threads();
        }
        while (true) {
            while (const std::size_t n = draw_batch()) {
                evaluate_batch(n);
                take_batch(n);
            }
            if (colliding_steps_spent()) {
                context.colliding_search_gave_up = true;
                return std::unexpected(PlanningError::PathNotFound);
            }
            set_budget(generator, level);
            if (!free) {
                return not_found();
            }
            // The final optimisation comes first: an optimum that passes the verification is
            // returned without the searched path's own verification, which it makes needless.
            if (!has_fixed_position()) {
                const auto collides = [this](const mirvek::Trajectory& profile) { return collides_on_grid(profile); };
                if (auto optimized = optimize_final_path(context, generator, best_profile, best_loss, collides, &worlds,
                                                         pool.get(), best_level == level)) {
                    return finish(std::move(*optimized));
                }
            }
            auto verified = context.verify(best_profile, context.motion);
            if (!verified) {
                return finish_with_solution(context, best_profile, std::unexpected(verified.error()), "planner");
            }
            if (*verified) {
                return finish(std::move(**verified));
            }
            // A path that collides between the checks of the verification step is never returned.
            if (fine_step <= verification_time_step) {
                free = false;
                return not_found();
            }
            search_at_verification_step();
        }
    }

private:
    PlanContext& context;
    Planner& planner;
    Collision& collision;
    std::size_t count;
    mirvek::Mirvek generator;
    mirvek::Trajectory best_profile;
    std::vector<Drawn> drawn;
    std::vector<double> min_position;
    std::vector<double> max_position;
    std::vector<double> ranges;
    std::normal_distribution<double> normal {0.0, 1.0};
    //! Positions removed from candidates, kept with their memory for the next copies.
    std::vector<std::vector<double>> spare;
    //! Candidates drawn into the next batch: all slots while candidates are rarely taken, fewer
    //! as more of them are, since a taken one voids those drawn after it.
    std::size_t batch_size {1};
    std::uint64_t window_evaluated {0};
    std::uint64_t window_taken {0};
    //! One per evaluation thread, the first the calling thread's; the pool exists only with more.
    std::vector<std::unique_ptr<EvaluationWorld>> worlds;
    std::unique_ptr<EvaluationPool> pool;

    int level {0};
    //! The budget level the best profile was timed at, and that of the candidate being taken.
    int best_level {0};
    int taken_level {0};
    double best_loss {0.0};
    bool free {false};
    float best_distance {std::numeric_limits<float>::max()};
    double scale;
    //! The threads that evaluate candidates once the path is free, the calling thread's included.
    std::size_t threads;
    double penalty {initial_penalty};
    std::uint64_t step {0};
    std::uint64_t k {0};
    std::uint64_t c {0};
    //! Steps in a row whose candidate collided where one of its positions stands. They time
    //! nothing, so that k and the stall window stand still while the search makes no progress.
    std::uint64_t rejected_run {0};
    //! The check step of the free phase: the usual one, or the verification step once a path
    //! free at the usual one collided between its checks.
    double fine_step {fine_time_step};
    //! Every accepted free path must pass the verification of the returned trajectory as well.
    bool verify_each {false};
    StallWindow window;

    //! Starts the evaluation threads with worlds of their own, when more than one is asked for,
    //! once the path is free: the threads the planner kept from its last search, else new ones.
    //! While it collides, the search takes many of the candidates it times, and each one taken
    //! voids those evaluated beside it: on more threads that phase ran no faster, and a plan that
    //! never comes free copies no worlds.
    void start_threads() {
        if (pool || threads < 2 || step_limit() == 0) {
            return;
        }
        // Each thread copies its own world; the planner's world is only read until they are done.
        pool = planner.evaluation_pool.take(threads);
        worlds.resize(threads);
        pool->run([&](std::size_t w) {
            if (w > 0) {
                worlds[w] = std::make_unique<EvaluationWorld>(context, count);
            }
        });
        context.along_check = [this](const Trajectory& trajectory) { return collides_along_on_threads(trajectory); };
    }

    //! Whether the profile collides at a sample of the check step, its samples spread over the
    //! evaluation threads: the same answer on any number of threads.
    bool collides_on_grid(const mirvek::Trajectory& profile) {
        if (context.motion.ignore_collisions) {
            return false;
        }
        if (!pool) {
            return worlds[0]->collides_at_samples(profile, collision.time_step);
        }
        std::atomic<bool> found {false};
        const double time_step = collision.time_step;
        pool->run([&](std::size_t w) {
            if (worlds[w]->collides_at_samples(profile, time_step, w, worlds.size(), &found)) {
                found.store(true, std::memory_order_relaxed);
            }
        });
        return found.load();
    }

    //! The verification's check between the samples of a sampled trajectory, its samples spread
    //! over the evaluation threads.
    bool collides_along_on_threads(const Trajectory& trajectory) {
        std::atomic<bool> found {false};
        pool->run([&](std::size_t w) {
            EvaluationWorld& world = *worlds[w];
            if (w == 0 && collides_along(*world.collision, world.robot, trajectory, *world.dynamic_robot_trajectories)) {
                found.store(true, std::memory_order_relaxed);
            }
        });
        return found.load();
    }

    StepState save() const {
        return StepState {scale, penalty, step, k, c, rejected_run, level, window, planner.random_generator, normal};
    }

    void restore(const StepState& state) {
        scale = state.scale;
        penalty = state.penalty;
        step = state.step;
        k = state.k;
        c = state.c;
        rejected_run = state.rejected_run;
        level = state.level;
        window = state.window;
        planner.random_generator = state.random;
        normal = state.normal;
    }

    //! Draws the candidates of the next steps until one per evaluation thread passed the test of
    //! its positions, the search stops, or its steps are used up; returns how many passed. Steps
    //! whose candidate fails the test are taken here, in order.
    std::size_t draw_batch() {
        std::size_t n = 0;
        // Before the threads start, one candidate at a time, as on one thread.
        const std::size_t size = pool ? batch_size : 1;
        while (n < size && step < step_limit() && !should_stop() &&
               !colliding_steps_spent()) {
            Candidate& candidate = drawn[n].candidate;
            copy_current_path(candidate);
            perturb(candidate);
            if (any_position_collides(candidate)) {
                if (!free && step > planner.perturbation_change_steps) {
                    scale = std::min(max_scale, scale * (1.0 + planner.perturbation_scale_change));
                }
                ++rejected_run;
                ++step;
                continue;
            }
            rejected_run = 0;
            drawn[n].after_draw = save();
            drawn[n].level = level;
            // Taken as timed and not accepted, which changes the schedules alone.
            count_timing();
            drawn[n].penalty = penalty;
            if (free) {
                count_stall_window();
            }
            ++step;
            // A candidate whose loss cannot come below what it must beat is not timed: its step
            // is the one just taken, and it leaves its place in the batch to the next.
            if (!cannot_beat(candidate.input, free ? best_loss : penalty * best_loss, drawn[n].level)) {
                ++n;
            }
        }
        return n;
    }

    //! Whether the path's timing at the budget `level` has a loss of at least `must_beat`, by the
    //! lower bound of its loss; false where the bound does not apply. Without a budget, the timing
    //! passes every position at rest.
    bool cannot_beat(const mirvek::InputParameter& input, double must_beat, int at_level) const {
        return loss_bound_reaches(context.motion, input, at_level == 0, must_beat);
    }

    void evaluate_batch(std::size_t n) {
        if (!pool || n == 1) {
            // A candidate alone on the calling thread has its grid check spread over the threads.
            for (std::size_t m = 0; m < n; ++m) {
                evaluate(*worlds[0], drawn[m], true);
            }
            return;
        }
        pool->run([&](std::size_t w) {
            for (std::size_t m = w; m < n; m += threads) {
                evaluate(*worlds[w], drawn[m]);
            }
        });
        // One thread alone would look first where the batch's last colliding candidate hit, and so
        // does every world in the next batch: in clutter, a world that looks only where its own
        // candidates hit finds the hits of the next ones later.
        for (std::size_t m = n; m-- > 0;) {
            if (drawn[m].outcome.checked && drawn[m].outcome.collides) {
                const EvaluationWorld& last = *worlds[m % threads];
                for (auto& world : worlds) {
                    world->take_hit_places(last);
                }
                break;
            }
        }
    }

    //! Times, scores and checks the candidate in the world, by the state at the batch's draw: its
    //! result depends on the candidate and that state alone. A candidate evaluated `alone` has the
    //! whole pool for its grid check.
    void evaluate(EvaluationWorld& world, Drawn& entry, bool alone = false) {
        Candidate& candidate = entry.candidate;
        Outcome& outcome = entry.outcome;
        outcome = Outcome {};
        set_budget(*world.generator, entry.level);
        outcome.timed = static_cast<int>(world.generator->calculator.calculate(candidate.input, candidate.profile,
                                                                              planner.delta_time)) >= 0;
        if (!outcome.timed) {
            return;
        }
        outcome.loss = motion::Loss::calculate(world.robot, context.motion, candidate.input, candidate.profile);
        if (free) {
            if (outcome.loss < best_loss) {
                outcome.checked = true;
                outcome.collides = alone ? collides_on_grid(candidate.profile)
                                          : !context.motion.ignore_collisions &&
                                                world.collides_at_samples(candidate.profile, collision.time_step);
            }
            return;
        }
        if (outcome.loss < entry.penalty * best_loss) {
            outcome.checked = true;
            Collision& checks = *world.collision;
            if (&checks != &collision) {
                checks.time_step = collision.time_step;
            }
            // Only a distance above the best one is taken: the check ends once it falls to it.
            outcome.collides = checks.check_distance_above(world.robot, candidate.profile, outcome.distance,
                                                           *world.dynamic_robot_trajectories, best_distance);
        }
    }

    //! Takes the evaluated candidates in order. The first whose step changes more than its draw
    //! assumed ends the batch: the search goes back to its state after that draw and applies it.
    void take_batch(std::size_t n) {
        for (std::size_t m = 0; m < n; ++m) {
            Drawn& entry = drawn[m];
            ++window_evaluated;
            if (rejected_as_assumed(entry)) {
                continue;
            }
            ++window_taken;
            resize_batch();
            const std::uint64_t at = entry.after_draw.step;
            restore(entry.after_draw);
            take(entry);
            step = at + 1;
            return;
        }
        resize_batch();
    }

    //! As many slots as candidates are evaluated, on average, until one is taken, counting from
    //! two candidates and one taken, so that a short search does not start with more than it
    //! uses; one slot while that run is shorter than shortest_parallel_run. Which candidates are
    //! taken does not depend on it.
    void resize_batch() {
        if (window_evaluated > batch_size_window) {
            window_evaluated /= 2;
            window_taken /= 2;
        }
        const std::uint64_t expected_run = (window_evaluated + 2) / (window_taken + 1);
        batch_size = expected_run < shortest_parallel_run
                         ? 1
                         : static_cast<std::size_t>(std::min<std::uint64_t>(expected_run, drawn.size()));
    }

    //! Whether the candidate's step is that of a candidate timed and not taken.
    bool rejected_as_assumed(Drawn& entry) {
        const Outcome& outcome = entry.outcome;
        if (!outcome.timed) {
            return false;
        }
        if (free) {
            if (!outcome.checked || outcome.collides) {
                return true;
            }
            // A lower loss, free at the search's checks: taken unless the verification refuses it.
            return verify_each && !passes_verification(entry.candidate.profile);
        }
        return !outcome.checked || outcome.distance <= best_distance;
    }

    //! The step of the candidate, applied to the state right after its draw.
    void take(Drawn& entry) {
        const Outcome& outcome = entry.outcome;
        if (!outcome.timed) {
            return;
        }
        taken_level = entry.level;
        count_timing();
        Candidate& candidate = entry.candidate;
        if (free) {
            if (outcome.checked && !outcome.collides && passes_verification(candidate.profile)) {
                if (level >= 1 && level <= highest_budget - 1) {
                    ++level;
                    set_budget(generator, level);
                }
                log_improvement(candidate, outcome.loss, k);
                accept(candidate, outcome.loss);
            }
            count_stall_window();
            return;
        }
        try_colliding_candidate(candidate, outcome);
    }

    //! A successful timing: the counters and the schedules that follow them.
    void count_timing() {
        ++c;
        ++k;
        if (c > planner.perturbation_change_steps) {
            const double changed = free ? scale * (1.0 - planner.perturbation_scale_change)
                                        : scale * (1.0 + planner.perturbation_scale_change);
            scale = changed < min_scale ? min_scale : std::min(max_scale, changed);
            penalty *= 1.1;
        }
        if (k > planner.perturbation_change_steps / budget_start_divisor && level == 0 && free) {
            level = 1;
        }
    }

    //! Successful timings after which the free phase checks whether its loss still moves: a share
    //! of `max_break_steps` that grows with the free coordinates of the path, so that a longer path
    //! is given more steps to find its improvements.
    std::uint64_t stall_window() const {
        std::size_t free_positions = 0;
        for (const bool fixed : context.fixed) {
            free_positions += fixed ? 0 : 1;
        }
        const double coordinates = double(std::max<std::size_t>(free_positions, 1) * context.dofs);
        const double share = std::min(1.0, coordinates / stall_window_coordinates);
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(double(planner.max_break_steps) * share)));
    }

    //! Starts a new stall window at the current loss.
    void restart_stall_window() { window.restart(best_loss); }

    //! Counts one successful timing of the free phase in the stall window, which ends the search
    //! when the best loss fell by less than a fifth of a meaningful improvement over a window. The
    //! rule only ends the free phase earlier than `max_break_steps` would: the minimum and maximum
    //! calculation durations and the step limit still apply.
    void count_stall_window() {
        // Before the waypoint timing's budgets start, the loss still falls with every level they
        // gain: the windows begin only once the search has stalled at budget 0 by its own rule.
        if (!free || level == 0) {
            restart_stall_window();
            return;
        }
        window.count(best_loss, stall_window(), planner.meaningful_loss_improvement * stall_improvement_share);
    }

    //! The path is free at the search's step but collides between its checks: the search goes on,
    //! colliding, with every check at the verification step.
    void search_at_verification_step() {
        log::debug("planner", "Solution collides between the checks of " + fixed6(fine_step) +
                                  " s; the search goes on at " + fixed6(verification_time_step) + " s.");
        fine_step = verification_time_step;
        collision.enable_distance(true);
        collision.time_step = verification_time_step;
        best_distance = std::numeric_limits<float>::max();
        free = !collision.check<true>(context.robot, best_profile, best_distance, planner.dynamic_robot_trajectories);
        if (free) {
            // Free at the checks but not as sampled: any candidate that passes the verification
            // replaces it.
            collision.enable_distance(false);
            best_loss = std::numeric_limits<double>::infinity();
        }
        verify_each = true;
        restart_stall_window();
        scale = planner.initial_perturbation_scale;
        penalty = initial_penalty;
        k = 0;
        c = 0;
        sync_distance_mode();
    }

    //! The other threads' worlds compute distances exactly while the planner's world does.
    void sync_distance_mode() {
        for (std::size_t w = 1; w < worlds.size(); ++w) {
            worlds[w]->collision->enable_distance(!free);
        }
    }

    //! Whether the profile's trajectory passes the verification, when the search asks for it.
    bool passes_verification(const mirvek::Trajectory& profile) const {
        if (!verify_each) {
            return true;
        }
        const auto verified = context.verify(profile, context.motion);
        return verified && *verified;
    }

    void check_initial_path() {
        if (context.motion.ignore_collisions) {
            free = true;
        } else {
            collision.enable_distance(true);
            free = !collision.check<true>(context.robot, best_profile, best_distance,
                                          planner.dynamic_robot_trajectories);
        }
        if (free) {
            log_free_after();
            collision.enable_distance(false);
            collision.time_step = fine_step;
        } else {
            collision.time_step = coarse_time_step;
        }
        log::debug("planner", "Initial solution is collision-free: " + std::to_string(free ? 1 : 0) +
                                  " min distance: " + fixed6(best_distance) + " duration: " +
                                  fixed6(best_profile.duration) + " intermediate positions: " + std::to_string(count));
    }

    //! The steps this search may take: what an earlier search of the plan left of the planner's.
    std::uint64_t step_limit() const {
        return planner.max_optimization_steps - std::min(planner.max_optimization_steps, context.spent_steps);
    }

    //! Whether a path that has collided from the start has used the steps the plan allows it
    //! before it looks for another initial path.
    bool colliding_steps_spent() const {
        return !free && !verify_each && context.colliding_step_limit && step >= *context.colliding_step_limit;
    }

    //! Whether the free phase ends: past the maximum calculation duration, or stalled and past the
    //! minimum one. It has stalled after `max_break_steps` timings without a meaningful improvement,
    //! at the end of a stall window whose loss barely moved, or after `max_break_steps` steps in a
    //! row whose candidates collided where they stand, which leave the search as it was.
    bool should_stop() const {
        const auto elapsed = static_cast<float>(context.elapsed_ms());
        const bool below_minimum = planner.min_calculation_duration && *planner.min_calculation_duration > elapsed;
        const bool above_maximum = planner.max_calculation_duration && elapsed > *planner.max_calculation_duration;
        const bool stalled = k > planner.max_break_steps || window.stalled || rejected_run > planner.max_break_steps;
        return free && (above_maximum || (stalled && !below_minimum));
    }

    void perturb(Candidate& candidate) {
        auto& positions = candidate.input.intermediate_positions;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (candidate.fixed[j]) {
                continue;
            }
            auto& q = positions[j];
            for (std::size_t d = 0; d < context.dofs; ++d) {
                const double z = normal(planner.random_generator);
                q[d] = std::clamp(q[d] + z * ranges[d] * scale, min_position[d], max_position[d]);
            }
            if (positions.size() > 1 && free) {
                const double u =
                    std::generate_canonical<double, std::numeric_limits<double>::digits>(planner.random_generator);
                if (u < removal_probability) {
                    spare.push_back(std::move(positions[j]));
                    positions.erase(positions.begin() + static_cast<std::ptrdiff_t>(j));
                    candidate.fixed.erase(candidate.fixed.begin() + static_cast<std::ptrdiff_t>(j));
                    // The position that moved into place j is left as it is in this step.
                }
            }
        }
    }

    bool any_position_collides(const Candidate& candidate) const {
        for (const auto& q : candidate.input.intermediate_positions) {
            if (context.collides(q)) {
                return true;
            }
        }
        return false;
    }

    //! The candidate takes the current path, reusing the memory of its own and of removed positions.
    void copy_current_path(Candidate& candidate) {
        auto& to = candidate.input.intermediate_positions;
        const auto& from = context.input.intermediate_positions;
        while (to.size() > from.size()) {
            spare.push_back(std::move(to.back()));
            to.pop_back();
        }
        while (to.size() < from.size()) {
            if (spare.empty()) {
                to.emplace_back();
            } else {
                to.push_back(std::move(spare.back()));
                spare.pop_back();
            }
        }
        for (std::size_t j = 0; j < from.size(); ++j) {
            to[j].assign(from[j].begin(), from[j].end());
        }
        candidate.fixed = context.fixed;
    }

    //! The colliding phase's step for a candidate below the penalty whose check at the current
    //! step found the outcome's distance.
    void try_colliding_candidate(Candidate& candidate, const Outcome& outcome) {
        if (!outcome.checked) {
            return;
        }
        float distance = outcome.distance;
        bool collides = outcome.collides;
        if (distance <= best_distance) {
            return;
        }
        best_distance = distance;
        while (!collides && collision.time_step > fine_step) {
            collision.time_step /= 2.0;
            distance = std::numeric_limits<float>::max();
            // A distance comes only from colliding samples: the plain check of the same samples
            // settles the usual free answer at a fraction of the distance check's cost.
            collides = collides_on_grid(candidate.profile) &&
                       collision.check<true>(context.robot, candidate.profile, distance,
                                             planner.dynamic_robot_trajectories);
            best_distance = distance;
            scale = planner.initial_perturbation_scale;
        }
        if (!collides && !passes_verification(candidate.profile)) {
            collides = true;  // free at the checks, not as sampled: still a distance improvement
        }
        if (collides) {
            log::debug("planner", "(" + std::to_string(step) + ") improved with distance: " + fixed6(distance) +
                                      " loss: " + fixed6(outcome.loss) + " duration: " +
                                      fixed6(candidate.profile.duration) + " at 0");
            penalty = initial_penalty;
            k = 0;
            accept(candidate, outcome.loss);
            return;
        }
        scale = planner.initial_perturbation_scale;
        collision.enable_distance(false);
        k = 0;
        collision.time_step = fine_step;
        penalty = initial_penalty;
        log_improvement(candidate, outcome.loss, k);
        log_free_after();
        free = true;
        accept(candidate, outcome.loss);
        restart_stall_window();
        sync_distance_mode();
        start_threads();
    }

    //! When the search's path first comes free: what the maximum calculation duration is measured against.
    void log_free_after() const {
        log::debug("planner", "Path is collision-free after " + fixed6(context.elapsed_ms()) + " [ms]");
    }

    void log_improvement(const Candidate& candidate, double loss, std::uint64_t at) const {
        log::debug("planner", "(" + std::to_string(step) + ") improved with loss: " + fixed6(loss) + " duration: " +
                                  fixed6(candidate.profile.duration) + " intermediate positions: " +
                                  std::to_string(candidate.input.intermediate_positions.size()) + " at " +
                                  std::to_string(at));
    }

    void accept(Candidate& candidate, double loss) {
        if (best_loss - loss > best_loss * planner.meaningful_loss_improvement) {
            k = 0;
        }
        context.input.intermediate_positions.swap(candidate.input.intermediate_positions);
        context.fixed.swap(candidate.fixed);
        std::swap(best_profile, candidate.profile);
        c = 0;
        best_loss = loss;
        best_level = taken_level;
    }

    std::expected<Trajectory, PlanningError> not_found() {
        // Later checks of this world, the caller's included, sample at the fine step again.
        collision.enable_distance(false);
        collision.time_step = fine_time_step;
        if (!context.plan_goes_on_after_not_found) {
            finish_not_found(context);
        }
        return std::unexpected(PlanningError::PathNotFound);
    }

    bool has_fixed_position() const {
        return std::find(context.fixed.begin(), context.fixed.end(), true) != context.fixed.end();
    }

    //! The verified free path.
    std::expected<Trajectory, PlanningError> finish(Trajectory sampled) {
        collision.enable_distance(false);
        collision.time_step = fine_time_step;
        return finish_with_solution(context, best_profile, std::move(sampled), "planner");
    }
};

}  // namespace

void finish_not_found(PlanContext& context) {
    Planner& planner = context.planner;
    planner.last_intermediate_positions = context.input.intermediate_positions;
    const double elapsed = context.elapsed_ms();
    planner.last_calculation_duration = elapsed;
    log::debug("planner", "Solution in " + fixed6(elapsed) + " [ms]");
    planner.plan_logger->log_async(telemetry::Log {PlanningError::PathNotFound, "trajectory not found, planner",
                                                   context.robot, context.start.position, context.goal.position,
                                                   -1.0, elapsed});
}

std::expected<Trajectory, PlanningError> improve_path(PlanContext& context) {
    PathSearch search(context);
    return search.run();
}

}  // namespace orvalt::detail
