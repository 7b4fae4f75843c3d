// Checks a planned trajectory the way a cell program would before it sends it to a robot: for
// collisions with the library's own trajectory check, at every sample and every millisecond
// between them, and against the arm's position, velocity, acceleration and jerk limits from its
// samples. The motion is a pick with a straight approach, whose samples the planner itself does
// not test for collisions.
//
//   check_trajectory   (exits with 1 when the trajectory collides or leaves a limit)

#include <algorithm>
#include <cmath>
#include <iostream>

#include <orvalt/orvalt.hpp>

using namespace orvalt;

int main() {
    auto robot = std::make_shared<robots::UniversalUR10e>();
    auto environment = std::make_shared<Environment>(robot, 0.01f);
    environment->add_obstacle(Obstacle("table", Box {1.6f, 1.2f, 0.04f}, Frame::from_translation(0.4, 0.0, -0.03)));
    environment->add_obstacle(Obstacle("pillar", Cylinder {0.12f, 2.0f}, Frame::from_translation(0.8, 0.0, 1.0)));
    Planner planner(environment);
    planner.set_seed(42);

    const std::vector<double> start {-0.9, -1.2, 1.5, -1.9, -1.57, 0.0};
    Motion motion("pick", robot, Waypoint(start),
                  CartesianWaypoint(Frame::from_euler(0.55, 0.6, 0.35, M_PI, 0.0, 0.3)));
    motion.linear_approach = LinearSection {Frame::from_translation(0.0, 0.0, -0.1)};
    const auto trajectory = planner.plan(motion);
    if (!trajectory) {
        std::cerr << "No motion: " << trajectory.error().description << '\n';
        return 1;
    }

    // Collisions: every sample, and the straight line between two samples every millisecond.
    TrajectoryQuery query;
    query.time_step = 0.001;
    const TrajectoryAnswer answer = environment->collision->check(robot, *trajectory, query);
    if (answer.collides) {
        const auto name = [](const Obstacle* obstacle) { return obstacle != nullptr ? obstacle->name : "?"; };
        std::cout << "collides at " << answer.decided_at * trajectory->duration << " s: '"
                  << name(answer.detail.link_obstacle) << "' meets '" << name(answer.detail.other_obstacle) << "'\n";
    } else {
        std::cout << "free of collisions (" << answer.tests << " poses tested)\n";
    }

    // Limits: the extremes of the samples against the arm's, with room for rounding; the jerk
    // from the change of the accelerations between samples. Where two parts of a motion meet, a
    // state is sampled twice at the same time: that second sample is no step.
    const auto beyond = [](double value, double limit) {
        return value > limit + 1e-9 * std::max(1.0, std::abs(limit));
    };
    const auto q_min = trajectory->get_min_position(), q_max = trajectory->get_max_position();
    const auto v_min = trajectory->get_min_velocity(), v_max = trajectory->get_max_velocity();
    const auto a_min = trajectory->get_min_acceleration(), a_max = trajectory->get_max_acceleration();
    const auto lower = robot->get_min_position(), upper = robot->get_max_position();
    const auto velocity = robot->get_max_velocity(), acceleration = robot->get_max_acceleration();
    const auto jerk = robot->get_max_jerk();
    const auto& t = trajectory->times;
    const auto& a = trajectory->accelerations;
    bool within = true;
    for (std::size_t j = 0; j < robot->get_degrees_of_freedom(); ++j) {
        double peak_jerk = 0.0;
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (t[i] > t[i - 1]) {
                peak_jerk = std::max(peak_jerk, std::abs(a[i][j] - a[i - 1][j]) / (t[i] - t[i - 1]));
            }
        }
        if (beyond(q_max[j], upper[j]) || beyond(-q_min[j], -lower[j]) ||
            beyond(std::max(v_max[j], -v_min[j]), velocity[j]) ||
            beyond(std::max(a_max[j], -a_min[j]), acceleration[j]) || beyond(peak_jerk, jerk[j])) {
            std::cout << "joint " << j << " leaves its limits\n";
            within = false;
        }
    }
    std::cout << (within ? "within the joint limits" : "outside the joint limits") << ", " << trajectory->duration
              << " s, " << t.size() << " samples\n";
    return !answer.collides && within ? 0 : 1;
}
