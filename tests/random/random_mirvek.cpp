// Runs random valid requests through the trajectory generator and reports every failure with its input.
// Usage: random_mirvek [requests per control interface = 10000000] [threads = hardware] [seed = 1]
//                      [requests through intermediate positions = requests / 20]

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../mirvek/random_requests.hpp"
#include "../mirvek/waypoint_requests.hpp"

using namespace orvalt::mirvek;

namespace {

// One tally for a whole group of worker threads, which all add to it through a reference. The
// counters are atomic so that no lock is needed to count. They order no other data, and main reads
// them only after joining the workers, so relaxed additions are enough.
struct Counts {
    std::atomic<std::uint64_t> requests {0};
    std::atomic<std::uint64_t> failures {0};
};

// Held while a failure is printed, by both kinds of worker, so that one report is written at a
// time.
std::mutex output_mutex;

// Works through the cases from first up to but not including last. Each worker has its own
// generators and shares only counts and output_mutex with the others.
void run(ControlInterface control_interface, std::uint64_t first, std::uint64_t last, std::uint64_t seed,
         Counts& counts) {
    // Entry dofs - 1 serves requests of that many degrees of freedom and is reused for the whole
    // range.
    std::vector<Mirvek> generators;
    for (std::size_t dofs = 1; dofs <= 7; ++dofs) {
        generators.emplace_back(dofs, 0.01);
    }
    test_support::RequestOptions options;
    options.control_interface = control_interface;
    for (std::uint64_t i = first; i < last; ++i) {
        // The seed depends on the case index and not on the thread, so a reported case can be
        // repeated with any number of threads. For seed 1 and case 5 it is 1000003 + 10 plus the
        // value of the interface.
        test_support::RequestGenerator random(seed * 1000003ULL + i * 2 +
                                              static_cast<std::uint64_t>(control_interface));
        const std::size_t dofs = 1 + random.index(7);
        InputParameter input(dofs);
        double delta_time = 0.01;
        random.fill(input, options, delta_time);
        Mirvek& generator = generators[dofs - 1];
        // The generator still holds the cycle time of its previous request, so this must be set
        // before calculate.
        generator.delta_time = delta_time;
        Trajectory trajectory(dofs);
        const Result result = generator.calculate(input, trajectory);
        std::string problems;
        double longest_minimum = 0.0;
        for (std::size_t d = 0; d < dofs; ++d) {
            // Minimum durations of 2, 5 and 3 give 5. They are read from the generator's own
            // state, so this has to happen before its next calculation.
            longest_minimum = std::max(longest_minimum, generator.calculator.target_calculator.blocks[d].t_min);
        }
        // The refusal is accepted only above this bound. With a longest minimum of 7000 the same
        // result falls through to the next branch and is reported.
        if (result == Result::DurationTooLong && longest_minimum > 7600) {
            // Correctly refused: no DoF can be faster than its minimum duration.
        } else if (result != Result::Success) {
            problems = "result " + std::to_string(static_cast<int>(result));
        } else {
            problems = test_support::check_trajectory(input, trajectory, 50);
        }
        counts.requests.fetch_add(1, std::memory_order_relaxed);
        if (!problems.empty()) {
            counts.failures.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard lock(output_mutex);
            // The durations tell failures at ordinary magnitudes from those at extreme ones.
            std::printf("FAIL case=%llu duration=%.6g longest_minimum=%.6g %s | %s\n",
                        static_cast<unsigned long long>(i), trajectory.duration, longest_minimum, problems.c_str(),
                        test_support::describe(input, delta_time).c_str());
        }
    }
}

//! Requests through 1 to 10 intermediate positions, each calculated without and with the optimiser: both must
//! pass every position within the limits, and the optimiser must not lengthen the trajectory.
void run_waypoints(std::uint64_t first, std::uint64_t last, std::uint64_t seed, Counts& counts) {
    std::vector<Mirvek> plain;
    std::vector<Mirvek> optimised;
    for (std::size_t dofs = 1; dofs <= 7; ++dofs) {
        plain.emplace_back(dofs, 0.01, 10);
        // With both iteration counts at zero this generator gives the baseline that the optimised
        // one is measured against.
        plain.back().calculator.waypoints_calculator.global_iterations = 0;
        plain.back().calculator.waypoints_calculator.local_iterations = 0;
        optimised.emplace_back(dofs, 0.01, 10);
    }
    test_support::WaypointOptions options;
    for (std::uint64_t i = first; i < last; ++i) {
        // Seeded by case as in run, but with another constant: case 0 of seed 1 gives 8777780.
        test_support::RequestGenerator random(seed * 1000003ULL + i * 2 + 7777777ULL);
        const std::size_t dofs = 1 + random.index(7);
        InputParameter input(dofs);
        test_support::fill_waypoints(random, input, options);
        Trajectory at_rest(dofs, 10);
        Trajectory trajectory(dofs, 10);
        const Result first_result = plain[dofs - 1].calculate(input, at_rest);
        const Result result = optimised[dofs - 1].calculate(input, trajectory);
        std::string problems;
        if (first_result != Result::Success) {
            problems = "result without optimiser " + std::to_string(static_cast<int>(first_result));
        } else if (result != Result::Success) {
            problems = "result " + std::to_string(static_cast<int>(result));
        } else {
            problems = test_support::check_waypoints_trajectory(input, at_rest, 20);
            // Only the baseline's problems get the prefix. Those of the optimised trajectory are
            // appended after it, so one report can hold both.
            if (!problems.empty()) {
                problems = "without optimiser: " + problems;
            }
            problems += test_support::check_waypoints_trajectory(input, trajectory, 20);
            // Written as a negated comparison so that a NaN duration also counts as a failure. The
            // relative tolerance absorbs rounding: a baseline of 10 may be exceeded by 1e-11.
            if (!(trajectory.duration <= at_rest.duration * (1 + 1e-12))) {
                problems += "optimised duration " + std::to_string(trajectory.duration) + " exceeds " +
                            std::to_string(at_rest.duration);
            }
        }
        counts.requests.fetch_add(1, std::memory_order_relaxed);
        if (!problems.empty()) {
            counts.failures.fetch_add(1, std::memory_order_relaxed);
            std::lock_guard lock(output_mutex);
            std::printf("FAIL waypoints case=%llu %s | %s\n", static_cast<unsigned long long>(i), problems.c_str(),
                        test_support::describe_waypoints(input).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t requests = (argc > 1) ? std::strtoull(argv[1], nullptr, 10) : 10'000'000ULL;
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one
    // thread.
    const unsigned threads =
        (argc > 2) ? static_cast<unsigned>(std::atoi(argv[2])) : std::max(1U, std::thread::hardware_concurrency());
    const std::uint64_t seed = (argc > 3) ? std::strtoull(argv[3], nullptr, 10) : 1;
    const std::uint64_t waypoint_requests = (argc > 4) ? std::strtoull(argv[4], nullptr, 10) : requests / 20;

    for (ControlInterface control_interface : {ControlInterface::Position, ControlInterface::Velocity}) {
        Counts counts;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            // Multiplying before dividing makes each range end where the next begins, so no case
            // is lost or repeated. Ten requests on three threads give 0 to 3, 3 to 6 and 6 to 10.
            const std::uint64_t first = requests * t / threads;
            const std::uint64_t last = requests * (t + 1) / threads;
            // std::thread copies its arguments and atomics cannot be copied, so the tally goes in
            // by std::ref. It must outlive the workers, which the joins below ensure.
            workers.emplace_back(run, control_interface, first, last, seed, std::ref(counts));
        }
        for (auto& worker : workers) {
            worker.join();
        }
        std::printf("interface %s: %llu requests, %llu failures\n",
                    control_interface == ControlInterface::Position ? "position" : "velocity",
                    static_cast<unsigned long long>(counts.requests.load()),
                    static_cast<unsigned long long>(counts.failures.load()));
        // Shows this interface's result before the next long run starts, even when the output is
        // buffered into a pipe or file.
        std::fflush(stdout);
    }
    {
        Counts counts;
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint64_t first = waypoint_requests * t / threads;
            const std::uint64_t last = waypoint_requests * (t + 1) / threads;
            workers.emplace_back(run_waypoints, first, last, seed, std::ref(counts));
        }
        for (auto& worker : workers) {
            worker.join();
        }
        std::printf("intermediate positions: %llu requests, %llu failures\n",
                    static_cast<unsigned long long>(counts.requests.load()),
                    static_cast<unsigned long long>(counts.failures.load()));
    }
    return 0;
}
