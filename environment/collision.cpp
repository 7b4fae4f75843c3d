#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <coal/hfield.h>
#include <coal/shape/convex.h>
#include <coal/shape/geometric_shapes.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include "collision_shapes.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

bool is_height_field(const coal::CollisionObject& object) {
    return object.collisionGeometry()->getObjectType() == coal::OT_HFIELD;
}

void pose(coal::CollisionObject& object, const Frame& frame) {
    object.setTransform(frame.linear(), frame.translation());
    object.computeAABB();
}

//! The solver stops once its distance estimate is within its tolerance of the true distance, so a
//! pair whose estimate lies within the tolerance of its margin may still come closer than the
//! margin. The library's own threshold is far below the tolerance: without contact computation a
//! pair without margin would have overlaps of up to millimetres called free. The threshold makes
//! up what the margin leaves of the tolerance; a margin of at least the tolerance needs none.
double contact_threshold(const coal::CollisionRequest& request, double margin) {
    static const double library_threshold = coal::CollisionRequest().collision_distance_threshold;
    return std::max(library_threshold, request.gjk_tolerance - margin);
}

void set_thresholds(coal::CollisionRequest& request) {
    request.gjk_initial_guess = coal::GJKInitialGuess::CachedGuess;
    request.collision_distance_threshold = contact_threshold(request, request.security_margin);
}

coal::CollisionRequest new_request() {
    coal::CollisionRequest request;
    // Contacts are computed only while a minimum-distance query asks for them.
    request.enable_contact = false;
    set_thresholds(request);
    return request;
}

void resize_requests(std::vector<coal::CollisionRequest>& requests, std::size_t size) {
    requests.resize(size, new_request());
    for (auto& request : requests) {
        set_thresholds(request);
    }
}

//! Prepared tests of the link object against each of the objects, same index.
template <class Objects, class Get>
void prepare_tests(std::vector<std::optional<coal::ComputeCollision>>& tests, const coal::CollisionObject& link,
                   const Objects& objects, Get&& object_of) {
    tests.clear();
    tests.reserve(objects.size());
    for (const auto& other : objects) {
        auto& test = tests.emplace_back();
        try {
            test.emplace(link.collisionGeometry().get(), object_of(other).collisionGeometry().get());
        } catch (const std::invalid_argument&) {
            // Not a pair the library can test (two height fields): leave it to the query.
        }
    }
}

//! The margins of the fixed objects from `first` on, which their requests take, and their boxes.
void set_fixed_margins(Collision::World& world, float global_safety_margin, std::size_t first) {
    const auto& fixed_objects = world.fixed_objects;
    auto& boxes = world.fixed_boxes;
    boxes.resize(fixed_objects.size());
    for (std::size_t j = first; j < fixed_objects.size(); ++j) {
        const float margin = obstacle_of(fixed_objects[j])->safety_margin + global_safety_margin;
        boxes.margin[j] = double(margin);
        boxes.store_box(j, fixed_objects[j]);
    }
}

void set_margin(coal::CollisionRequest& request, double margin) {
    request.security_margin = margin;
    request.collision_distance_threshold = contact_threshold(request, margin);
    // The solver may give up on a pair once it is proven farther apart than this; a pair within
    // the contact threshold beyond the margin counts as contact, so it must not give up on it
    // there (the height-field test would then work on witness points it never computed).
    request.distance_upper_bound = margin + request.collision_distance_threshold;
}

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

Collision::Collision() : world(std::make_unique<World>()) {}

Collision::~Collision() = default;

void Collision::update_robot(const std::shared_ptr<Robot>& robot) {
    // Walk the arms first: an arm outside a shared pointer throws here, before anything changed.
    std::vector<std::shared_ptr<RobotArm>> arms;
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        arms.push_back(arm);
    }

    std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>> built;
    for (const auto& arm : arms) {
        std::vector<LinkCollisionObject> links;
        arm->for_link_obstacle([&](std::size_t index, const Obstacle& obstacle) {
            for_each_geometry(obstacle, [&](GeometryPtr geometry) {
                coal::CollisionObject object(std::move(geometry), coal::Transform3s::Identity());
                object.setUserData(const_cast<Obstacle*>(&obstacle));
                LinkCollisionObject link {std::move(object), index, geometry_pose(obstacle), {}, {}, {}, {}, {}, {}};
                link.identity_local_frame = is_exact_identity(link.local_frame);
                links.push_back(std::move(link));
            });
        });
        built.emplace_back(arm->id, std::move(links));
    }
    refuse_untestable_pairs(arms, built);

    for (std::size_t k = 0; k < arms.size(); ++k) {
        auto& entry = world->robot_links[built[k].first];
        entry.arm = arms[k];
        entry.links = std::move(built[k].second);
        entry.robot = robot;
        entry.attachments_revision = arms[k]->attachments_revision;
    }
    remove_stale_arms(robot, arms);

    const auto position = robot->get_position();
    robot->forward_position(position.data());
    for (const auto& arm : arms) {
        for (auto& link : world->robot_links[arm->id].links) {
            pose(link.object, arm->get_link_frame(link.link_index) * link.local_frame);
        }
    }
    reset_requests();
    recent_collision_count = 0;
}

void Collision::refresh_attachments(const std::shared_ptr<Robot>& robot) {
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(arm->id);
        if (found != world->robot_links.end() && found->second.attachments_revision != arm->attachments_revision) {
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
            for (const auto& fixed : world->fixed_objects) {
                if (is_height_field(fixed)) {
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
                    return arm->id == keyed.first || arm == entry.arm;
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
    // An entry is found by its arm's id alone: once the arm carries another id, the entry can
    // only be found by some other arm that takes up the old one. An arm the robot has given up
    // would otherwise stay in the scene, at its last pose, for every other robot's checks.
    // Entries whose robot is gone stay: a clone of a robot stands in for it under the same ids.
    std::erase_if(world->robot_links, [&](const auto& item) {
        const auto& [key, entry] = item;
        const bool given_up = same_robot(entry.robot) && std::find(arms.begin(), arms.end(), entry.arm) == arms.end();
        return entry.arm->id != key || given_up;
    });
}

namespace {

//! The fixed objects of the obstacle, posed at its origin; refuses a depth map that would meet a
//! depth map of a link.
std::vector<coal::CollisionObject> fixed_objects_of(const Collision::World& world, const Obstacle& obstacle) {
    const Frame frame = geometry_pose(obstacle);
    std::vector<coal::CollisionObject> objects;
    for_each_geometry(obstacle, [&](GeometryPtr geometry) {
        coal::CollisionObject object(std::move(geometry), to_transform(frame));
        object.setUserData(const_cast<Obstacle*>(&obstacle));
        objects.push_back(std::move(object));
    });
    for (const auto& object : objects) {
        if (!is_height_field(object)) {
            continue;
        }
        for (const auto& [id, entry] : world.robot_links) {
            for (const auto& link : entry.links) {
                if (is_height_field(link.object)) {
                    refuse_depth_map_pair(link.object, object);
                }
            }
        }
    }
    return objects;
}

}  // namespace

void Collision::add_obstacle(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle) {
        throw OrvaltError("environment", "The obstacle to add is null.");
    }
    // The margin widens every request of the obstacle: a negative or non-number one would make
    // overlapping shapes free.
    if (!(obstacle->safety_margin >= 0.0f) || !std::isfinite(obstacle->safety_margin)) {
        throw OrvaltError("environment", "The safety margin " + number_text(obstacle->safety_margin) +
                                             " of obstacle '" + obstacle->name +
                                             "' is not a finite, non-negative distance.");
    }
    auto objects = fixed_objects_of(*world, *obstacle);
    const std::size_t first = world->fixed_objects.size();
    world->fixed_objects.insert(world->fixed_objects.end(), objects.begin(), objects.end());
    if (const auto* map = std::get_if<DepthMap>(&obstacle->collision)) {
        world->accepted_depth_maps[obstacle.get()] = *map;
    }
    // Only the new objects get requests: preparing every pair again would make adding n obstacles
    // take time quadratic in n.
    append_fixed_requests(first);
}

void Collision::append_fixed_requests(std::size_t first) {
    const auto& fixed_objects = world->fixed_objects;
    auto& boxes = world->fixed_boxes;
    if (boxes.size() != first) {
        reset_requests();
        return;
    }
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            if (link.fixed_requests.size() != first || link.fixed_tests.size() != first) {
                reset_requests();
                return;
            }
        }
    }
    set_fixed_margins(*world, global_safety_margin, first);
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            for (std::size_t j = first; j < fixed_objects.size(); ++j) {
                set_margin(link.fixed_requests.emplace_back(new_request()), boxes.margin[j]);
                auto& test = link.fixed_tests.emplace_back();
                try {
                    test.emplace(link.object.collisionGeometry().get(), fixed_objects[j].collisionGeometry().get());
                } catch (const std::invalid_argument&) {
                    // Not a pair the library can test (two height fields): leave it to the query.
                }
            }
        }
    }
}

void Collision::remove_obstacle(const std::shared_ptr<Obstacle>& obstacle) { remove_obstacles({obstacle}); }

void Collision::remove_obstacles(const std::vector<std::shared_ptr<Obstacle>>& obstacles) {
    std::unordered_set<const Obstacle*> removed;
    for (const auto& obstacle : obstacles) {
        removed.insert(obstacle.get());
        world->accepted_depth_maps.erase(obstacle.get());
    }
    std::erase_if(world->fixed_objects,
                  [&](const coal::CollisionObject& object) { return removed.contains(obstacle_of(object)); });
    reset_requests();
}

void Collision::update_fixed_obstacles() {
    auto& fixed_objects = world->fixed_objects;
    // The objects of one addition of an obstacle follow each other. Each run is built again from
    // its obstacle as it is now, and replaced where its shape or size changed; all are built before
    // any is replaced, so that a shape refused leaves the world as it was. A depth map's depths
    // have update_depth_map, which keeps the ones the world holds when new ones are refused.
    std::vector<coal::CollisionObject> updated;
    std::vector<const Obstacle*> replaced;
    for (std::size_t start = 0; start < fixed_objects.size();) {
        const Obstacle* obstacle = obstacle_of(fixed_objects[start]);
        std::size_t end = start + 1;
        while (end < fixed_objects.size() && obstacle_of(fixed_objects[end]) == obstacle) {
            ++end;
        }
        const bool depth_map = is_height_field(fixed_objects[start]) &&
                               std::holds_alternative<DepthMap>(obstacle->collision);
        auto objects = depth_map ? std::vector<coal::CollisionObject> {} : fixed_objects_of(*world, *obstacle);
        // The same obstacle added twice in a row makes one run of two copies.
        bool same = depth_map || (!objects.empty() && (end - start) % objects.size() == 0);
        for (std::size_t j = start; same && !depth_map && j < end; ++j) {
            same = *fixed_objects[j].collisionGeometry() == *objects[(j - start) % objects.size()].collisionGeometry();
        }
        if (same) {
            updated.insert(updated.end(), fixed_objects.begin() + std::ptrdiff_t(start),
                           fixed_objects.begin() + std::ptrdiff_t(end));
        } else {
            updated.insert(updated.end(), objects.begin(), objects.end());
            replaced.push_back(obstacle);
        }
        start = end;
    }
    const bool changed = !replaced.empty();
    if (changed) {
        fixed_objects = std::move(updated);
        for (const auto* obstacle : replaced) {
            if (const auto* map = std::get_if<DepthMap>(&obstacle->collision)) {
                world->accepted_depth_maps[obstacle] = *map;
            } else {
                world->accepted_depth_maps.erase(obstacle);
            }
        }
    }
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        pose(fixed_objects[j], geometry_pose(*obstacle_of(fixed_objects[j])));
    }
    if (changed) {
        reset_requests();  // also takes every box
        return;
    }
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        world->fixed_boxes.store_box(j, fixed_objects[j]);
    }
}

void Collision::update_depth_map(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle || !std::holds_alternative<DepthMap>(obstacle->collision)) {
        return;
    }
    const auto of_obstacle = [&](const coal::CollisionObject& object) { return obstacle_of(object) == obstacle.get(); };
    auto found = std::find_if(world->fixed_objects.begin(), world->fixed_objects.end(), of_obstacle);
    if (found == world->fixed_objects.end()) {
        return;
    }
    auto* field = dynamic_cast<HeightField*>(found->collisionGeometry().get());
    if (field == nullptr) {
        return;
    }
    auto& map = std::get<DepthMap>(obstacle->collision);
    const auto accepted = world->accepted_depth_maps.find(obstacle.get());
    try {
        if (accepted != world->accepted_depth_maps.end() &&
            (map.x != accepted->second.x || map.y != accepted->second.y ||
             !(map.max_depth == accepted->second.max_depth))) {
            throw OrvaltError("environment", "The extent or max_depth of " + depth_map_name(*obstacle) +
                                                 " changed since it was added; only its depths can be updated.");
        }
        check_depths(depth_map_name(*obstacle), map.depths);
        const auto heights = field_heights(map.depths, field->getMinHeight());
        // The height field keeps its grid: the library would refuse other sizes with a text of its own.
        const auto& grid = field->getHeights();
        if (heights.rows() != grid.rows() || heights.cols() != grid.cols()) {
            throw OrvaltError("environment", "The depths of " + depth_map_name(*obstacle) + " have " +
                                                 std::to_string(heights.rows()) + " rows and " +
                                                 std::to_string(heights.cols()) + " columns, but it was added with " +
                                                 std::to_string(grid.rows()) + " rows and " +
                                                 std::to_string(grid.cols()) +
                                                 " columns; only depths of the same size can be updated.");
        }
        field->updateHeights(heights);
    } catch (...) {
        // The height field is unchanged: the obstacle takes back what it still holds.
        if (accepted != world->accepted_depth_maps.end()) {
            map = accepted->second;
        }
        throw;
    }
    if (accepted != world->accepted_depth_maps.end()) {
        accepted->second = map;
    }
    // The height field refreshes its inner boxes but not its own: without this, the world box
    // keeps the old highest surface and the box pre-test misses nearer depths.
    field->computeLocalAABB();
    found->computeAABB();
    world->fixed_boxes.store_box(static_cast<std::size_t>(found - world->fixed_objects.begin()), *found);
}

void Collision::reset_requests() {
    auto& fixed_objects = world->fixed_objects;
    auto& robot_links = world->robot_links;
    set_fixed_margins(*world, global_safety_margin, 0);
    const auto& margins = world->fixed_boxes.margin;
    for (auto& [key, entry] : robot_links) {
        prepare_self_pairs(entry);
        // A plain copy: lambdas below cannot capture a structured binding with every compiler.
        const auto id = key;
        for (auto& link : entry.links) {
            resize_requests(link.fixed_requests, fixed_objects.size());
            for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
                set_margin(link.fixed_requests[j], margins[j]);
            }

            prepare_tests(link.fixed_tests, link.object, fixed_objects, [](const auto& o) -> auto& { return o; });

            // Lists of arms that left the world would only hold memory.
            const auto stale = [&](const auto& item) { return item.first == id || !robot_links.contains(item.first); };
            std::erase_if(link.robot_requests, stale);
            std::erase_if(link.robot_tests, stale);
            for (const auto& [other_id, other] : robot_links) {
                if (other_id == id) {
                    continue;
                }
                auto& requests = link.robot_requests[other_id];
                resize_requests(requests, other.links.size());
                for (auto& request : requests) {
                    set_margin(request, double(global_safety_margin));
                }
                prepare_tests(link.robot_tests[other_id], link.object, other.links,
                              [](const auto& o) -> auto& { return o.object; });
            }
        }
    }
}

void Collision::prepare_self_pairs(RobotLinks& entry) const {
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    auto& links = entry.links;
    for (std::size_t p = 0; p < links.size(); ++p) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < p; ++i) {
            if (is_self_pair(links, p, i, distance)) {
                count = i + 1;
            }
        }
        auto& link = links[p];
        resize_requests(link.link_requests, count);
        link.link_requests.shrink_to_fit();
        prepare_tests(link.link_tests, link.object, std::span(links).first(count),
                      [](const auto& o) -> auto& { return o.object; });
    }
    entry.self_pair_distance = distance;
}

void Collision::enable_distance(bool enable) {
    world->contact_enabled = enable;
    for (auto& [id, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            for (auto& request : link.fixed_requests) {
                request.enable_contact = enable;
            }
            for (auto& request : link.link_requests) {
                request.enable_contact = enable;
            }
            for (auto& [other_id, requests] : link.robot_requests) {
                for (auto& request : requests) {
                    request.enable_contact = enable;
                }
            }
        }
    }
}

void Collision::update_global_safety_margin(float margin) {
    global_safety_margin = margin;
    reset_requests();
}

}  // namespace orvalt
