// A first cell program as a user writes it: a UR10e and a Panda on a table among boxes, a sphere
// and a pillar; a point-to-point motion, picks with linear sections, and a line and an arc
// followed. Each case is planned with a fixed seed once per round;
// the program prints, per case, the median and the spread of the planning time over the rounds and
// the duration of the planned motion (the same in every build of this program).
//
//   consumer_bench [rounds]   (default 15)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <orvalt/orvalt.hpp>

using namespace orvalt;

namespace {

using Joints = std::vector<double>;

//! What one case plans, and the duration of its motion (summed for a sequence), or a negative
//! number when it planned none.
struct Case {
    std::string name;
    // Run once per round, so each call must plan from the same inputs; the closures hold their own
    // copies of these.
    std::function<double()> plan;
};

// Turns a planning result into one number: the reason for a failure goes to stderr and -1.0 comes
// back, which `main` tells from a real duration by its sign.
double duration_of(const std::expected<Trajectory, PlanningError>& planned) {
    if (!planned) {
        std::cerr << "no motion: " << planned.error().description << '\n';
        return -1.0;
    }
    return planned->duration;
}

std::shared_ptr<Environment> ur10e_cell(const std::shared_ptr<RobotArm>& arm) {
    auto environment = std::make_shared<Environment>(arm, 0.01f);
    // The box is 0.04 high about its origin at z = -0.03, so it spans -0.05 to -0.01: its top
    // stays 1 cm below the plane z = 0 of the arm's base.
    environment->add_obstacle("table", Box {1.6f, 1.2f, 0.04f}, Frame::from_translation(0.4, 0.0, -0.03));
    environment->add_obstacle("pillar", Cylinder {0.12f, 2.0f}, Frame::from_translation(0.8, 0.0, 1.0));
    environment->add_obstacle("part", Box {0.2f, 0.15f, 0.1f}, Frame::from_translation(0.75, -0.45, 0.05));
    environment->add_obstacle("ball", Sphere {0.08f}, Frame::from_translation(-0.5, 0.5, 0.4));
    return environment;
}

// All four cases share one arm, one scene and one planner. Those that set the seed do so right
// before planning, so the random numbers drawn by an earlier case or round do not carry over.
std::vector<Case> ur10e_cases() {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    auto planner = std::make_shared<Planner>(ur10e_cell(arm));
    const Joints left {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    const Joints right {0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    const Frame down = Frame::from_euler(0.0, 0.0, 0.0, std::numbers::pi, 0.0, 0.0);
    // The translation stands on the left, so it is in base axes, and `down` only gives the
    // orientation.
    const Frame pick_pose = Frame::from_translation(0.55, 0.6, 0.35) * down;
    const Frame place_pose = Frame::from_translation(0.5, -0.5, 0.4) * down;
    // The offset runs along the tool's own z axis, which points down here, so -0.1 means 10 cm
    // higher: for the pick at z = 0.35 the approach starts at z = 0.45.
    const LinearSection ten_centimetres {Frame::from_translation(0.0, 0.0, -0.1)};
    const Joints reference {0.3, -1.3, 1.6, -1.9, -1.57, 0.2};

    // Above the pick pose, found once: where the retraction starts.
    Motion pick("pick", arm, Waypoint(left), CartesianWaypoint(pick_pose));
    pick.linear_approach = ten_centimetres;
    planner->set_seed(42);
    const auto picked = planner->plan(pick);
    // The last joint position of the planned pick becomes the start of the retraction case;
    // without a plan, `left` takes its place and the cases can still be built.
    const Joints at_pick = picked ? picked->positions.back() : left;

    // The path starts at the pose of `reference` itself, so those joints are a known solution for
    // its first point.
    const Frame origin = arm->calculate_tcp(reference);
    const Frame corner = Frame::from_translation(0.0, 0.15, 0.0) * origin;
    // The centre lies 0.1 m from the corner along x, which makes the radius 0.1 m. The line is
    // 0.15 m long and the quarter arc about 0.157 m.
    const Eigen::Vector3d centre = corner.translation() + Eigen::Vector3d(0.1, 0.0, 0.0);
    const Path line_and_arc = Path(std::make_shared<LinearPath>(origin, corner)) +
                              Path(std::make_shared<CircularPath>(corner, std::numbers::pi / 2,
                                                                  std::array {centre.x(), centre.y(), centre.z()},
                                                                  std::array {0.0, 0.0, 1.0}, false));

    // The closures capture by value: the shared pointers keep the arm and the planner alive after
    // this function returns, and the captured motions are const, so no round can alter them for
    // the next.
    return {
        {"UR10e point to point",
         [=] {
             planner->set_seed(42);
             return duration_of(planner->plan(left, right));
         }},
        {"UR10e pick (10 cm approach)",
         [=] {
             planner->set_seed(42);
             return duration_of(planner->plan(pick));
         }},
        {"UR10e retract + approach",
         [=] {
             // Built inside the call, so making the motion counts in the measured time, unlike
             // `pick`, which is only copied once.
             Motion place("place", arm, Waypoint(at_pick), CartesianWaypoint(place_pose));
             place.linear_retraction = LinearSection {Frame::from_translation(0.0, 0.0, -0.1)};
             place.linear_approach = ten_centimetres;
             planner->set_seed(42);
             return duration_of(planner->plan(place));
         }},
        {"line + arc followed",
         [=] {
             PathFollowingMotion follow("line and arc", arm, line_and_arc, 0.1);
             follow.reference_config = reference;
             return duration_of(planner->plan(follow));
         }},
    };
}

std::vector<Case> panda_cases() {
    auto arm = std::make_shared<robots::FrankaPanda>();
    auto environment = std::make_shared<Environment>(arm, 0.01);
    environment->add_obstacle("table", Box {1.6f, 1.6f, 0.04f}, Frame::from_translation(0.3, 0.0, -0.03));
    auto planner = std::make_shared<Planner>(environment);
    const Joints home {0.0, -0.6, 0.0, -2.2, 0.0, 1.7, 0.8};
    const Frame down = Frame::from_euler(0.0, 0.0, 0.0, std::numbers::pi, 0.0, 0.0);
    const Frame at = Frame::from_translation(0.45, 0.3, 0.12) * down;
    // As long as the approach is high: with `at` at z = 0.12, the straight part starts at z =
    // 0.24.
    const LinearSection twelve_centimetres {Frame::from_translation(0.0, 0.0, -0.12)};
    return {{"Panda pick (12 cm approach)", [=] {
                 Motion pick("pick", arm, Waypoint(home), CartesianWaypoint(at));
                 pick.linear_approach = twelve_centimetres;
                 planner->set_seed(1);
                 return duration_of(planner->plan(pick));
             }}};
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, since sorting must not reorder the caller's samples. It needs at least one value:
// for none, `n / 2 - 1` would wrap around. Four values 1, 2, 3, 10 give 0.5 * (2 + 3) = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    // `atoi` gives 0 for text that is no number, and the lower bound of 1 turns that and negative
    // counts into one round, so the medians below have a sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    try {
        // Taken before the cases are built, so the last line of the table also covers the setup
        // and the untimed first pick.
        const auto program_start = std::chrono::steady_clock::now();
        std::vector<Case> cases = ur10e_cases();
        for (auto& c : panda_cases()) {
            cases.push_back(std::move(c));
        }
        std::vector<std::vector<double>> times(cases.size());
        std::vector<double> durations(cases.size(), 0.0);
        std::vector<double> round_times;
        // The cases take turns within a round instead of running all repetitions in a row, so a
        // slow spell of the machine spreads over them.
        for (int round = 0; round < rounds; ++round) {
            const auto round_start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const auto start = std::chrono::steady_clock::now();
                // Overwritten each round, so the table shows the duration from the last one, while
                // the times of all rounds are kept.
                durations[i] = cases[i].plan();
                times[i].push_back(milliseconds_since(start));
            }
            round_times.push_back(milliseconds_since(round_start));
        }
        bool all_planned = true;
        std::printf("%-30s %12s %12s %12s %12s\n", "case", "median ms", "min ms", "max ms", "motion s");
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // These are iterators into `times[i]`; they stay valid in the call below because
            // `median` sorts its own copy.
            const auto [low, high] = std::minmax_element(times[i].begin(), times[i].end());
            std::printf("%-30s %12.3f %12.3f %12.3f %12.6f\n", cases[i].name.c_str(), median(times[i]), *low, *high,
                        durations[i]);
            all_planned = all_planned && durations[i] >= 0.0;
        }
        const auto [low, high] = std::minmax_element(round_times.begin(), round_times.end());
        std::printf("%-30s %12.3f %12.3f %12.3f\n", "round (every case once)", median(round_times), *low, *high);
        std::printf("%-30s %12.3f\n", "whole program", milliseconds_since(program_start));
        // Checked after the whole table is printed, so a failed case still shows its row, with -1
        // as its duration, and the exit status reports it.
        if (!all_planned) {
            std::cerr << "a case planned no motion\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
