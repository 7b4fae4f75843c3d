// The tree over the fixed objects' boxes must keep exactly the objects the sweep over all boxes
// keeps, in the same order, through every way the boxes change; and a world that asks the tree
// must answer every check as a world that sweeps, pair for pair.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

#include "../../robots/robot_records.hpp"
#include "../../environment/collision_world.hpp"
#include "scenes.hpp"

namespace orvalt::test {
namespace {

constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

//! Boxes of 1 to 20 cm over a 20 m cube, many far from any query, a few beyond every finite one.
class BoxIndex : public ::testing::Test {
protected:
    std::mt19937 random {5};
    std::vector<coal::CollisionObject> objects;
    FixedBoxes boxes;

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }

    coal::CollisionObject object(const std::shared_ptr<coal::CollisionGeometry>& shape) {
        coal::CollisionObject made(shape, coal::Transform3s::Identity());
        place(made);
        return made;
    }
    void place(coal::CollisionObject& made) {
        made.setTransform(coal::Transform3s(Frame::from_euler(0, 0, 0, uniform(-3, 3), uniform(-3, 3), 0).linear(),
                                            coal::Vec3s(uniform(-10, 10), uniform(-10, 10), uniform(-10, 10))));
        made.computeAABB();
    }
    void add(std::size_t count) {
        const std::size_t first = objects.size();
        for (std::size_t k = 0; k < count; ++k) {
            const double side = uniform(0.01, 0.2);
            objects.push_back(object(std::make_shared<coal::Box>(side, side, side)));
        }
        boxes.resize(objects.size());
        for (std::size_t j = first; j < objects.size(); ++j) {
            boxes.margin[j] = j % 3 == 0 ? 0.0 : uniform(0.0, 0.05);
            boxes.store_box(j, objects[j]);
        }
    }

    //! The objects near `query` as the sweep finds them, one comparison each.
    std::vector<std::uint32_t> swept(const coal::AABB& query) const {
        std::vector<std::uint32_t> near;
        const bool unordered = query.min_.hasNaN() || query.max_.hasNaN();
        for (std::uint32_t j = 0; j < boxes.size(); ++j) {
            if (unordered || fixed_box_near(query, boxes, j)) {
                near.push_back(j);
            }
        }
        return near;
    }

    //! Query boxes around random points, and boxes whose upper bound lies exactly at, or one step
    //! either side of, an object's lower bound less its margin, where the rounding decides.
    void expect_sweep_answers() {
        ASSERT_TRUE(boxes.tree_used());
        std::vector<std::uint32_t> near;
        std::size_t found = 0;
        for (int q = 0; q < 400; ++q) {
            coal::AABB query;
            if (q % 2 == 0) {
                const coal::Vec3s centre(uniform(-10, 10), uniform(-10, 10), uniform(-10, 10));
                const coal::Vec3s half = coal::Vec3s::Constant(uniform(0.05, 1.5));
                query = coal::AABB(centre - half, centre + half);
            } else {
                const std::size_t j = std::size_t(uniform(0, double(boxes.size()))) % boxes.size();
                const int axis = q % 3;
                coal::Vec3s low, high;
                for (int a = 0; a < 3; ++a) {
                    low[a] = boxes.lower[a][j] - 0.01;
                    high[a] = boxes.upper_with_margin[a][j];
                }
                high[axis] = boxes.lower[axis][j] - boxes.margin[j];
                high[axis] = std::nextafter(high[axis], q % 5 == 1 ? -HUGE_VAL : q % 5 == 3 ? HUGE_VAL : high[axis]);
                low[axis] = high[axis] - 0.1;
                query = coal::AABB(low, high);
            }
            boxes.find_near(query, near);
            ASSERT_EQ(near, swept(query)) << "query " << q;
            found += near.size();
        }
        EXPECT_GT(found, 200u);  // the queries meet objects, not only empty space
    }
};

TEST_F(BoxIndex, FindsWhatTheSweepFindsThroughEveryChange) {
    add(700);
    expect_sweep_answers();
    // One moved, then re-posed all where they are, as an update of the fixed obstacles does.
    place(objects[17]);
    for (std::size_t j = 0; j < objects.size(); ++j) {
        boxes.store_box(j, objects[j]);
    }
    expect_sweep_answers();
    // A few moved and a few margins written in place, taken with their boxes: the tree refits.
    for (std::size_t j = 0; j < objects.size(); j += 37) {
        place(objects[j]);
        boxes.store_box(j, objects[j]);
        boxes.margin[j + 1] = 0.3;
        boxes.store_box(j + 1, objects[j + 1]);
    }
    expect_sweep_answers();
    // Most of them moved: the tree is built again.
    for (std::size_t j = 0; j < objects.size(); ++j) {
        if (j % 4 != 0) {
            place(objects[j]);
            boxes.store_box(j, objects[j]);
        }
    }
    expect_sweep_answers();
    // Added, removed in the middle, and objects without a finite box: a half-space and a NaN pose.
    add(50);
    const std::vector<std::size_t> removed {0, 5, 6, 300, 749};
    boxes.erase(removed);
    erase_positions(objects, removed);
    objects[40] = coal::CollisionObject(std::make_shared<coal::Halfspace>(coal::Vec3s(0, 0, 1), -9.5));
    objects[40].computeAABB();
    boxes.store_box(40, objects[40]);
    objects[41].getAABB().min_[1] = std::numeric_limits<double>::quiet_NaN();
    boxes.store_box(41, objects[41]);
    expect_sweep_answers();
    // And back to finite boxes, then a query box with a NaN, which is near everything.
    place(objects[40] = object(std::make_shared<coal::Sphere>(0.1)));
    boxes.store_box(40, objects[40]);
    place(objects[41]);
    boxes.store_box(41, objects[41]);
    expect_sweep_answers();
    std::vector<std::uint32_t> near;
    coal::AABB unordered(coal::Vec3s::Zero(), coal::Vec3s::Ones());
    unordered.max_[2] = std::numeric_limits<double>::quiet_NaN();
    boxes.find_near(unordered, near);
    EXPECT_EQ(near.size(), boxes.size());
}

//! Two worlds of the same obstacles and arms, one of which never asks its tree.
class IndexedWorld : public ::testing::Test {
protected:
    std::shared_ptr<robots::UniversalUR10e> arm = std::make_shared<robots::UniversalUR10e>();
    std::shared_ptr<robots::UniversalUR10e> neighbour = std::make_shared<robots::UniversalUR10e>();
    Collision indexed, swept;
    std::vector<std::shared_ptr<Obstacle>> obstacles;
    std::shared_ptr<Obstacle> camera;
    std::mt19937 random {23};

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); }

    void SetUp() override {
        neighbour->set_base(Frame::from_translation(1.6, 0.0, 0.0), Frame::Identity());
        swept.world->fixed_boxes.set_tree_min_objects(never);
        for (auto* world : {&indexed, &swept}) {
            world->global_safety_margin = 0.01f;
            world->update_robot(arm);
            world->update_robot(neighbour);
        }
    }

    //! Boxes, spheres and meshes of 3 to 12 cm, a third of them where the arm reaches, the rest
    //! up to 8 m away, with margins of up to 3 cm.
    void add(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            const double reach = k % 3 == 0 ? 1.3 : 8.0;
            const Frame origin = Frame::from_euler(uniform(-reach, reach), uniform(-reach, reach), uniform(-0.3, 1.6),
                                                   uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
            const auto side = float(uniform(0.03, 0.12));
            const float margin = k % 2 == 0 ? 0.0f : float(uniform(0.0, 0.03));
            if (k % 3 == 2) {
                obstacles.push_back(std::make_shared<Obstacle>(cube_mesh(side), origin, "", margin));
            } else if (k % 3 == 1) {
                obstacles.push_back(std::make_shared<Obstacle>(Sphere(side / 2), origin, "", margin));
            } else {
                obstacles.push_back(std::make_shared<Obstacle>(Box(side, side, side * 1.5f), origin, "", margin));
            }
            indexed.add_obstacle(obstacles.back());
            swept.add_obstacle(obstacles.back());
        }
    }

    //! Every kind of state check on random states of both arms: first hit with and without
    //! contacts, minimum distance and widened; answers, distances and the pair found equal.
    void expect_same_answers() {
        ASSERT_TRUE(indexed.world->fixed_boxes.tree_used());
        std::size_t hits = 0;
        std::vector<double> widening;
        for (int state = 0; state < 300; ++state) {
            for (const auto& robot : {arm, neighbour}) {
                const auto min = robot->get_min_position(), max = robot->get_max_position();
                std::vector<double> q(min.size());
                for (std::size_t d = 0; d < q.size(); ++d) {
                    q[d] = uniform(min[d], max[d]);
                }
                indexed.update_joint_position(robot, q);
                swept.update_joint_position(robot, q);
                const bool contacts = state % 2 == 0;
                const bool hit = indexed.check_state(robot, StateQuery {contacts});
                ASSERT_EQ(hit, swept.check_state(robot, StateQuery {contacts})) << "state " << state;
                hits += hit ? 1 : 0;
                if (hit) {
                    EXPECT_EQ(indexed.detail.link_obstacle, swept.detail.link_obstacle) << "state " << state;
                    EXPECT_EQ(indexed.detail.other_obstacle, swept.detail.other_obstacle) << "state " << state;
                }
                float distance = std::numeric_limits<float>::max(), reference = distance;
                ASSERT_EQ(indexed.check<true>(robot, distance), swept.check<true>(robot, reference));
                ASSERT_EQ(distance, reference) << "state " << state;
                widening.assign(indexed.world->robot_links.at(detail::RobotRecords::identity(*robot)).links.size(),
                                0.0);
                for (std::size_t p = 0; p < widening.size(); ++p) {
                    widening[p] = 0.01 * double(p % 4);
                }
                ASSERT_EQ(indexed.check_state_widened(robot, widening), swept.check_state_widened(robot, widening));
            }
        }
        EXPECT_GT(hits, 20u);
        EXPECT_LT(hits, 560u);
    }

    void update_fixed_obstacles() {
        indexed.update_fixed_obstacles();
        swept.update_fixed_obstacles();
    }
};

TEST_F(IndexedWorld, AnswersAsTheSweepThroughEveryChangeOfTheObstacles) {
    add(240);
    camera = std::make_shared<Obstacle>(
        "camera", DepthMap(std::vector<std::vector<double>>(20, std::vector<double>(20, 0.4)), 1.5f, 1.5f),
        Frame::from_translation(0.9, 0, 1.9));
    indexed.add_obstacle(camera);
    swept.add_obstacle(camera);
    expect_same_answers();
    // One moved among all re-posed, then many moved and margins written in place.
    obstacles[3]->origin = Frame::from_translation(0.5, 0.2, 0.6);
    update_fixed_obstacles();
    expect_same_answers();
    for (std::size_t k = 0; k < obstacles.size(); k += 2) {
        obstacles[k]->origin = Frame::from_translation(uniform(-1.2, 1.2), uniform(-1.2, 1.2), uniform(0, 1.5));
        obstacles[k + 1]->safety_margin = 0.05f;
    }
    update_fixed_obstacles();
    expect_same_answers();
    // Nearer depths, removals, additions and another global margin.
    auto& map = std::get<DepthMap>(camera->collision);
    for (auto& row : map.depths) {
        std::fill(row.begin(), row.end(), 1.2);
    }
    indexed.update_depth_map(camera);
    swept.update_depth_map(camera);
    for (std::size_t k = 0; k < 30; ++k) {
        indexed.remove_obstacle(obstacles[k * 7]);
        swept.remove_obstacle(obstacles[k * 7]);
    }
    add(60);
    indexed.update_global_safety_margin(0.03f);
    swept.update_global_safety_margin(0.03f);
    expect_same_answers();
}

}  // namespace
}  // namespace orvalt::test
