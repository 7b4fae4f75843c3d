// Sweeps linear sections over the catalogue's arms and prints one line per planned or refused
// section: how far its tool leaves its segment (or, for a turn, its point), how fast its joints
// leave and reach rest, and a fingerprint of its samples, so that two builds can be compared
// section by section. Built and run by benchmarks/section_sweep.sh.
//
// Columns: arm, start kind and index, section, direction, smooth, method, result (ok or the error
// code), fingerprint, length (m), turn (rad), largest distance of the tool from the segment (m),
// largest ratio of a rest end's jerk 6|dq|/h^3 to the limit, first fault from the samples (or -),
// of the start, the Jacobian's smallest singular value and the wrist joint's distance from 0, and
// the section's duration (s), the largest joint speed it hands on (rad/s) and the largest angle of
// its tool from the orientation at the same share of the way in the Euler angles (rad).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include <orvalt/environment/environment.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/planner/sections/tracking.hpp>
#include <orvalt/robots/model_registry.hpp>

#include "../tests/support/controller_view.hpp"

using namespace orvalt;
using Joints = std::vector<double>;

namespace {

// Mixes the bits of every time, position and velocity in sample order by xor and multiplication.
// It works on exact bits, not rounded values, so even 0.0 and -0.0 count as different.
std::uint64_t fingerprint(const Trajectory& t) {
    std::uint64_t hash = 1469598103934665603ull;
    const auto mix = [&](double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    };
    for (std::size_t i = 0; i < t.times.size(); ++i) {
        mix(t.times[i]);
        for (double q : t.positions[i]) {
            mix(q);
        }
        for (double v : t.velocities[i]) {
            mix(v);
        }
    }
    return hash;
}

// Projects p onto the line and clamps the share to the segment, so a tool past an end is measured
// from that end. With a at 0, b at 0.05 on z and p at (0.001, 0, 0.06), the share 1.2 becomes 1
// and the result is about 0.01005. When a and b coincide the share is 0 and the distance to that
// point remains.
double distance_from_segment(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const Eigen::Vector3d ab = b - a;
    // This is the squared length, which is what the division below needs to give a share from 0 to
    // 1.
    const double length = ab.squaredNorm();
    const double s = length > 0.0 ? std::clamp((p - a).dot(ab) / length, 0.0, 1.0) : 0.0;
    return (p - (a + s * ab)).norm();
}

double smallest_singular_value(const std::shared_ptr<RobotArm>& arm, const Joints& q) {
    // The Jacobian call takes no joints: it works from the state this call sets, so the order
    // matters. The arm is left at q.
    arm->forward_position(q.data());
    const Eigen::MatrixXd jacobian = arm->calculate_jacobian();
    return Eigen::JacobiSVD<Eigen::MatrixXd>(jacobian).singularValues().minCoeff();
}

// A joint that leaves rest under constant jerk j moves j h^3 / 6 in the time h, so the first or
// last step gives back the jerk as 6 |dq| / h^3. A step of 1e-5 rad in 0.01 s means 60 rad/s^3, or
// a ratio of 0.6 to a limit of 100. The result is the worst joint at either end, and 0 with fewer
// than two samples.
double rest_end_jerk(const Trajectory& t, const std::vector<double>& max_jerk) {
    double worst = 0.0;
    const std::size_t n = t.positions.size();
    if (n < 2) {
        return 0.0;
    }
    const auto at_rest = [&](std::size_t i) {
        return std::all_of(t.velocities[i].begin(), t.velocities[i].end(), [](double v) { return std::abs(v) < 1e-9; });
    };
    // Each end is paired with its neighbour inside the trajectory. An end still moving is skipped,
    // since the formula holds only from rest, and so is a step too short to divide by.
    for (const auto& [end, next] : {std::pair<std::size_t, std::size_t> {0, 1}, {n - 1, n - 2}}) {
        const double h = std::abs(t.times[end] - t.times[next]);
        if (!at_rest(end) || !(h > 1e-12)) {
            continue;
        }
        for (std::size_t j = 0; j < max_jerk.size(); ++j) {
            // Takes 2e-9 off the step because h^3 magnifies tiny differences: at h = 0.001 s that
            // much alone would read as 12 rad/s^3. A negative remainder drops out, as worst starts
            // at 0.
            const double moved = std::abs(t.positions[next][j] - t.positions[end][j]) - 2e-9;
            worst = std::max(worst, 6.0 * moved / (h * h * h) / max_jerk[j]);
        }
    }
    return worst;
}

// The far end of a section as seen from the tool at the near end, with the label printed in the
// section column.
struct Offset {
    std::string name;
    Frame frame;
};

// Gives 17 sections: three straight moves back along the tool's z axis, twelve turns on the spot
// and two that do both.
std::vector<Offset> offsets() {
    std::vector<Offset> list;
    for (double back : {0.002, 0.01, 0.05}) {
        list.push_back(
            {"t" + std::to_string(int(std::lround(back * 1000))) + "mm", Frame::from_translation(0.0, 0.0, -back)});
    }
    const char* axes = "xyz";
    for (int axis = 0; axis < 3; ++axis) {
        for (double angle : {0.05, 0.1, 0.2, 0.3}) {
            double e[3] = {0.0, 0.0, 0.0};
            // Turns about y go the negative way, though the label shows only the size: "ry0.10"
            // turns by -0.1.
            e[axis] = axis == 1 ? -angle : angle;
            list.push_back({std::string("r") + axes[axis] + std::to_string(angle).substr(0, 4),
                            Frame::from_euler(0.0, 0.0, 0.0, e[0], e[1], e[2])});
        }
    }
    list.push_back({"t2mm+rx0.3", Frame::from_euler(0.0, 0.0, -0.002, 0.3, 0.0, 0.0)});
    // Unlike in the loop above, the turn about y is positive here.
    list.push_back({"t10mm+ry0.1", Frame::from_euler(0.0, 0.0, -0.01, 0.0, 0.1, 0.0)});
    return list;
}

//! Sections that move and turn at once: 3 mm to 10 cm along the tool's z axis, each with a turn of
//! 0.05 to 0.6 rad about one of the tool's axes.
std::vector<Offset> combined_offsets() {
    // Yields 27 entries, three distances by three axes by three angles. "t20mm+ry0.20" moves 0.02
    // back and turns by -0.2 about y.
    std::vector<Offset> list;
    const char* axes = "xyz";
    for (double back : {0.003, 0.02, 0.1}) {
        for (int axis = 0; axis < 3; ++axis) {
            for (double angle : {0.05, 0.2, 0.6}) {
                double e[3] = {0.0, 0.0, 0.0};
                e[axis] = axis == 1 ? -angle : angle;
                list.push_back({"t" + std::to_string(int(std::lround(back * 1000))) + "mm+r" + axes[axis] +
                                    std::to_string(angle).substr(0, 4),
                                Frame::from_euler(0.0, 0.0, -back, e[0], e[1], e[2])});
            }
        }
    }
    return list;
}

//! The largest angle between a sample's tool orientation and the one whose Euler angles lie at
//! the same share of the way as its position (for a turn alone, 0: it has no way to share).
double off_proportional_turn(const std::shared_ptr<RobotArm>& arm, const Trajectory& t, const Frame& from,
                             const Frame& to) {
    const Eigen::Vector3d a = from.translation();
    const Eigen::Vector3d way = to.translation() - a;
    // The exact comparison with zero also guards the division by the squared length below.
    if (way.squaredNorm() == 0.0) {
        return 0.0;
    }
    const auto start = from.to_euler();
    const auto end = to.to_euler();
    // One orientation has several sets of Euler angles, and the shares below are only meaningful
    // between neighbouring ones: going from 3.1 to -3.1 directly would sweep 6.2 rad instead of
    // about 0.083.
    const auto end_angles = motion::nearest_euler_angles({start[3], start[4], start[5]}, {end[3], end[4], end[5]});
    double worst = 0.0;
    for (const auto& q : t.positions) {
        const Frame tcp = arm->calculate_tcp(q);
        // The share comes from where the tool is, not from the time, so the speed profile has no
        // influence. A tool 0.025 m along a way of 0.1 m is expected to have a quarter of the turn
        // behind it.
        const double share = std::clamp((tcp.translation() - a).dot(way) / way.squaredNorm(), 0.0, 1.0);
        const Frame expected = Frame::from_euler(0.0, 0.0, 0.0, start[3] + share * (end_angles[0] - start[3]),
                                                 start[4] + share * (end_angles[1] - start[4]),
                                                 start[5] + share * (end_angles[2] - start[5]));
        worst = std::max(worst, tcp.angular_distance(expected));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument all arms are swept, with an id only that one. An id that matches no arm
    // prints no lines and still returns 0.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "--ids") {
        for (const std::string& id : robots::arm_model_ids()) {
            std::printf("%s\n", id.c_str());
        }
        return 0;
    }
    // SECTION_SWEEP_COMBINED: the sections that move and turn at once, from the free starts only.
    const bool combined = std::getenv("SECTION_SWEEP_COMBINED") != nullptr;
    // The variable only has to exist; setting it to 0 also selects the combined sections.
    const auto list = combined ? combined_offsets() : offsets();
    for (const std::string& id : robots::arm_model_ids()) {
        if (!only.empty() && id != only) {
            continue;
        }
        const std::shared_ptr<RobotArm> arm = robots::find_arm_model(id)();
        const auto environment = std::make_shared<Environment>(arm);
        // An arm that states no control rate is sampled at 100 Hz, a period of 0.01 s.
        const double period = 1.0 / arm->get_control_rate().value_or(100.0);
        const std::size_t dofs = arm->get_degrees_of_freedom();
        const test::ControllerLimits limits {arm->get_max_velocity(), arm->get_max_acceleration(), arm->get_max_jerk()};
        // Seeded anew for each arm, so an arm swept alone gets the same starts as in a full sweep.
        std::mt19937 random(11);
        const Joints lower = arm->get_min_position();
        const Joints upper = arm->get_max_position();
        std::vector<std::pair<std::string, Joints>> starts;
        std::vector<std::pair<double, Joints>> singular;
        // Index of the joint set near 0 for the "wrist" starts and printed for every start; the
        // arm needs at least five joints for it to exist.
        const std::size_t wrist = dofs >= 7 ? 5 : 4;
        int free_count = 0;
        for (int draw = 0; draw < 400; ++draw) {
            Joints q(dofs);
            for (std::size_t j = 0; j < dofs; ++j) {
                const double low = std::max(lower[j], -3.0);
                const double high = std::min(upper[j], 3.0);
                // Keeps to the middle 70 % of the range, away from the limits: -3 to 3 becomes
                // -2.1 to 2.1, and 0 to 2 becomes 0.3 to 1.7.
                q[j] = std::uniform_real_distribution<double>(low, high)(random) * 0.7 + 0.15 * (low + high);
            }
            if (environment->check_collision(arm, q)) {
                continue;
            }
            // The first six collision-free draws become starts, each followed by a copy with its
            // wrist joint near 0. The later ones are only candidates for the "low" starts.
            if (free_count < 6) {
                starts.push_back({"free", q});
                Joints w = q;
                // Clamped because 0.02 may lie outside this joint's limits. The copy is checked
                // for collisions again, since moving one joint can bring the arm into contact.
                w[wrist] = std::clamp(0.02, lower[wrist], upper[wrist]);
                if (!environment->check_collision(arm, w)) {
                    starts.push_back({"wrist", w});
                }
                // Candidates have their wrist joint more than 0.3 rad from 0, so a small singular
                // value among them does not stem from the case the "wrist" starts already cover.
                ++free_count;
            } else if (std::abs(q[wrist]) > 0.3) {
                singular.push_back({smallest_singular_value(arm, q), q});
            }
        }
        // Smallest singular value first, so the loop below takes up to three candidates closest to
        // a singularity.
        std::sort(singular.begin(), singular.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < 3 && k < singular.size(); ++k) {
            starts.push_back({"low", singular[k].second});
        }
        for (std::size_t p = 0; p < starts.size(); ++p) {
            // Skipped rather than left out of the list, so a start keeps its printed number p in
            // both modes.
            if (combined && starts[p].first != "free") {
                continue;
            }
            const Joints& q = starts[p].second;
            const Frame near = arm->calculate_tcp(q);
            const double sigma = smallest_singular_value(arm, q);
            for (const Offset& offset : list) {
                // Multiplying on the right applies the offset in the tool's own axes at the start,
                // not in the base's.
                const Frame far = near * offset.frame;
                const double length = (far.translation() - near.translation()).norm();
                const double turn = near.angular_distance(far);
                // Eight plans per start and offset, so 136 lines per start with the 17 offsets and
                // 216 with the combined 27.
                for (const bool cartesian : {false, true}) {
                    for (const bool retraction : {true, false}) {
                        for (const bool smooth : {false, true}) {
                            LinearSection section;
                            section.offset = offset.frame;
                            section.approximation =
                                cartesian ? LinearSection::Approximation::Never : LinearSection::Approximation::Always;
                            section.smooth_transition = smooth;
                            // The direction is a template argument, so the run-time flag picks
                            // between two instantiations. Both get the same q, the joints at the
                            // near end: a retraction leaves from there and an approach arrives
                            // there.
                            const auto planned =
                                retraction ? motion::plan_linear_section<true>(arm, environment, section, q, period)
                                           : motion::plan_linear_section<false>(arm, environment, section, q, period);
                            // Prints the columns both outcomes share and leaves the line open;
                            // each branch below must end it with a newline.
                            std::printf("%s\t%s%zu\t%s\t%s\t%d\t%s\t", id.c_str(), starts[p].first.c_str(), p,
                                        offset.name.c_str(), retraction ? "R" : "A", smooth ? 1 : 0,
                                        cartesian ? "C" : "J");
                            if (!planned) {
                                // Messages go to stderr, so switching them on leaves the table on
                                // stdout unchanged.
                                if (std::getenv("SECTION_SWEEP_MESSAGES")) {
                                    std::fprintf(stderr, "%s %s%zu %s: %s\n", id.c_str(), starts[p].first.c_str(), p,
                                                 offset.name.c_str(), planned.error().description.c_str());
                                }
                                // Dashes hold the places of values that need a trajectory, which
                                // keeps the singular value and the wrist distance in the same
                                // columns as for a planned section. The line ends there, without
                                // the last three columns.
                                std::printf("%d\t-\t%.4g\t%.4g\t-\t-\t-\t%.4g\t%.4g\n", planned.error().code, length,
                                            turn, sigma, std::abs(q[wrist]));
                                continue;
                            }
                            // Start and end in the direction of travel.
                            const Eigen::Vector3d a = (retraction ? near : far).translation();
                            const Eigen::Vector3d b = (retraction ? far : near).translation();
                            double stray = 0.0;
                            // Measured at the samples only; what the tool does between two of them
                            // does not show up here.
                            for (const auto& position : planned->positions) {
                                stray = std::max(
                                    stray, distance_from_segment(arm->calculate_tcp(position).translation(), a, b));
                            }
                            if (std::getenv("SECTION_SWEEP_MESSAGES")) {
                                std::fprintf(stderr, "%s %s%zu %s %s %d %s: %zu samples, %.6g s\n", id.c_str(),
                                             starts[p].first.c_str(), p, offset.name.c_str(), retraction ? "R" : "A",
                                             smooth ? 1 : 0, cartesian ? "C" : "J", planned->positions.size(),
                                             planned->duration);
                            }
                            const auto fault = test::controller_fault(*planned, limits);
                            // The end away from q, where the neighbouring motion joins: the last
                            // sample of a retraction, the first of an approach. A section at rest
                            // there hands on a speed of 0.
                            const auto& joining = retraction ? planned->velocities.back() : planned->velocities.front();
                            double handed_on = 0.0;
                            for (double v : joining) {
                                handed_on = std::max(handed_on, std::abs(v));
                            }
                            // The measures are rounded to a few digits, so two builds can agree in
                            // all of them and still differ in the fingerprint. An approach passes
                            // far before near because its samples begin at the far end and the
                            // shares are counted from there.
                            std::printf("ok\t%016llx\t%.4g\t%.4g\t%.6g\t%.4f\t%s\t%.4g\t%.4g\t%.6g\t%.4g\t%.4g\n",
                                        static_cast<unsigned long long>(fingerprint(*planned)), length, turn, stray,
                                        rest_end_jerk(*planned, limits.jerk), fault ? fault->c_str() : "-", sigma,
                                        std::abs(q[wrist]), planned->duration, handed_on,
                                        retraction ? off_proportional_turn(arm, *planned, near, far)
                                                   : off_proportional_turn(arm, *planned, far, near));
                        }
                    }
                }
            }
        }
        // Pushes out each arm's lines once it is done, so a long sweep written to a file or pipe
        // can be followed.
        std::fflush(stdout);
    }
    return 0;
}
