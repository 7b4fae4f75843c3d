// How the environment's costs grow with the scene, beside the collision library's own dynamic AABB
// tree on the same shapes in the same process: N = 10 to 10,000 obstacles (a state check among far
// obstacles and among near and far ones, moving one box then updating the fixed obstacles, the
// largest single add while building N, the memory per obstacle), one box moved with large meshes in
// the scene, and environments of K = 1 to 64 arms. Prints a table; run it on one pinned core:
//   taskset -c 5 build-release/benchmarks/bench_scaling
// `--answers FILE` writes instead every answer of every state check on 4,096 random states of a few
// scenes (near and far obstacles, meshes, three arms), for comparing two builds line by line.
// Each figure is the median of several runs; the spread is the lowest and highest run.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <coal/broadphase/broadphase_dynamic_AABB_tree.h>
#include <coal/collision.h>

#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../robots/robot_records.hpp"
#include "../environment/collision_world.hpp"
#include "../tests/environment/scenes.hpp"

#if __has_include("../environment/fixed_box_index.hpp")
// Set if the header of the box index exists. Without it time_checks leaves out the sweep variant,
// and the sweep columns show a dash.
#define ORVALT_BENCH_INDEX 1
#endif

using namespace orvalt;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figure {
    double median {0}, low {0}, high {0};
};

// Needs at least one run, as it reads the front, the back and the middle. With 7 runs the median
// is runs[3]; for an even count it is the upper of the two middle ones.
Figure figure(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    return {runs[runs.size() / 2], runs.front(), runs.back()};
}

//! Runs `once` (which returns the seconds of one measured unit) until 7 runs or about `budget`
//! seconds, at least once.
Figure measure(const std::function<double()>& once, double budget = 0.4) {
    std::vector<double> runs;
    const auto start = Clock::now();
    // The budget is compared with the wall time since the first run began, including any setup
    // that `once` does off its own clock. A run that has started is finished, and a budget of 0
    // gives exactly one.
    while (runs.size() < 7 && (runs.empty() || seconds_since(start) < budget)) {
        runs.push_back(once());
    }
    return figure(std::move(runs));
}

//! Runs each of `variants` in turn, `rounds` times, so that all meet the same load of a busy machine.
std::vector<Figure> measure_together(const std::vector<std::function<double()>>& variants, int rounds = 15) {
    std::vector<std::vector<double>> runs(variants.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            runs[v].push_back(variants[v]());
        }
    }
    // Same order as `variants`: time_checks picks its figures out by position.
    std::vector<Figure> figures;
    for (auto& each : runs) {
        figures.push_back(figure(std::move(each)));
    }
    return figures;
}

std::string show(const Figure& f, double unit, const char* name) {
    // A Figure that was never filled in keeps its zeros, and a high of 0 is taken as that mark.
    if (f.high == 0) {
        return "–";  // not measured by this build
    }
    char text[96];
    // `unit` is the size of the printed unit in seconds: a median of 0.0000123 with a unit of 1e-6
    // prints as 12.3. Text longer than the buffer is cut off, not written past its end.
    std::snprintf(text, sizeof text, "%.3g %s (%.3g-%.3g)", f.median / unit, name, f.low / unit, f.high / unit);
    return text;
}

// glibc counts large blocks that it maps directly in hblkhd, apart from the ordinary ones in
// uordblks. Without the second term, big arrays would drop out of the memory figures. Callers use
// the difference of two readings.
std::size_t heap_bytes() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

std::shared_ptr<robots::UniversalUR10e> make_arm(const std::string& name, double x) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    arm->name = name;
    arm->set_base(Frame::from_translation(x, 0, 0), Frame::Identity());
    return arm;
}

//! A sphere of the given radius from an icosahedron whose faces are split `levels` times: 10 4^k + 2
//! vertices (655,362 at 8), all on its hull, as a scanned part's.
Convex icosphere(int levels, double radius) {
    // The golden ratio. The twelve corners (0, ±1, ±t) and their rotations of coordinates are then
    // all equally far from the centre and form a regular icosahedron.
    const double t = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> v {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<std::size_t, 3>> f {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                               {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                               {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                               {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int level = 0; level < levels; ++level) {
        // Two faces share each edge, so the middle of an edge is asked for twice. The map gives
        // both the same vertex; without it the count would outgrow 10 4^k + 2. The first level
        // adds one vertex for each of the 30 edges: 12 + 30 = 42. A new map per level suffices, as
        // the split edges are not used again.
        std::map<std::pair<std::size_t, std::size_t>, std::size_t> middles;
        const auto middle = [&](std::size_t a, std::size_t b) {
            // Orders the ends so that (a, b) and (b, a) find the same entry. minmax returns
            // references, here to the lambda's own parameters, which live long enough for the map
            // to copy them.
            const auto key = std::minmax(a, b);
            // v.size() is the index the new vertex will get, so the push_back must follow at once
            // if the key was added. If it was there already, the stored index stands.
            const auto [it, added] = middles.try_emplace(key, v.size());
            if (added) {
                v.push_back({(v[a][0] + v[b][0]) / 2, (v[a][1] + v[b][1]) / 2, (v[a][2] + v[b][2]) / 2});
            }
            return it->second;
        };
        std::vector<std::array<std::size_t, 3>> split;
        for (const auto& [a, b, c] : f) {
            const std::size_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            // Three corner triangles and the middle one, each wound the same way as its parent, so
            // the surface keeps its orientation through all levels.
            split.insert(split.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
        }
        // Replaced after the loop, since the loop still reads the old faces.
        f = std::move(split);
    }
    Convex mesh;
    for (auto& p : v) {
        // The middle of an edge lies inside the sphere, so each point is pushed out along its own
        // direction to the radius. This is done once at the end; the splits before it stay on the
        // flat faces.
        const double scale = radius / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        mesh.vertices.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
    }
    for (const auto& [a, b, c] : f) {
        mesh.triangles.push_back({a, b, c});
    }
    return mesh;
}

//! Obstacles of 3 to 25 cm, boxes, spheres, capsules, cylinders and cube meshes in turn: far ones
//! 3 to 60 m from the arm, near ones where it reaches.
std::shared_ptr<Obstacle> scattered(std::mt19937& random, std::size_t k, bool near) {
    std::uniform_real_distribution<double> unit(0, 1), angle(-3.14, 3.14);
    Frame origin;
    if (near) {
        origin = Frame::from_euler(2.6 * unit(random) - 1.3, 2.6 * unit(random) - 1.3, 1.6 * unit(random),
                                   angle(random), angle(random), angle(random));
    } else {
        double x, y, z;
        // Draws again until the centre is at least 3 m from the origin: (2, 2, 0) gives 8 and is
        // rejected, (2, 2, 2) gives 12 and is kept. The number of draws therefore varies between
        // obstacles, and all later ones depend on it.
        do {
            x = 120 * unit(random) - 60, y = 120 * unit(random) - 60, z = 60 * unit(random) - 30;
        } while (x * x + y * y + z * z < 9);
        origin = Frame::from_euler(x, y, z, angle(random), angle(random), angle(random));
    }
    // 3 to 8 cm for near obstacles, 5 to 25 cm for far ones. Each shape below scales its
    // dimensions from this one length.
    const auto s = float(near ? 0.03 + 0.05 * unit(random) : 0.05 + 0.2 * unit(random));
    const std::string name = std::string("o").append(std::to_string(k));
    // The shape follows from the index, so a caller's rule for near obstacles also chooses their
    // shapes: every tenth index gives boxes, while every fourth runs through all five shapes.
    switch (k % 5) {
    case 0:
        return std::make_shared<Obstacle>(name, Box(s, s * 0.7f, s * 1.3f), origin);
    case 1:
        return std::make_shared<Obstacle>(name, Sphere(s / 2), origin);
    case 2:
        return std::make_shared<Obstacle>(name, Capsule(s * 0.3f, s), origin);
    case 3:
        return std::make_shared<Obstacle>(name, Cylinder(s * 0.4f, s), origin);
    default:
        return std::make_shared<Obstacle>(name, test::cube_mesh(s), origin);
    }
}

//! The collision library's tree over copies of the world's fixed objects (same geometries), and
//! the first-hit narrow phase of its collide callback.
struct LibraryTree {
    // The manager keeps plain pointers to these objects, so each has its own allocation and stays
    // put when the vector grows. Declared before the manager, they also outlive it.
    std::vector<std::unique_ptr<coal::CollisionObject>> objects;
    coal::DynamicAABBTreeCollisionManager manager;
    std::size_t bytes {0};

    struct FirstHit : coal::CollisionCallBackBase {
        coal::CollisionRequest request;
        coal::CollisionResult result;
        bool hit {false};
        bool collide(coal::CollisionObject* a, coal::CollisionObject* b) override {
            // A CollisionResult gathers contacts over calls, so those of the previous pair must go
            // before this one is counted. Returning true tells the manager to end its traversal.
            result.clear();
            hit = coal::collide(a, b, request, result) > 0;
            return hit;
        }
    } callback;

    explicit LibraryTree(const Collision::World& world) {
        const std::size_t before = heap_bytes();
        for (std::size_t j = 0; j < world.fixed_objects.size(); ++j) {
            objects.push_back(std::make_unique<coal::CollisionObject>(world.fixed_objects[j]));
            // The tree files an object under its stored bounding box, so the box has to be
            // computed before registering.
            objects.back()->computeAABB();
            manager.registerObject(objects.back().get());
        }
        manager.setup();
        bytes = heap_bytes() - before;
    }

    //! Whether a link above its base meets an object.
    bool check(Collision::RobotLinks& links) {
        // The callback outlives the query: a hit left over from the previous state would otherwise
        // count for this one.
        callback.hit = false;
        // Uses the link objects as they stand, so the caller must have posed the arm in the world
        // that owns them.
        for (auto& link : links.links) {
            if (link.link_index != 0) {
                manager.collide(&link.object, &callback);
                if (callback.hit) {
                    return true;
                }
            }
        }
        return false;
    }
};

//! Joint states of the arm that its own links leave free.
std::vector<std::vector<double>> self_free_states(Collision& empty, const std::shared_ptr<RobotArm>& arm,
                                                  std::size_t count, std::mt19937& random) {
    std::vector<std::vector<double>> states;
    const auto min = arm->get_min_position(), max = arm->get_max_position();
    // Draws until `count` states pass, so it ends only for an arm whose limits leave enough of
    // them free. `empty` must hold no obstacles, or they would filter the states too.
    while (states.size() < count) {
        std::vector<double> q(min.size());
        for (std::size_t d = 0; d < q.size(); ++d) {
            q[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
        }
        empty.update_joint_position(arm, q);
        if (!empty.check_state(arm)) {
            states.push_back(q);
        }
    }
    return states;
}

constexpr std::size_t timed_states = 256;

//! Seconds per state check: the world's own, and the tree's (the arm posed and its own links
//! checked in a world without obstacles, then each link through the tree).
struct CheckFigures {
    Figure ours, tree, sweep;
    double hits {0};
};

// Both sides walk the same states: `full` answers alone, while the other side adds the cost of
// `empty` and the tree built from `full`'s fixed objects. The arm must already be in `empty`,
// since at() throws if its links are not found.
CheckFigures time_checks(Collision& full, Collision& empty, const std::shared_ptr<RobotArm>& arm,
                         const std::vector<std::vector<double>>& states) {
    LibraryTree tree(*full.world);
    auto& empty_links = empty.world->robot_links.at(detail::RobotRecords::identity(*arm));
    CheckFigures figures;
    std::size_t hits = 0;
    const auto ours = [&] {
        const auto start = Clock::now();
        // Reset on each run, so that after all the rounds the count is that of one pass over the
        // states, not their sum.
        hits = 0;
        for (const auto& q : states) {
            full.update_joint_position(arm, q);
            hits += full.check_state(arm);
        }
        return seconds_since(start) / double(states.size());
    };
    const auto library = [&] {
        const auto start = Clock::now();
        for (const auto& q : states) {
            empty.update_joint_position(arm, q);
            // The tree is asked only if the arm's own links are clear. The states were chosen to
            // be so, hence each one pays for both parts, as a full check does.
            benchmark::DoNotOptimize(empty.check_state(arm) || tree.check(empty_links));
        }
        return seconds_since(start) / double(states.size());
    };
    std::vector<std::function<double()>> variants {ours, library};
#ifdef ORVALT_BENCH_INDEX
    auto& boxes = full.world->fixed_boxes;
    variants.push_back([&] {
        // With the largest size_t as the minimum, no real object count reaches it and the tree
        // stays out of use. The default comes back before the next round, or `ours` would be timed
        // without the tree as well. `ours` reads its own clock, so neither call is counted.
        boxes.set_tree_min_objects(std::numeric_limits<std::size_t>::max());
        const double seconds = ours();
        boxes.set_tree_min_objects(FixedBoxIndex::default_min_objects);
        return seconds;
    });
#endif
    const auto measured = measure_together(variants);
    figures.ours = measured[0];
    figures.tree = measured[1];
    if (measured.size() > 2) {
        figures.sweep = measured[2];
    }
    figures.hits = double(hits) / double(states.size());
    return figures;
}

void scaling_rows() {
    std::printf("\n## Obstacles: N far (3 to 60 m) and mixed (10 %% near), one UR10e, times per call\n\n");
    std::printf("| N | check far | tree | ratio | sweep only | check mixed | tree | ratio | sweep only |"
                " move one box | then a check | tree update | largest add | tree add | bytes/obstacle | tree |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::size_t n : {10, 30, 100, 300, 1000, 3000, 10000}) {
        // The seed depends on N alone, so a row gives the same scene whichever rows run beside it.
        // States and obstacles draw from this one generator in turn: changing timed_states changes
        // the obstacles too.
        std::mt19937 random(7 + n);
        auto arm = make_arm("arm", 0);
        Collision empty;
        empty.update_robot(arm);
        const auto states = self_free_states(empty, arm, timed_states, random);

        // The far scene, built one add at a time.
        const std::size_t before = heap_bytes();
        auto environment = std::make_shared<Environment>(arm);
        double largest_add = 0;
        for (std::size_t k = 0; k < n; ++k) {
            auto obstacle = scattered(random, k, false);
            // Started after the obstacle is made, so building its shape is not counted. The
            // largest add is kept, since a rare costly one would vanish in a median.
            const auto start = Clock::now();
            environment->add_obstacle(obstacle);
            largest_add = std::max(largest_add, seconds_since(start));
        }
        // Also holds the environment and its record of the arm, shared out over n, so it weighs
        // more at N = 10 than at 10,000. The tree's figure below covers object copies and nodes,
        // but not the shapes, which the copies share.
        const double per_obstacle = double(heap_bytes() - before) / double(n);
        Collision& far = *environment->collision;
        const CheckFigures far_checks = time_checks(far, empty, arm, states);

        // The tree's adds, one at a time, and its memory.
        double largest_tree_add = 0;
        std::vector<std::unique_ptr<coal::CollisionObject>> copies;
        std::size_t tree_bytes = 0;
        {
            const std::size_t start_bytes = heap_bytes();
            coal::DynamicAABBTreeCollisionManager manager;
            for (std::size_t j = 0; j < far.world->fixed_objects.size(); ++j) {
                auto& object =
                    *copies.emplace_back(std::make_unique<coal::CollisionObject>(far.world->fixed_objects[j]));
                // The copy is made before the clock starts; computing its box and registering it
                // are what is timed.
                const auto start = Clock::now();
                object.computeAABB();
                manager.registerObject(&object);
                largest_tree_add = std::max(largest_tree_add, seconds_since(start));
            }
            tree_bytes = heap_bytes() - start_bytes;
            copies.clear();
        }

        // One box moved back and forth, then all fixed obstacles updated.
        auto box = environment->obstacles.front();
        const Frame home = box->origin, away = home * Frame::from_translation(0.5, 0, 0);
        bool there = false;
        const auto move = [&] {
            // Each call flips between the two poses, so every update meets a box that has really
            // moved.
            box->origin = (there = !there) ? away : home;
            environment->update_fixed_obstacles();
        };
        const Figure moved = measure([&] {
            const auto start = Clock::now();
            move();
            return seconds_since(start);
        });
        // Work that an update may put off until the next check would escape the figure above; it
        // is counted here.
        const Figure moved_checked = measure([&] {
            const auto start = Clock::now();
            move();
            far.update_joint_position(arm, states.front());
            benchmark::DoNotOptimize(far.check_state(arm));
            return seconds_since(start);
        });
        LibraryTree tree(*far.world);
        auto* object = tree.objects.front().get();
        const coal::Transform3s tree_home = object->getTransform();
        const Figure tree_moved = measure([&] {
            const auto start = Clock::now();
            coal::Transform3s pose = tree_home;
            pose.translation()[0] += there ? 0.5 : 0.0;
            there = !there;
            object->setTransform(pose);
            // setTransform leaves the stored bounding box as it was, and the manager reads that
            // box, so the order is pose, box, then update.
            object->computeAABB();
            tree.manager.update(object);
            return seconds_since(start);
        });
        // Frees the far scene before the mixed one is built. `far` refers into it and must not be
        // used below this line; `tree` holds its own copies.
        environment.reset();

        // Near and far: a tenth where the arm reaches.
        Environment mixed(arm);
        for (std::size_t k = 0; k < n; ++k) {
            mixed.add_obstacle(scattered(random, k, k % 10 == 0));
        }
        const CheckFigures mixed_checks = time_checks(*mixed.collision, empty, arm, states);

        // Below 1 the world's own check is the faster: 5 µs against 10 µs gives 0.50.
        const auto ratio = [](const CheckFigures& c) { return c.ours.median / c.tree.median; };
        std::printf("| %zu | %s | %s | %.2f | %s | %s | %s | %.2f | %s | %s | %s | %s | %.3g | %.3g | %.0f | %.0f |\n",
                    n, show(far_checks.ours, 1e-6, "µs").c_str(), show(far_checks.tree, 1e-6, "µs").c_str(),
                    ratio(far_checks), show(far_checks.sweep, 1e-6, "µs").c_str(),
                    show(mixed_checks.ours, 1e-6, "µs").c_str(), show(mixed_checks.tree, 1e-6, "µs").c_str(),
                    ratio(mixed_checks), show(mixed_checks.sweep, 1e-6, "µs").c_str(), show(moved, 1e-3, "ms").c_str(),
                    show(moved_checked, 1e-3, "ms").c_str(), show(tree_moved, 1e-3, "ms").c_str(), largest_add * 1e3,
                    largest_tree_add * 1e3, per_obstacle, double(tree_bytes) / double(n));
        // Shows each row as soon as it is done, also when the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    std::printf("\n(largest adds in ms; `then a check` is the move and one state check after it)\n");
}

void mesh_rows() {
    std::printf("\n## One box moved then the fixed obstacles updated, with meshes among 100 far obstacles\n\n");
    std::printf("| meshes | vertices each | add the meshes | move one box | tree update |\n|---|---|---|---|---|\n");
    struct Row {
        int count, levels;
    };
    // Vertices per mesh by level: 2,562 at 4, 40,962 at 6, 163,842 at 7 and 655,362 at 8. The last
    // row spreads 327,696 vertices over eight meshes, to set many meshes against a single large
    // one.
    for (const Row row : {Row {1, 4}, Row {1, 6}, Row {1, 7}, Row {1, 8}, Row {8, 6}}) {
        std::mt19937 random(3);
        auto arm = make_arm("arm", 0);
        Environment environment(arm);
        for (std::size_t k = 0; k < 100; ++k) {
            environment.add_obstacle(scattered(random, k, false));
        }
        // Scans of different parts: no two meshes alike.
        std::vector<Convex> meshes;
        for (int m = 0; m < row.count; ++m) {
            meshes.push_back(icosphere(row.levels, 0.4 + 0.01 * m));
        }
        // The meshes are ready by now, so the time covers making the obstacles from them and
        // adding them. They stand 1 m apart with radii of 0.40 to 0.47 m, so neighbours do not
        // overlap.
        const auto start = Clock::now();
        for (int m = 0; m < row.count; ++m) {
            environment.add_obstacle(std::make_shared<Obstacle>("scan" + std::to_string(m), meshes[std::size_t(m)],
                                                                Frame::from_translation(4 + m, 5, 0)));
        }
        const double added = seconds_since(start);
        auto box = environment.obstacles.front();
        const Frame home = box->origin, away = home * Frame::from_translation(0.5, 0, 0);
        bool there = false;
        // Allowed 2 s instead of the default 0.4, so that slow updates still get several runs.
        const Figure moved = measure(
            [&] {
                const auto begin = Clock::now();
                box->origin = (there = !there) ? away : home;
                environment.update_fixed_obstacles();
                return seconds_since(begin);
            },
            2.0);
        LibraryTree tree(*environment.collision->world);
        auto* object = tree.objects.front().get();
        const Figure tree_moved = measure([&] {
            const auto begin = Clock::now();
            object->setTransform(object->getTransform());
            object->computeAABB();
            tree.manager.update(object);
            return seconds_since(begin);
        });
        std::printf("| %d | %zu | %.3g s | %s | %s |\n", row.count, meshes.front().vertices.size(), added,
                    show(moved, 1e-3, "ms").c_str(), show(tree_moved, 1e-3, "ms").c_str());
        std::fflush(stdout);
    }
}

void robot_rows() {
    std::printf("\n## Environments of K UR10e arms in a line, 1.5 m apart\n\n| K | build |\n|---|---|\n");
    for (const std::size_t k : {1, 2, 4, 8, 16, 32, 64}) {
        // The arms are made before the clock starts, and the time is taken before the environment
        // is destroyed, so construction alone is measured. From 32 arms on the budget is 0: one
        // run, whose median, low and high are equal.
        const Figure built = measure(
            [&] {
                std::set<std::shared_ptr<Robot>> arms;
                for (std::size_t r = 0; r < k; ++r) {
                    arms.insert(make_arm("arm" + std::to_string(r), 1.5 * double(r)));
                }
                const auto start = Clock::now();
                Environment environment(arms);
                return seconds_since(start);
            },
            k >= 32 ? 0.0 : 1.0);
        std::printf("| %zu | %s |\n", k, show(built, 1e-3, "ms").c_str());
        std::fflush(stdout);
    }
}

//! Every answer of every state check on 4,096 random states per scene, one line each.
void write_answers(const std::string& path) {
    std::ofstream out(path);
    struct Scene {
        std::size_t obstacles;
        bool meshes;
        int arms;
    };
    for (const Scene scene : {Scene {60, false, 1}, Scene {400, true, 1}, Scene {3000, true, 3}}) {
        std::mt19937 random(41 + scene.obstacles);
        std::set<std::shared_ptr<Robot>> set;
        // Keeps the arms in the order they were made, which fixes the order of the output lines.
        // The set sorts by pointer, and addresses can change from run to run.
        std::vector<std::shared_ptr<RobotArm>> arms;
        for (int r = 0; r < scene.arms; ++r) {
            arms.push_back(make_arm("arm" + std::to_string(r), 1.5 * r));
            set.insert(arms.back());
        }
        Environment environment(set, 0.005f);
        for (std::size_t k = 0; k < scene.obstacles; ++k) {
            auto obstacle = scattered(random, k, k % 4 == 0);
            // Spreads the near obstacles over the arms' 1.5 m spacing: k = 4 moves by 1.5 m, k = 8
            // by 3 m, k = 12 by nothing. Far ones stay where they are.
            obstacle->origin = obstacle->origin * Frame::from_translation(k % 4 == 0 ? 1.5 * double(k % 3) : 0, 0, 0);
            obstacle->safety_margin = k % 3 == 0 ? 0.01f : 0.0f;
            environment.add_obstacle(obstacle);
        }
        if (scene.meshes) {
            environment.add_obstacle(
                std::make_shared<Obstacle>("scan", icosphere(4, 0.15), Frame::from_translation(0.6, 0.4, 0.5)));
        }
        Collision& collision = *environment.collision;
        std::vector<double> widening;
        // A null obstacle prints as a dash, so a line with a hit keeps its two name columns.
        const auto name = [](const Obstacle* obstacle) { return obstacle ? obstacle->name : std::string("-"); };
        for (int state = 0; state < 4096; ++state) {
            // All arms are posed before any is checked: an answer can depend on where the other
            // arms stand, and must not mix this state with the last.
            for (const auto& arm : arms) {
                const auto min = arm->get_min_position(), max = arm->get_max_position();
                std::vector<double> q(min.size());
                for (std::size_t d = 0; d < q.size(); ++d) {
                    q[d] = std::uniform_real_distribution<double>(min[d], max[d])(random);
                }
                collision.update_joint_position(arm, q);
            }
            for (const auto& arm : arms) {
                // The query's flag alternates with the state number, so both of its settings
                // appear in the answers.
                const bool hit = collision.check_state(arm, StateQuery {state % 2 == 0});
                out << scene.obstacles << ' ' << state << ' ' << arm->name << ' ' << hit;
                if (hit) {
                    // Read straight after check_state, before the further checks below can write
                    // new details.
                    out << ' ' << name(collision.detail.link_obstacle) << ' ' << name(collision.detail.other_obstacle);
                }
                float distance = std::numeric_limits<float>::max();
                const bool near = collision.check<true>(arm, distance);
                char text[64];
                // %a prints the exact binary value, 0.5 as 0x1p-1, so a difference in the last bit
                // shows up when two outputs are compared.
                std::snprintf(text, sizeof text, " %d %a", near, double(distance));
                out << text;
                widening.assign(collision.world->robot_links.at(detail::RobotRecords::identity(*arm)).links.size(),
                                0.0);
                for (std::size_t p = 0; p < widening.size(); ++p) {
                    // Widens the links unevenly, by 0, 0.02 and 0.04 in turn, so that mixing up
                    // their order can change an answer.
                    widening[p] = 0.02 * double(p % 3);
                }
                out << ' ' << collision.check_state_widened(arm, widening) << '\n';
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writes the answers without timing anything. Other arguments are not rejected: they lead to
    // the full set of tables.
    if (argc == 3 && std::string(argv[1]) == "--answers") {
        write_answers(argv[2]);
        return 0;
    }
    scaling_rows();
    mesh_rows();
    robot_rows();
    return 0;
}
