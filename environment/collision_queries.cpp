#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/trajectory.hpp>

#include "broadphase.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

//! Whether two arms of the world sit on one robot's body: the same robot's update built both
//! entries, or the robot being checked holds both arms. Which object stands for the robot does not
//! matter: a copy that plans in its place, under the same arm ids, shares the body just the same.
bool share_body(const Robot& checked, const Collision::RobotLinks& own, std::size_t other_id,
                const Collision::RobotLinks& other) {
    if (!own.robot.owner_before(other.robot) && !other.robot.owner_before(own.robot)) {
        return true;
    }
    if (checked.as_arm() != nullptr) {
        return false;  // a single arm holds no other arm
    }
    for (auto arm = checked.get_next_arm(std::shared_ptr<const RobotArm> {}); arm; arm = checked.get_next_arm(arm)) {
        if (arm->id == other_id) {
            return true;
        }
    }
    return false;
}

//! The pose of a link object: its link frame times its local frame, bit for bit as the product of
//! the two frames gives it. For an exact identity local frame and a finite link frame, the sum
//! behind each element of the product has one term that may not be zero, the element itself (times
//! 1), and terms of the row's other rotation elements times +0; every such sum is the element itself,
//! except that a sum of zeros is -0 only when all its terms are -0, whatever the order of the sum.
void pose_link_object(coal::Transform3s& pose, const Frame& link_frame, const Frame& local_frame,
                      bool identity_local_frame) {
    const auto& m = link_frame.matrix();
    // Zero times a number is zero, times an infinity or a NaN a NaN; a sum that overflows only
    // sends a finite frame the long way.
    const auto finite = [&] {
        double probe = 0.0;
        for (int c = 0; c < 4; ++c) {
            probe += (m(0, c) + m(1, c) + m(2, c)) * 0.0;
        }
        return probe == 0.0;
    };
    if (!identity_local_frame || !finite()) {
        const Frame frame = link_frame * local_frame;
        pose.rotation() = frame.linear();
        pose.translation() = frame.translation();
        return;
    }
    // Adding the row's zero leaves every other element as it is and gives a zero its sign: -0
    // only when the row's rotation elements are all negative, so that their zeros are -0 already,
    // and the translation's is -0 only when it is -0 itself.
    for (int r = 0; r < 3; ++r) {
        const bool negative_row = std::signbit(m(r, 0)) & std::signbit(m(r, 1)) & std::signbit(m(r, 2));
        const double zero = negative_row ? -0.0 : 0.0;
        pose.rotation()(r, 0) = m(r, 0) + zero;
        pose.rotation()(r, 1) = m(r, 1) + zero;
        pose.rotation()(r, 2) = m(r, 2) + zero;
        pose.translation()[r] = m(r, 3) + zero;
    }
}

//! Fills the chain of the link speeds where every degree of freedom drives one joint and the
//! driven joints start at links in the chain's order, so that the first joints of the chain alone
//! move each row; leaves it empty otherwise. link_of holds the link of each of the objects.
void chain_order(const std::size_t* link_of, std::size_t objects, const RobotArm::JointDrive* drives,
                 std::size_t joints, Collision::LinkSpeeds& speeds) {
    auto& chain_dofs = speeds.chain_dofs;
    auto& chain_slides = speeds.chain_slides;
    auto& movers = speeds.movers;
    const auto fail = [&] {
        chain_dofs.clear();
        chain_slides.clear();
        movers.clear();
    };
    std::uint64_t seen = 0;
    // The chain index of each driven joint; the caller takes chains of at most 32 joints.
    std::array<std::size_t, 32> chain {};
    std::size_t driven = 0;
    if (joints > chain.size()) {
        return fail();
    }
    // Sized before they are filled, so that a chain like the last one is written in place.
    chain_dofs.resize(joints);
    chain_slides.resize(joints);
    for (std::size_t j = 0; j < joints; ++j) {
        if (drives[j].dof < 0) {
            continue;
        }
        const auto m = static_cast<std::size_t>(drives[j].dof);
        if (m >= 64 || (seen >> m & 1U) != 0) {
            return fail();
        }
        seen |= std::uint64_t {1} << m;
        chain_dofs[driven] = m;
        chain_slides[driven] = drives[j].slide == 0.0 ? 0.0 : std::abs(drives[j].slide);
        chain[driven++] = j;
    }
    chain_dofs.resize(driven);
    chain_slides.resize(driven);
    // Where the driven joints start at links in the chain's order, the joints that move a link
    // object are the first ones, as they are for an axis point.
    for (std::size_t k = 1; k < driven; ++k) {
        if (drives[chain[k]].first_link < drives[chain[k - 1]].first_link) {
            return fail();
        }
    }
    movers.resize(objects + joints);
    for (std::size_t l = 0; l < objects; ++l) {
        std::size_t count = 0;
        while (count < driven && link_of[l] >= drives[chain[count]].first_link) {
            ++count;
        }
        movers[l] = count;
    }
    std::size_t before = 0;
    for (std::size_t k = 0; k < joints; ++k) {
        while (before < driven && chain[before] < k) {
            ++before;
        }
        movers[objects + k] = before;
    }
}

}  // namespace

//! The widening of every row along a chain of single joints. A point's speed about a joint's axis
//! is its distance from the axis point, which the joint itself and every joint before it leave as
//! it is, since they move both alike: only the joints after it change it, by at most how far they
//! move the point. So, from the last joint that moves a row back to the first, each joint moves
//! it by at most its extent times its distance from the axis plus what the joints after it move it.
bool Collision::chain_widening(const LinkSpeeds& speeds, const std::vector<double>& extent,
                               std::vector<double>& widening) {
    const std::size_t dofs = speeds.dofs;
    const std::size_t rows = speeds.movers.size();
    if (rows * dofs != speeds.speed.size() || speeds.chain_slides.size() != speeds.chain_dofs.size()) {
        return false;
    }
    // Link speeds can be filled in by hand: a chain that names a degree of freedom beyond them, or
    // a row moved by more joints than the chain has, has no bound.
    for (const std::size_t m : speeds.chain_dofs) {
        if (m >= dofs) {
            return false;
        }
    }
    for (const std::size_t count : speeds.movers) {
        if (count > speeds.chain_dofs.size()) {
            return false;
        }
    }
    // Kept beyond the bound for the collision library's rounding of distances.
    constexpr double slack = 1e-4;
    // Past a quarter radian of turns in all, a widened check fails more often than it covers its
    // samples: the caller tries a shorter run instead.
    double turned = 0.0;
    for (std::size_t m = 0; m < dofs; ++m) {
        turned += extent[m] * speeds.turning[m];
    }
    if (!(turned < 0.25)) {
        return false;
    }
    widening.resize(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const double* speed = speeds.speed.data() + r * dofs;
        double moved = 0.0;
        for (std::size_t k = speeds.movers[r]; k-- > 0;) {
            const std::size_t m = speeds.chain_dofs[k];
            const double slide = speeds.chain_slides[k];
            moved += extent[m] * (slide != 0.0 ? slide : speed[m] + moved);
        }
        if (!std::isfinite(moved)) {
            return false;
        }
        widening[r] = moved + slack;
    }
    return true;
}

void Collision::update_joint_position(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position) {
    robot->forward_position(joint_position.data());
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(arm->id);
        if (found == world->robot_links.end()) {
            continue;
        }
        coal::Transform3s pose;
        for (auto& link : found->second.links) {
            pose_link_object(pose, arm->get_link_frame(link.link_index), link.local_frame, link.identity_local_frame);
            link.object.setTransform(pose);
            compute_world_box(link.object);
        }
    }
}

//! One pair whose boxes are near: the checked link object first. On a hit, the pair goes into
//! detail and, for the minimum-distance form, its signed distance (at most its margin less 1e-6)
//! into min_distance. Out of line, so that the many pairs the box pre-test rejects stay cheap.
//! Widened: the pair is tested with its margin grown by `widening`, on a copy of its request, so
//! that its solver state stays that of its plain tests, and a hit goes nowhere. Contacts are
//! computed as the call asks; the request keeps the setting of enable_distance.
template <bool MinimumDistance, bool Widened>
[[gnu::noinline]] static bool test_near_pair(Collision& collision, const coal::CollisionObject& link,
                                             const coal::CollisionObject& other,
                                             const std::optional<coal::ComputeCollision>& test,
                                             coal::CollisionRequest& request, float& min_distance, double widening,
                                             bool contacts) {
    auto& result = collision.world->result;
    result.clear();
    if (!test) {
        // Only two depth maps make such a pair. They are refused where they enter the world,
        // unless a later change of the self-collision distance brought two of one arm together.
        refuse_depth_map_pair(link, other);
    }
    if (posed_boxes_apart(link, other, request.security_margin + widening)) {
        return false;
    }
    if constexpr (Widened) {
        auto& widened = collision.world->widened_request;
        widened = request;
        widened.security_margin += widening;
        widened.enable_contact = contacts;
        (*test)(link.getTransform(), other.getTransform(), widened, result);
        return result.isCollision();
    }
    const bool switched = request.enable_contact;
    request.enable_contact = contacts;
    (*test)(link.getTransform(), other.getTransform(), request, result);
    request.enable_contact = switched;
    request.updateGuess(result);
    if (!result.isCollision()) {
        return false;
    }
    collision.detail = CollisionDetail {obstacle_of(link), obstacle_of(other)};
    if constexpr (MinimumDistance) {
        const float margin = static_cast<float>(request.security_margin - 1e-6);
        const float distance = static_cast<float>(result.getContact(0).penetration_depth);
        min_distance = std::min(min_distance, std::min(margin, distance));
    }
    return true;
}

template <bool MinimumDistance, bool Widened>
static bool test_pair(Collision& collision, const coal::CollisionObject& link, const coal::CollisionObject& other,
                      const std::optional<coal::ComputeCollision>& test, coal::CollisionRequest& request,
                      float& min_distance, double widening, bool contacts) {
    if (!boxes_within(link.getAABB(), other.getAABB(), request.security_margin + widening)) {
        return false;
    }
    return test_near_pair<MinimumDistance, Widened>(collision, link, other, test, request, min_distance, widening,
                                                    contacts);
}


template <bool MinimumDistance, bool Widened>
bool Collision::check_posed(const std::shared_ptr<Robot>& robot, float& min_distance, bool contacts,
                            const double* widening) {
    static_assert(!(MinimumDistance && Widened));
    bool collides = false;
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    auto& fixed_objects = world->fixed_objects;
    auto& fixed_boxes = world->fixed_boxes;
    assert(fixed_boxes.size() == fixed_objects.size());
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(arm->id);
        if (found == world->robot_links.end()) {
            continue;  // an arm the world does not know has nothing to collide with
        }
        if (found->second.self_pair_distance != distance) {
            prepare_self_pairs(found->second);  // the distance changed since the pairs were made
        }
        auto& links = found->second.links;
        // The base stands on its mounting, which is often a fixed obstacle: it would touch it in
        // every state.
        const auto above_base = [&](std::size_t p) { return links[p].link_index != 0; };
        // The box pre-tests save 2.1× of a plan's time on the bench's shelf and 5.5× in its
        // clutter (benchmarks/RESULTS.md).
        // One pass over the fixed objects finds those near the box around the arm's links; each
        // link then looks at these only.
        auto& near_arm = world->near_arm;
        near_arm.assign((fixed_objects.size() + 63) / 64, 0);
        if (!near_arm.empty()) {
            std::optional<coal::AABB> arm_box;
            bool unordered = false;  // a box with a NaN is near everything, as each link's own test finds
            for (std::size_t p = 0; p < links.size(); ++p) {
                if (above_base(p)) {
                    const coal::AABB box = link_box_for<Widened>(links[p].object, Widened ? widening[p] : 0.0);
                    unordered |= box.min_.hasNaN() || box.max_.hasNaN();
                    arm_box = arm_box ? *arm_box + box : box;
                }
            }
            for (std::size_t c = 0; arm_box && c < near_arm.size(); ++c) {
                const std::size_t count = std::min<std::size_t>(64, fixed_objects.size() - c * 64);
                near_arm[c] = !unordered  ? near_fixed_boxes(*arm_box, fixed_boxes, c * 64)
                              : count < 64 ? (std::uint64_t {1} << count) - 1
                                           : ~std::uint64_t {0};
            }
        }
        for (std::size_t p = links.size(); p-- > 0;) {
            auto& link = links[p];
            const double grown = Widened ? widening[p] : 0.0;
            const bool base = !above_base(p);
            const coal::AABB box = link_box_for<Widened>(link.object, grown);
            for (std::size_t c = 0; !base && c < near_arm.size(); ++c) {
                // Pairs in the order of the objects: the first hit ends a state check, and each
                // pair's solver starts from where its last test ended.
                for (auto near = near_arm[c]; near != 0; near &= near - 1) {
                    const std::size_t j = c * 64 + static_cast<std::size_t>(std::countr_zero(near));
                    if (!fixed_box_near(box, fixed_boxes, j)) {
                        continue;
                    }
                    if (test_near_pair<MinimumDistance, Widened>(*this, link.object, fixed_objects[j],
                                                                 link.fixed_tests[j], link.fixed_requests[j],
                                                                 min_distance, grown, contacts)) {
                        if constexpr (!MinimumDistance) {
                            return true;
                        }
                        collides = true;
                    }
                }
            }
            for (std::size_t i = 0; i < link.link_requests.size(); ++i) {
                if (!is_self_pair(links, p, i, distance)) {
                    continue;
                }
                if (test_pair<MinimumDistance, Widened>(*this, link.object, links[i].object, link.link_tests[i],
                                                        link.link_requests[i], min_distance,
                                                        Widened ? grown + widening[i] : 0.0, contacts)) {
                    if constexpr (!MinimumDistance) {
                        return true;
                    }
                    collides = true;
                }
            }
            for (auto& [other_id, other] : world->robot_links) {
                if (other_id == found->first) {
                    continue;
                }
                auto& requests = link.robot_requests.find(other_id)->second;
                const auto& tests = link.robot_tests.find(other_id)->second;
                // Arms of one robot share its body: its bases and the other arm's links below the
                // self-collision distance sit on it or beside it by design, so a base is tested
                // only against the other arm's links from that distance on.
                const bool one_body = share_body(*robot, found->second, other_id, other);
                for (std::size_t w = other.links.size(); w-- > 0;) {
                    if (one_body && (base || other.links[w].link_index == 0) &&
                        std::max(link.link_index, other.links[w].link_index) < distance) {
                        continue;
                    }
                    if (test_pair<MinimumDistance, Widened>(*this, link.object, other.links[w].object, tests[w],
                                                            requests[w], min_distance, grown, contacts)) {
                        if constexpr (!MinimumDistance) {
                            return true;
                        }
                        collides = true;
                    }
                }
            }
        }
    }
    return collides;
}

bool Collision::check_state(const std::shared_ptr<Robot>& robot) {
    return check_state(robot, StateQuery {world->contact_enabled});
}

bool Collision::check_state(const std::shared_ptr<Robot>& robot, const StateQuery& query) {
    float unused = std::numeric_limits<float>::max();
    return check_posed<false>(robot, unused, query.contacts);
}

template <bool MinimumDistance>
bool Collision::check(const std::shared_ptr<Robot>& robot, float& min_distance) {
    return check_posed<MinimumDistance>(robot, min_distance, world->contact_enabled);
}

template bool Collision::check<true>(const std::shared_ptr<Robot>&, float&);
template bool Collision::check_posed<true>(const std::shared_ptr<Robot>&, float&, bool, const double*);

bool Collision::check_state_widened(const std::shared_ptr<Robot>& robot, const std::vector<double>& widening) {
    return check_state_widened(robot, widening, StateQuery {world->contact_enabled});
}

bool Collision::check_state_widened(const std::shared_ptr<Robot>& robot, const std::vector<double>& widening,
                                    const StateQuery& query) {
    const auto found = world->robot_links.find(robot->id);
    if (robot->as_arm() == nullptr || found == world->robot_links.end() ||
        widening.size() < found->second.links.size()) {
        throw OrvaltError("environment", "A widened check needs a single arm of the collision world and one widening "
                                         "per link object of it.");
    }
    float unused = std::numeric_limits<float>::max();
    return check_posed<false, true>(robot, unused, query.contacts, widening.data());
}

bool Collision::link_speeds(const std::shared_ptr<Robot>& robot, LinkSpeeds& speeds) const {
    // One arm only: the bound follows one chain, and a robot of several arms takes plain checks.
    const auto* arm = robot->as_arm();
    if (arm == nullptr) {
        return false;
    }
    const auto found = world->robot_links.find(arm->id);
    if (found == world->robot_links.end()) {
        return false;
    }
    const std::size_t dofs = arm->get_degrees_of_freedom();
    const std::size_t joints = arm->chain_joints();
    constexpr std::size_t most_joints = 32;
    if (dofs > 64 || joints > most_joints) {
        return false;
    }
    const auto& links = found->second.links;
    const std::size_t objects = links.size();
    speeds.dofs = dofs;
    speeds.objects = objects;
    // Sized, then zeroed in one sweep, which the compiler turns into a block clear; assigning fills
    // element by element, out of line.
    speeds.speed.resize((objects + joints) * dofs);
    speeds.turning.resize(dofs);
    std::fill(speeds.speed.begin(), speeds.speed.end(), 0.0);
    std::fill(speeds.turning.begin(), speeds.turning.end(), 0.0);
    std::array<RobotArm::JointDrive, most_joints> drives;
    for (std::size_t j = 0; j < joints; ++j) {
        drives[j] = arm->joint_drive(j);
    }
    // Each link object as a sphere about the centre of its box that holds the box, and the link
    // it moves with.
    constexpr std::size_t most_objects = 64;
    std::array<std::array<double, 3>, most_objects> centres;
    std::array<double, most_objects> radii;
    std::array<std::size_t, most_objects> link_of;
    if (objects > most_objects) {
        return false;
    }
    for (std::size_t l = 0; l < objects; ++l) {
        const auto& geometry = *links[l].object.collisionGeometryPtr();
        const coal::Transform3s& pose = links[l].object.getTransform();
        const coal::Matrix3s& r = pose.getRotation();
        const coal::Vec3s& p = pose.getTranslation();
        const coal::Vec3s& c = geometry.aabb_center;
        // As the library's transform sums them: the first two rows from the left, the third from
        // the right, then the translation.
        centres[l][0] = ((r(0, 0) * c[0] + r(0, 1) * c[1]) + r(0, 2) * c[2]) + p[0];
        centres[l][1] = ((r(1, 0) * c[0] + r(1, 1) * c[1]) + r(1, 2) * c[2]) + p[1];
        centres[l][2] = (r(2, 0) * c[0] + (r(2, 1) * c[1] + r(2, 2) * c[2])) + p[2];
        radii[l] = double(geometry.aabb_radius);
        link_of[l] = links[l].link_index;
    }
    const auto distance = [](const double* a, const Eigen::Vector3d& b) {
        const double x = a[0] - b[0];
        const double y = a[1] - b[1];
        const double z = a[2] - b[2];
        return std::sqrt((x * x + y * y) + z * z);
    };
    std::uint64_t driven = 0;
    // Every term of a speed is a norm, a radius or a slide, none below zero: their total is finite
    // exactly when each is, unless it overflows, which refuses the bound as an infinity would.
    double total = 0.0;
    for (std::size_t j = 0; j < joints; ++j) {
        const auto& drive = drives[j];
        if (drive.dof < 0) {
            continue;
        }
        if (static_cast<std::size_t>(drive.dof) >= dofs) {
            return false;
        }
        const auto m = static_cast<std::size_t>(drive.dof);
        driven |= std::uint64_t {1} << m;
        // A point at distance r from a point of the axis moves at most r per radian about it; a
        // joint that slides moves every point after it alike.
        double* const column = speeds.speed.data() + m;
        // Instantiated apart for turning and sliding joints, so that neither loop asks which.
        const auto add_terms = [&](auto object_term, auto axis_term) {
            for (std::size_t l = 0; l < objects; ++l) {
                if (link_of[l] >= drive.first_link) {
                    const double term = object_term(l);
                    column[l * dofs] += term;
                    total += term;
                }
            }
            for (std::size_t k = j + 1; k < joints; ++k) {
                const double term = axis_term(k);
                column[(objects + k) * dofs] += term;
                total += term;
            }
        };
        if (drive.slide == 0.0) {
            add_terms([&](std::size_t l) { return distance(centres[l].data(), drive.axis_point) + radii[l]; },
                      [&](std::size_t k) { return distance(drives[k].axis_point.data(), drive.axis_point); });
            speeds.turning[m] += 1.0;
        } else {
            const auto slide = [&](std::size_t) { return std::abs(drive.slide); };
            add_terms(slide, slide);
        }
    }
    for (std::size_t m = 0; m < dofs; ++m) {
        // A degree of freedom that no joint of this chain drives moves something the bound misses.
        if ((driven >> m & 1U) == 0) {
            return false;
        }
    }
    chain_order(link_of.data(), objects, drives.data(), joints, speeds);
    return std::isfinite(total);
}

bool Collision::sweep_widening(const LinkSpeeds& speeds, const std::vector<double>& extent,
                               std::vector<double>& widening) {
    const std::size_t dofs = speeds.dofs;
    if (extent.size() < dofs || speeds.turning.size() < dofs) {
        return false;
    }
    if (!speeds.chain_dofs.empty()) {
        return chain_widening(speeds, extent, widening);
    }
    double turned = 0.0;
    for (std::size_t m = 0; m < dofs; ++m) {
        turned += extent[m] * speeds.turning[m];
    }
    // A point's speed about an axis grows with its distance from the axis point, and that distance
    // changes by at most twice the farthest any point moves, D, while both move: a point moves at
    // most its own share plus 2 · turned · D, and D ≤ the largest share + 2 · turned · D.
    if (!(turned < 0.25)) {
        return false;
    }
    const std::size_t rows = dofs > 0 ? speeds.speed.size() / dofs : 0;
    widening.resize(rows);
    double largest = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        double moved = 0.0;
        for (std::size_t m = 0; m < dofs; ++m) {
            moved += extent[m] * speeds.speed[r * dofs + m];
        }
        widening[r] = moved;
        largest = std::max(largest, moved);
    }
    const double farthest = largest / (1.0 - 2.0 * turned);
    if (!std::isfinite(farthest)) {
        return false;
    }
    // Kept beyond the bound for the collision library's rounding of distances.
    constexpr double slack = 1e-4;
    for (auto& w : widening) {
        w += 2.0 * turned * farthest + slack;
    }
    return true;
}

bool Collision::clear_within(const std::shared_ptr<Robot>& robot, const std::vector<double>& extent,
                             const LinkSpeeds& speeds) {
    return clear_within(robot, extent, speeds, StateQuery {world->contact_enabled});
}

bool Collision::clear_within(const std::shared_ptr<Robot>& robot, const std::vector<double>& extent,
                             const LinkSpeeds& speeds, const StateQuery& query) {
    auto& widening = world->widening;
    return sweep_widening(speeds, extent, widening) && !check_state_widened(robot, widening, query);
}

}  // namespace orvalt
