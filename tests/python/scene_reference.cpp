// Prints one character per joint state of the fixed scene, 1 for a collision and 0 for none,
// for the Python tests to compare with the same scene built in Python.

#include <cstdio>

#include "python_scene.hpp"

int main() {
    using namespace orvalt;
    auto arm = test::make_python_scene_arm();
    Environment environment(arm, test::python_scene_margin);
    test::add_python_scene_obstacles(environment);
    for (const auto& q : test::python_scene_states(200)) {
        std::putchar(environment.check_collision(arm, q) ? '1' : '0');
    }
    std::putchar('\n');
    return 0;
}
