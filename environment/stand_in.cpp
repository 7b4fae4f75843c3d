// While a robot plans in place of the arms it binds to, its own link objects stand in the world
// for theirs; the world gets its own back, at the poses they had, when the plan ends.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <orvalt/environment/collision.hpp>
#include <orvalt/robots/robot.hpp>

#include "../robots/robot_records.hpp"
#include "broadphase.hpp"
#include "collision_world.hpp"

namespace orvalt {

bool Collision::holds_geometry_of(const RobotArm& arm) const {
    const auto found = world->robot_links.find(detail::RobotRecords::identity(arm));
    return found != world->robot_links.end() && found->second.built_from &&
           arm.same_geometry(*found->second.built_from);
}

//! The entries a stand-in took out of the world, by key; none for an arm the world did not hold.
struct Collision::StandIn::Kept {
    std::vector<std::pair<std::uint64_t, std::optional<RobotLinks>>> entries;
};

Collision::StandIn::StandIn() noexcept = default;

Collision::StandIn::StandIn(StandIn&& other) noexcept
    : collision(std::exchange(other.collision, nullptr)), kept(std::move(other.kept)) {}

Collision::StandIn& Collision::StandIn::operator=(StandIn&& other) noexcept {
    if (this != &other) {
        release();
        collision = std::exchange(other.collision, nullptr);
        kept = std::move(other.kept);
    }
    return *this;
}

Collision::StandIn::~StandIn() { release(); }

void Collision::StandIn::release() noexcept {
    if (!kept) {
        return;
    }
    const auto entries = std::move(kept);
    try {
        collision->give_back(*entries);
    } catch (...) {
        // Only memory can run out here; the entries given back stay and the next update_robot
        // builds the requests.
    }
}

void Collision::give_back(StandIn::Kept& kept) {
    for (auto& [key, entry] : kept.entries) {
        if (entry) {
            world->robot_links[key] = std::move(*entry);
        } else {
            world->robot_links.erase(key);
        }
    }
    rebuild_requests();
    recent_collision_count = 0;
}

Collision::StandIn Collision::stand_in(const std::shared_ptr<Robot>& robot, const std::vector<ArmBinding>& arms) {
    // Every plan meets the fixed obstacles' values as update_robot would.
    check_fixed_obstacles(*world);
    StandIn guard;
    if (std::all_of(arms.begin(), arms.end(), [](const ArmBinding& bound) { return bound.own_geometry; })) {
        return guard;
    }
    // The kept entries leave the world for the time being; each leaves behind the body its arm
    // sits on, which update_robot keeps for an arm on its own.
    auto kept = std::make_unique<StandIn::Kept>();
    for (const auto& bound : arms) {
        const auto found = world->robot_links.find(bound.entry);
        if (found == world->robot_links.end()) {
            kept->entries.emplace_back(bound.entry, std::nullopt);
            continue;
        }
        kept->entries.emplace_back(bound.entry, std::move(found->second));
        found->second = RobotLinks {};
        found->second.arm = bound.arm;
        found->second.body = kept->entries.back().second->body;
    }
    try {
        update_robot(robot);
    } catch (...) {
        give_back(*kept);
        throw;
    }
    guard.collision = this;
    guard.kept = std::move(kept);
    return guard;
}

//! The poses of each kept entry's link objects, in the order of its links.
struct Collision::KeptPoses::Kept {
    std::vector<std::pair<std::uint64_t, std::vector<coal::Transform3s>>> entries;
};

Collision::KeptPoses::KeptPoses() noexcept = default;

Collision::KeptPoses::KeptPoses(KeptPoses&& other) noexcept
    : collision(std::exchange(other.collision, nullptr)), kept(std::move(other.kept)) {}

Collision::KeptPoses& Collision::KeptPoses::operator=(KeptPoses&& other) noexcept {
    if (this != &other) {
        put_back();
        collision = std::exchange(other.collision, nullptr);
        kept = std::move(other.kept);
    }
    return *this;
}

Collision::KeptPoses::~KeptPoses() { put_back(); }

void Collision::KeptPoses::put_back() noexcept {
    if (!kept) {
        return;
    }
    for (const auto& [key, poses] : kept->entries) {
        const auto found = collision->world->robot_links.find(key);
        if (found == collision->world->robot_links.end() || found->second.links.size() != poses.size()) {
            continue;
        }
        for (std::size_t i = 0; i < poses.size(); ++i) {
            found->second.links[i].object.setTransform(poses[i]);
            compute_world_box(found->second.links[i].object);
        }
    }
    kept.reset();
}

Collision::KeptPoses Collision::keep_poses(const std::vector<ArmBinding>& arms) {
    KeptPoses guard;
    auto kept = std::make_unique<KeptPoses::Kept>();
    for (const auto& bound : arms) {
        const auto found = world->robot_links.find(bound.entry);
        if (found == world->robot_links.end()) {
            continue;
        }
        std::vector<coal::Transform3s> poses;
        poses.reserve(found->second.links.size());
        for (const auto& link : found->second.links) {
            poses.push_back(link.object.getTransform());
        }
        kept->entries.emplace_back(bound.entry, std::move(poses));
    }
    guard.collision = this;
    guard.kept = std::move(kept);
    return guard;
}

}  // namespace orvalt
