#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <coal/hfield.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include "collision_shapes.hpp"
#include "../robots/robot_records.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

//! Whether the frame is the identity bit for bit: ones on the diagonal, positive zeros elsewhere.
//! The fourth row takes no part in a product of frames.
bool is_exact_identity(const Frame& frame) {
    const auto& m = frame.matrix();
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (std::bit_cast<std::uint64_t>(m(r, c)) != std::bit_cast<std::uint64_t>(r == c ? 1.0 : 0.0)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void refuse_depth_map_pair(const coal::CollisionObject& a, const coal::CollisionObject& b) {
    throw OrvaltError("environment", "The depth maps '" + obstacle_of(a)->name + "' and '" + obstacle_of(b)->name +
                                         "' would be checked against each other, which the collision library "
                                         "cannot do.");
}

namespace {

//! The margin widens every request of the obstacle: a negative or non-number one would make
//! overlapping shapes free.
void check_margin(const Obstacle& obstacle) {
    if (!(obstacle.safety_margin >= 0.0f) || !std::isfinite(obstacle.safety_margin)) {
        throw OrvaltError("environment", "The safety margin " + number_text(obstacle.safety_margin) + " of obstacle '" +
                                             obstacle.name + "' is not a finite, non-negative distance.");
    }
}

}  // namespace

void check_fixed_values(const Obstacle& obstacle) {
    check_margin(obstacle);
    check_origin(obstacle);
}

void check_link_values(const Obstacle& obstacle) { check_origin(obstacle); }

void check_link_obstacles(const Collision::World& world) {
    for (const auto& [key, entry] : world.robot_links) {
        entry.arm->for_link_obstacle([](std::size_t, const Obstacle& obstacle) { check_link_values(obstacle); });
    }
}

void check_fixed_obstacles(const Collision::World& world) {
    const auto& owners = world.fixed_objects.all_owners();
    const void* checked = nullptr;
    for (const void* owner : owners) {
        // The objects of one obstacle follow each other.
        if (owner != checked) {
            check_fixed_values(*static_cast<const Obstacle*>(owner));
            checked = owner;
        }
    }
    check_link_obstacles(world);
}

Collision::Collision() : world(std::make_unique<World>()) {}

Collision::~Collision() = default;

void Collision::update_robot(const std::shared_ptr<Robot>& robot) { update_robots({robot}); }

void Collision::update_robots(const std::vector<std::shared_ptr<Robot>>& robots) {
    std::size_t built = 0;
    try {
        for (const auto& robot : robots) {
            build_robot_links(robot);
            ++built;
        }
    } catch (...) {
        // A refused robot changed nothing; those before it keep their new links, which need
        // their requests.
        if (built > 0) {
            rebuild_requests();
            recent_collision_count = 0;
        }
        throw;
    }
    // Once for all: the requests of every pair of arms, made again after each robot, would make
    // an environment of K robots take time cubic in K.
    rebuild_requests();
    recent_collision_count = 0;
}

void Collision::build_robot_links(const std::shared_ptr<Robot>& robot) {
    // The requests are rebuilt from every fixed obstacle's margin: a value add_obstacle refuses,
    // written on an obstacle since, is refused here before anything changed; so is a link
    // obstacle's origin that is not finite, here and as the links are built below.
    check_fixed_obstacles(*world);
    // Walk the arms first: an arm outside a shared pointer throws here, before anything changed.
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        arms.push_back(arm);
    }

    std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>> built;
    for (const auto& arm : arms) {
        std::vector<LinkCollisionObject> links;
        arm->for_link_obstacle([&](std::size_t index, const Obstacle& obstacle) {
            check_link_values(obstacle);
            for_each_geometry(obstacle, [&](GeometryPtr geometry) {
                coal::CollisionObject object(std::move(geometry), coal::Transform3s::Identity());
                object.setUserData(const_cast<Obstacle*>(&obstacle));
                LinkCollisionObject link {std::move(object), index, geometry_pose(obstacle), {}, {}, {}, {}, {}, {}};
                link.identity_local_frame = is_exact_identity(link.local_frame);
                links.push_back(std::move(link));
            });
        });
        built.emplace_back(detail::RobotRecords::identity(*arm), std::move(links));
    }
    refuse_untestable_pairs(arms, built);

    const bool single_arm = robot->as_arm() != nullptr;
    for (std::size_t k = 0; k < arms.size(); ++k) {
        auto [found, added] = world->robot_links.try_emplace(built[k].first);
        auto& entry = found->second;
        if (added || !single_arm) {
            entry.body = robot;
        }
        entry.arm = arms[k];
        entry.links = std::move(built[k].second);
        entry.robot = robot;
        entry.attachments_revision = detail::RobotRecords::attachments_revision(*arms[k]);
        entry.built_from = std::static_pointer_cast<const RobotArm>(arms[k]->clone());
    }
    remove_stale_arms(robot, arms);

    const auto position = robot->get_position();
    robot->forward_position(position.data());
    for (const auto& arm : arms) {
        for (auto& link : world->robot_links[detail::RobotRecords::identity(*arm)].links) {
            pose(link.object, arm->get_link_frame(link.link_index) * link.local_frame);
        }
    }
}

void Collision::refresh_attachments(const std::shared_ptr<Robot>& robot) {
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(detail::RobotRecords::identity(*arm));
        if (found != world->robot_links.end() &&
            found->second.attachments_revision != detail::RobotRecords::attachments_revision(*arm)) {
            update_robot(robot);
            return;
        }
    }
}

void Collision::refuse_untestable_pairs(
    const std::vector<std::shared_ptr<RobotArm>>& arms,
    const std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>>& built) const {
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    for (std::size_t k = 0; k < built.size(); ++k) {
        const auto& links = built[k].second;
        for (std::size_t p = 0; p < links.size(); ++p) {
            const auto& link = links[p].object;
            if (!is_height_field(link)) {
                continue;
            }
            for (std::size_t j = 0; j < world->fixed_objects.size(); ++j) {
                if (const auto& fixed = world->fixed_objects[j]; is_height_field(fixed)) {
                    refuse_depth_map_pair(link, fixed);
                }
            }
            // Own links: the pairs the state check tests.
            for (std::size_t i = 0; i < p; ++i) {
                if (is_self_pair(links, p, i, distance) && is_height_field(links[i].object)) {
                    refuse_depth_map_pair(link, links[i].object);
                }
            }
            // Other arms of this robot, and arms of other robots the world keeps.
            for (std::size_t m = 0; m < built.size(); ++m) {
                if (m == k) {
                    continue;
                }
                for (const auto& other : built[m].second) {
                    if (is_height_field(other.object)) {
                        refuse_depth_map_pair(link, other.object);
                    }
                }
            }
            for (const auto& keyed : world->robot_links) {
                const auto& entry = keyed.second;
                const bool rebuilt = std::any_of(arms.begin(), arms.end(), [&](const auto& arm) {
                    return detail::RobotRecords::identity(*arm) == keyed.first || arm == entry.arm;
                });
                if (rebuilt) {
                    continue;
                }
                for (const auto& other : entry.links) {
                    if (is_height_field(other.object)) {
                        refuse_depth_map_pair(link, other.object);
                    }
                }
            }
        }
    }
}

void Collision::remove_stale_arms(const std::shared_ptr<Robot>& robot,
                                  const std::vector<std::shared_ptr<RobotArm>>& arms) {
    const auto same_robot = [&](const std::weak_ptr<Robot>& other) {
        return !other.owner_before(robot) && !robot.owner_before(other);
    };
    // An entry is found by its arm's identity alone: once the arm took a new one, the entry can
    // only be found by a copy made before. An arm the robot has given up
    // would otherwise stay in the scene, at its last pose, for every other robot's checks.
    // Entries whose robot is gone stay: a clone of a robot stands in for it under the same identities.
    std::erase_if(world->robot_links, [&](const auto& item) {
        const auto& [key, entry] = item;
        const bool given_up = same_robot(entry.robot) && std::find(arms.begin(), arms.end(), entry.arm) == arms.end();
        return detail::RobotRecords::identity(*entry.arm) != key || given_up;
    });
}

}  // namespace orvalt
