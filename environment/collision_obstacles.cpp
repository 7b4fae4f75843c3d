// The fixed obstacles' side of the collision world: adding, removing, re-posing and rebuilding
// their objects, and a depth map's new depths.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

#include "collision_shapes.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

//! The shape and size the objects of one addition are built from, kept to tell a change; none for
//! a depth map, whose depths go through update_depth_map.
std::shared_ptr<const Geometry> built_from(const Obstacle& obstacle) {
    if (std::holds_alternative<DepthMap>(obstacle.collision)) {
        return nullptr;
    }
    return std::make_shared<const Geometry>(obstacle.collision);
}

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
    check_fixed_values(*obstacle);
    auto objects = fixed_objects_of(*world, *obstacle);
    const std::size_t first = world->fixed_objects.size();
    const auto source = built_from(*obstacle);
    for (auto& object : objects) {
        world->fixed_objects.push_back(std::move(object), source);
    }
    if (const auto* map = std::get_if<DepthMap>(&obstacle->collision)) {
        world->accepted_depth_maps[obstacle.get()] = *map;
    }
    // Only the new objects get requests: preparing every pair again would make adding n obstacles
    // take time quadratic in n.
    append_fixed_requests(first);
}

void Collision::remove_obstacle(const std::shared_ptr<Obstacle>& obstacle) { remove_obstacles({obstacle}); }

void Collision::remove_obstacles(const std::vector<std::shared_ptr<Obstacle>>& obstacles) {
    std::unordered_set<const void*> removed;
    for (const auto& obstacle : obstacles) {
        removed.insert(obstacle.get());
        world->accepted_depth_maps.erase(obstacle.get());
    }
    const auto& owners = world->fixed_objects.all_owners();
    std::vector<std::size_t> positions;
    if (removed.size() == 1) {
        // The common case, one obstacle, needs no look-up per object.
        for (auto found = owners.begin(); (found = std::find(found, owners.end(), *removed.begin())) != owners.end();
             ++found) {
            positions.push_back(std::size_t(found - owners.begin()));
        }
    } else {
        for (std::size_t j = 0; j < owners.size(); ++j) {
            if (removed.contains(owners[j])) {
                positions.push_back(j);
            }
        }
    }
    // Only the objects' own requests go: rebuilding every pair's would make removing n obstacles
    // one by one take time quadratic in n.
    remove_fixed_objects(positions);
}

namespace {

//! Whether the objects from start to end, all of the obstacle, were built from its shape and size
//! as they are now. A depth map stays a depth map: only its values could change.
bool built_from_now(const FixedObjects& fixed_objects, std::size_t start, std::size_t end, const Obstacle& obstacle) {
    const Geometry* compared = nullptr;
    for (std::size_t j = start; j < end; ++j) {
        const Geometry* source = fixed_objects.source(j).get();
        if (source == nullptr) {
            if (!is_height_field(fixed_objects[j]) || !std::holds_alternative<DepthMap>(obstacle.collision)) {
                return false;
            }
        } else if (source != compared) {
            if (!same_shape(*source, obstacle.collision)) {
                return false;
            }
            compared = source;  // the objects of one addition share their source
        }
    }
    return true;
}

//! Whether the object's pose is the frame bit for bit, so that posing it again would change nothing.
bool posed_at(const coal::CollisionObject& object, const Frame& frame) {
    const auto& rotation = object.getRotation();
    const auto& translation = object.getTranslation();
    const auto same = [](double a, double b) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!same(rotation(r, c), frame.matrix()(r, c))) {
                return false;
            }
        }
        if (!same(translation[r], frame.matrix()(r, 3))) {
            return false;
        }
    }
    return true;
}

}  // namespace

//! The objects of one obstacle's run of the fixed objects, built again from its current shape.
struct Collision::RebuiltRun {
    std::size_t start, end;
    const Obstacle* obstacle;
    std::vector<coal::CollisionObject> objects;
    std::shared_ptr<const Geometry> source;
};

void Collision::update_fixed_obstacles() {
    auto& fixed_objects = world->fixed_objects;
    // The objects of one addition of an obstacle follow each other. Every margin and origin is
    // checked, and the objects of each obstacle whose shape or size changed are built again,
    // before any is replaced or re-posed, so that a value refused leaves the world as it was. An
    // unchanged obstacle keeps its objects, with their requests and prepared tests: a large
    // mesh's hull is never computed again. A depth map's depths have update_depth_map, which
    // keeps the ones the world holds when new ones are refused.
    check_link_obstacles(*world);
    std::vector<RebuiltRun> rebuilt;
    for (std::size_t start = 0; start < fixed_objects.size();) {
        const Obstacle* obstacle = obstacle_of(fixed_objects[start]);
        std::size_t end = start + 1;
        while (end < fixed_objects.size() && obstacle_of(fixed_objects[end]) == obstacle) {
            ++end;
        }
        check_fixed_values(*obstacle);
        if (!built_from_now(fixed_objects, start, end, *obstacle)) {
            rebuilt.push_back({start, end, obstacle, fixed_objects_of(*world, *obstacle), built_from(*obstacle)});
        }
        start = end;
    }
    for (const auto& run : rebuilt) {
        if (const auto* map = std::get_if<DepthMap>(&run.obstacle->collision)) {
            world->accepted_depth_maps[run.obstacle] = *map;
        } else {
            world->accepted_depth_maps.erase(run.obstacle);
        }
    }
    const bool in_place = std::all_of(rebuilt.begin(), rebuilt.end(),
                                      [](const auto& run) { return run.objects.size() == run.end - run.start; });
    if (!in_place) {
        reassign_fixed_objects(rebuilt);
        return;
    }
    for (auto& run : rebuilt) {
        for (std::size_t j = run.start; j < run.end; ++j) {
            fixed_objects.replace(j, std::move(run.objects[j - run.start]), run.source);
            renew_fixed_requests(j);
        }
    }
    // Only the boxes that changed are stored again: an object built again, re-posed, or of another
    // margin (take_fixed_margin stores those). One pass reads each obstacle once.
    for (const auto& run : rebuilt) {
        for (std::size_t j = run.start; j < run.end; ++j) {
            world->fixed_boxes.store_box(j, fixed_objects[j]);
        }
    }
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        const Frame frame = geometry_pose(*obstacle_of(fixed_objects[j]));
        if (!posed_at(fixed_objects[j], frame)) {
            pose(fixed_objects[j], frame);
            world->fixed_boxes.store_box(j, fixed_objects[j]);
        }
        take_fixed_margin(j);
    }
}

void Collision::reassign_fixed_objects(std::vector<RebuiltRun>& rebuilt) {
    // An obstacle's number of objects changed (a mesh list of another length, the same obstacle
    // added twice in a row, which becomes one addition): every object moves to a new slot.
    auto& fixed_objects = world->fixed_objects;
    std::vector<coal::CollisionObject> updated;
    std::vector<std::shared_ptr<const Geometry>> sources;
    auto run = rebuilt.begin();
    for (std::size_t j = 0; j < fixed_objects.size();) {
        if (run != rebuilt.end() && run->start == j) {
            for (auto& object : run->objects) {
                updated.push_back(std::move(object));
                sources.push_back(run->source);
            }
            j = run->end;
            ++run;
            continue;
        }
        updated.push_back(fixed_objects[j]);
        sources.push_back(fixed_objects.source(j));
        ++j;
    }
    fixed_objects.assign(std::move(updated), std::move(sources));
    for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
        pose(fixed_objects[j], geometry_pose(*obstacle_of(fixed_objects[j])));
    }
    rebuild_requests();  // also takes every margin and box, all checked above
}

void Collision::update_depth_map(const std::shared_ptr<Obstacle>& obstacle) {
    if (!obstacle || !std::holds_alternative<DepthMap>(obstacle->collision)) {
        return;
    }
    const auto& owners = world->fixed_objects.all_owners();
    const auto position = std::size_t(std::find(owners.begin(), owners.end(), obstacle.get()) - owners.begin());
    if (position == owners.size()) {
        return;
    }
    auto* const found = &world->fixed_objects[position];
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
            throw OrvaltError("environment",
                              "The depths of " + depth_map_name(*obstacle) + " have " + std::to_string(heights.rows()) +
                                  " rows and " + std::to_string(heights.cols()) + " columns, but it was added with " +
                                  std::to_string(grid.rows()) + " rows and " + std::to_string(grid.cols()) +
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
    world->fixed_boxes.store_box(position, *found);
}

}  // namespace orvalt
