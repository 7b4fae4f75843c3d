#pragma once

// The collision library's side of the collision world. Only the library's sources and its tests
// include this header; the public one keeps the collision library out of users' builds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <coal/collision.h>
#include <coal/collision_data.h>
#include <coal/collision_object.h>

#include <orvalt/core/frame.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/mirvek/trajectory.hpp>
#include <orvalt/robots/robot.hpp>

#include "broadphase.hpp"
#include "fixed_objects.hpp"

namespace orvalt {

//! The collision library's prepared test of one pair: it keeps its solver's memory from call to
//! call, where a plain library call would allocate a solver every time. It is made where a check
//! first reaches the pair, from the two geometries as they are then: most pairs of a large scene
//! never pass the box pre-tests, and a made test takes 1,184 bytes. A made test answers as one made
//! in advance would: the solver's warm start lives in the pair's request. Whoever replaces either
//! geometry of the pair resets it.
class PreparedTest {
public:
    PreparedTest() = default;
    //! A copy is made afresh where it is first used, which answers the same.
    PreparedTest(const PreparedTest&) {}
    PreparedTest(PreparedTest&&) noexcept = default;
    PreparedTest& operator=(const PreparedTest& other) {
        if (this != &other) {
            test_.reset();
        }
        return *this;
    }
    PreparedTest& operator=(PreparedTest&&) noexcept = default;
    ~PreparedTest() = default;

    //! The test of the two geometries, made on the first call; null for a pair the library cannot
    //! test (two height fields), which is asked again on the next call.
    const coal::ComputeCollision* get(const coal::CollisionObject& a, const coal::CollisionObject& b);
    void reset() { test_.reset(); }
    bool made() const { return test_ != nullptr; }

private:
    std::unique_ptr<coal::ComputeCollision> test_;
};

inline const coal::ComputeCollision* PreparedTest::get(const coal::CollisionObject& a, const coal::CollisionObject& b) {
    if (!test_) {
        try {
            test_ = std::make_unique<coal::ComputeCollision>(a.collisionGeometry().get(), b.collisionGeometry().get());
        } catch (const std::invalid_argument&) {
            return nullptr;  // not a pair the library can test
        }
    }
    return test_.get();
}

//! One geometry of one link obstacle of an arm, with its requests against everything it meets.
struct Collision::LinkCollisionObject {
    //! The user data is the link's obstacle, owned by the arm.
    coal::CollisionObject object;
    //! 0 for the base, 1 to the degrees of freedom for links, then the end effector, then the item.
    std::size_t link_index;
    //! The pose of the geometry relative to its link frame.
    Frame local_frame;
    //! One per slot of the fixed objects (World::fixed_objects), same slot; a free slot's is left over.
    SlotList<coal::CollisionRequest> fixed_requests;
    //! One per link object of the same arm, same index, up to the last one the self check tests
    //! this object against: the many parts of one link (an end effector of many convex parts) hold
    //! nothing for each other, which would grow with the square of their number.
    std::vector<coal::CollisionRequest> link_requests;
    //! Per other arm identity, one per link object of that arm, same index.
    std::unordered_map<std::size_t, std::vector<coal::CollisionRequest>> robot_requests;

    // The library's prepared test of each pair, beside its request, made where a check first
    // reaches the pair (PreparedTest). The fixed objects' by slot, like fixed_requests.
    SlotList<PreparedTest> fixed_tests;
    std::vector<PreparedTest> link_tests;
    std::unordered_map<std::size_t, std::vector<PreparedTest>> robot_tests;
    //! Whether local_frame is the identity bit for bit, so that posing the object copies its link frame.
    bool identity_local_frame {false};
};

//! The link objects of one arm, in the order the arm reports its link obstacles.
struct Collision::RobotLinks {
    std::shared_ptr<RobotArm> arm;
    std::vector<LinkCollisionObject> links;
    //! The robot whose update built the entry; only compared, to find arms it has given up.
    std::weak_ptr<Robot> robot;
    //! The robot whose body the arm sits on, only compared: the robot whose update built the
    //! entry, unless an arm on its own took the entry over. Such an arm stands in for the arm of
    //! the same identity (a copy that plans for one arm of a dual-arm robot) and still sits on its body.
    std::weak_ptr<Robot> body;
    //! The arm's end effector and item revision the links were built from.
    std::uint64_t attachments_revision {0};
    //! The arm as it was when the links were built, to tell whether they are still its own.
    std::shared_ptr<const RobotArm> built_from;
    //! The self-collision distance the links' link_requests were made for.
    std::size_t self_pair_distance {0};
};

struct Collision::World {
    //! One per geometry of every fixed obstacle, in the order of addition; the user data is the
    //! obstacle, kept alive by the environment.
    FixedObjects fixed_objects;
    //! The boxes and margins of fixed_objects, same index. Whatever adds, removes or moves a fixed
    //! object, or sets the margins of its requests, updates these too.
    FixedBoxes fixed_boxes;
    //! The depth map each depth-map obstacle's height field was last built from, so that a
    //! refused update can give the obstacle back the depths the world still holds.
    std::unordered_map<const Obstacle*, DepthMap> accepted_depth_maps;
    //! Keyed by the arm's identity (detail::RobotRecords::identity), which no environment or dual-arm robot
    //! renumbers: a copy of the arm stands for it under the same key.
    std::unordered_map<std::size_t, RobotLinks> robot_links;

    //! Reused by every pair test, so that a warm query allocates nothing.
    coal::CollisionResult result;
    //! A pair's request with its margin widened, for the widened state check.
    coal::CollisionRequest widened_request;
    //! The sample position of a trajectory check, and one position for all dynamic robots.
    std::vector<double> position;
    //! Where the latest posed sample and the latest sample looked ahead at fell in the trajectory.
    mirvek::Trajectory::SampleHint pose_hint, ahead_hint;
    std::vector<double> dynamic_position;
    //! For the walk over the samples of a path: the positions of the samples looked at, at their
    //! places row after row, per sample whether its row is there and whether it is known free, one
    //! row, the joints' extents over a run, and the link speeds where the run is tried.
    std::vector<double> ahead, row, extent;
    std::vector<std::uint8_t> known, covered;
    LinkSpeeds speeds;
    //! Per link object, how far a widened check grows its margins.
    std::vector<double> widening;

    //! Where the latest decisions of the distance checks and of the first-hit checks coarse to
    //! fine fell along their paths, as fractions of the duration: the hit, the sample that ended a
    //! distance check early, or the deepest one of a full distance check that collided. Those
    //! checks look first at the nearest samples; only how soon they decide depends on it.
    //! Apart from Collision's recent_collision_fractions, which callers read as the ring of the
    //! first-hit check in order alone, reset by update_robot.
    std::array<double, 3> hits {};
    std::size_t hit_count {0};
    //! The value of the latest enable_distance: whether the checks that carry no query of their
    //! own compute contacts.
    bool contact_enabled {false};
    //! The fixed objects whose boxes come near the box around all of an arm's links, ascending.
    std::vector<std::uint32_t> near_arm;
};

//! Whether the self check tests link object p of an arm against its link object i: they are more
//! than `distance` list positions and at least `distance` link indices apart, as neighbouring
//! links touch by design.
inline bool is_self_pair(const std::vector<Collision::LinkCollisionObject>& links, std::size_t p, std::size_t i,
                         std::size_t distance) {
    return i + distance < p && links[p].link_index >= links[i].link_index + distance;
}

//! The link object's request against fixed object j, of the position in the order of addition.
inline const coal::CollisionRequest& fixed_request(const Collision::World& world,
                                                   const Collision::LinkCollisionObject& link, std::size_t j) {
    return link.fixed_requests[world.fixed_objects.slot(j)];
}
inline const PreparedTest& fixed_test(const Collision::World& world, const Collision::LinkCollisionObject& link,
                                      std::size_t j) {
    return link.fixed_tests[world.fixed_objects.slot(j)];
}

inline const Obstacle* obstacle_of(const coal::CollisionObject& object) {
    return static_cast<const Obstacle*>(object.getUserData());
}

inline bool is_height_field(const coal::CollisionObject& object) {
    return object.collisionGeometry()->getObjectType() == coal::OT_HFIELD;
}

//! Poses the object at the frame and takes its world box.
inline void pose(coal::CollisionObject& object, const Frame& frame) {
    object.setTransform(frame.linear(), frame.translation());
    object.computeAABB();
}

//! The collision library's transform of a frame.
inline coal::Transform3s to_transform(const Frame& frame) {
    return coal::Transform3s(frame.linear(), frame.translation());
}

//! The most that the hull shapes of large convex meshes kept on one thread for reuse take, with
//! the copies of their meshes, in bytes.
inline constexpr std::size_t hull_cache_max_bytes = std::size_t {32} << 20;

//! What those kept on the calling thread take now.
std::size_t thread_hull_cache_bytes();

//! The collision library tests no pair of two height fields (depth maps): such a pair is refused
//! where it would enter the world, naming both obstacles.
[[noreturn, gnu::cold, gnu::noinline]] void refuse_depth_map_pair(const coal::CollisionObject& a,
                                                                  const coal::CollisionObject& b);

//! Refuses the values of a fixed obstacle that the world cannot take: a safety margin that is not
//! a finite, non-negative distance, an origin that holds a value that is not a finite number.
void check_fixed_values(const Obstacle& obstacle);

//! Refuses the values of a link obstacle that the world cannot take: an origin that holds a value
//! that is not a finite number. Its safety margin is never read.
void check_link_values(const Obstacle& obstacle);

//! check_link_values for every link obstacle the world's arms hold now, which their next
//! update_robot takes: a value written on one since is refused by every change of the world.
void check_link_obstacles(const Collision::World& world);

//! check_fixed_values for every obstacle of the world's fixed objects, before a rebuild takes their
//! margins, then check_link_obstacles.
void check_fixed_obstacles(const Collision::World& world);

//! The half-turn about x under every height field, which puts each depth along +z.
Frame depth_map_turn();

//! The local pose of an obstacle's geometry: its origin, turned for a depth map.
Frame geometry_pose(const Obstacle& obstacle);

}  // namespace orvalt
