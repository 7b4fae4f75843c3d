// Bases take part in collision checks: another robot's arm through a robot's base and a YuMi arm
// through its torso are collisions; a base standing on a table is not.

#include <memory>
#include <random>
#include <set>
#include <variant>

#include <orvalt/environment/environment.hpp>

#include "models.hpp"

namespace orvalt::test {
namespace {

// Largest distance of a point (in the hull's frame) in front of any face plane; < 0 inside.
double base_test_height_above(const Convex& hull, const Eigen::Vector3d& point) {
    double worst = -1e9;
    for (const auto& t : hull.triangles) {
        const Eigen::Vector3d p = vec(hull.vertices[t[0]]);
        const Eigen::Vector3d normal = (vec(hull.vertices[t[1]]) - p).cross(vec(hull.vertices[t[2]]) - p).normalized();
        worst = std::max(worst, normal.dot(point - p));
    }
    return worst;
}

const Convex& base_test_hull(const RobotArm& arm, std::size_t link) {
    return std::get<Convex>(arm.link_obstacles[link].collision);
}

// Deep inside the hull of a link: far enough that no rounding decides the test.
bool base_test_deep_inside(const RobotArm& arm, std::size_t link, const Eigen::Vector3d& world_point) {
    const Eigen::Vector3d local = arm.link_frames[link].inverse() * world_point;
    return base_test_height_above(base_test_hull(arm, link), local) < -0.01;
}

bool base_test_names(const CollisionDetail& detail, const Obstacle& obstacle) {
    return detail.link_obstacle == &obstacle || detail.other_obstacle == &obstacle;
}

}  // namespace

TEST(BaseCollisions, AnotherRobotsArmThroughABaseIsACollision) {
    // The middle of robot b's forearm sits in the middle of robot a's base.
    auto a = std::make_shared<robots::UniversalUR10e>();
    auto b = std::make_shared<robots::UniversalUR10e>();
    const std::vector<double> qb {0.3, -1.2, 1.5, -0.8, 0.4, 0.0};
    b->forward_position(qb.data());
    const Eigen::Vector3d forearm = 0.5 * (b->link_frames[3].translation() + b->link_frames[4].translation());
    ASSERT_TRUE(base_test_deep_inside(*b, 3, forearm));
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const auto& v : base_test_hull(*a, 0).vertices) {
        centre += vec(v);
    }
    centre /= double(base_test_hull(*a, 0).vertices.size());
    a->set_base(Frame::from_translation((forearm - centre).x(), (forearm - centre).y(), (forearm - centre).z()),
                Frame::Identity());

    // Arm a's links are moved far away: only its base can meet b.
    for (std::size_t i = 1; i < a->link_obstacles.size(); ++i) {
        a->link_obstacles[i] = Obstacle("far", Sphere(0.01f), Frame::z(10.0));
    }
    const std::vector<double> qa {0.0, -pi / 2, 0.0, -pi / 2, 0.0, 0.0};
    a->forward_position(qa.data());
    ASSERT_TRUE(base_test_deep_inside(*a, 0, forearm));

    b->name = "second UR10e";
    a->position = qa;
    b->position = qb;
    Environment environment(std::set<std::shared_ptr<Robot>> {a, b});
    CollisionDetail detail;
    EXPECT_TRUE(environment.check_collision(b, qb, detail));
    EXPECT_TRUE(base_test_names(detail, a->link_obstacles[0]));
    detail = {};
    EXPECT_TRUE(environment.check_collision(a, qa, detail));
    EXPECT_TRUE(base_test_names(detail, a->link_obstacles[0]));

    // Moved clear of each other, neither is a collision.
    const std::vector<double> qb_clear {0.3 + pi, -1.2, 1.5, -0.8, 0.4, 0.0};
    EXPECT_FALSE(environment.check_collision(b, qb_clear));
    EXPECT_FALSE(environment.check_collision(a, qa));
}

TEST(BaseCollisions, ABaseIsNotTestedAgainstTheTableItStandsOnNorItsFirstLinks) {
    auto arm = std::make_shared<robots::UniversalUR10e>();
    Environment environment(arm);
    // The table's top is the base's bottom face, and reaches under the whole base.
    environment.add_obstacle(Box(1.2f, 1.2f, 0.05f), Frame::z(-0.025));
    // Shoulder and upper arm sit on the base in every state; the forearm is clear of everything.
    EXPECT_FALSE(environment.check_collision(arm, ur_default));
}

TEST(BaseCollisions, AYuMiArmThroughTheTorsoIsACollision) {
    // States where a link from the self-collision distance on of the left arm is deep inside the
    // torso, and the same states with the torso taken away are free: only the torso is hit.
    auto yumi = std::make_shared<robots::ABBYuMiIRB14000>();
    auto bodiless = std::make_shared<robots::ABBYuMiIRB14000>();
    bodiless->left->link_obstacles[0] = Obstacle("no torso", ConvexVector {});
    bodiless->right->link_obstacles[0] = Obstacle("no torso", ConvexVector {});
    Environment with_torso(yumi);
    Environment without_torso(bodiless);

    const std::vector<double> spread_right {1.0, -1.0, 0.0, 0.3, 0.0, 0.5, 0.0};
    std::mt19937 rng(31);
    int found = 0;
    for (int attempt = 0; attempt < 20000 && found < 5; ++attempt) {
        auto q = random_position(*yumi->left, rng);
        q.insert(q.end(), spread_right.begin(), spread_right.end());
        yumi->forward_position(q.data());
        bool through = false;
        for (std::size_t link = 4; link <= 7 && !through; ++link) {
            const Eigen::Vector3d point = yumi->left->link_frames[link].translation();
            through = base_test_deep_inside(*yumi->left, link, point) && base_test_deep_inside(*yumi->left, 0, point);
        }
        if (!through || without_torso.check_collision(bodiless, q)) {
            continue;
        }
        ++found;
        CollisionDetail detail;
        EXPECT_TRUE(with_torso.check_collision(yumi, q, detail)) << "attempt " << attempt;
        EXPECT_TRUE(base_test_names(detail, yumi->left->link_obstacles[0]) ||
                    base_test_names(detail, yumi->right->link_obstacles[0]))
            << "attempt " << attempt;
    }
    EXPECT_EQ(found, 5);
}

}  // namespace orvalt::test
