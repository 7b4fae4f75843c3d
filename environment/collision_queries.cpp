#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/mirvek/trajectory.hpp>

#include "broadphase.hpp"
#include "../robots/robot_records.hpp"
#include "collision_world.hpp"
#include "pair_query.hpp"

namespace orvalt {

namespace {

//! Whether two arms of the world sit on one robot's body: both entries sit on the same body, or
//! the robot being checked holds both arms. Which object stands for the robot or for one of its
//! arms does not matter: a copy that plans in its place, under the same arm identities, shares the
//! body just the same.
bool share_body(const Robot& checked, const Collision::RobotLinks& own, std::size_t other_id,
                const Collision::RobotLinks& other) {
    if (!own.body.owner_before(other.body) && !other.body.owner_before(own.body)) {
        return true;
    }
    if (checked.as_arm() != nullptr) {
        return false;  // a single arm holds no other arm
    }
    for (auto arm = checked.get_next_arm(std::shared_ptr<const RobotArm> {}); arm; arm = checked.get_next_arm(arm)) {
        if (detail::RobotRecords::identity(*arm) == other_id) {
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

}  // namespace

void Collision::update_joint_position(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position) {
    robot->forward_position(joint_position.data());
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto found = world->robot_links.find(detail::RobotRecords::identity(*arm));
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
                                             const coal::CollisionObject& other, PreparedTest& prepared,
                                             coal::CollisionRequest& request, float& min_distance, double widening,
                                             bool contacts) {
    auto& result = collision.world->result;
    result.clear();
    const coal::ComputeCollision* test = prepared.get(link, other);
    if (test == nullptr) {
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
        // As for a plain margin: the solver must not give up on a pair within the contact
        // threshold beyond the widened margin.
        widened.distance_upper_bound = widened.security_margin + widened.collision_distance_threshold;
        widened.enable_contact = contacts;
        return !query_pair(*test, link.getTransform(), other.getTransform(), widened, result) || result.isCollision();
    }
    const bool switched = request.enable_contact;
    request.enable_contact = contacts;
    const bool answered = query_pair(*test, link.getTransform(), other.getTransform(), request, result);
    request.enable_contact = switched;
    if (answered) {
        request.updateGuess(result);
        if (!result.isCollision()) {
            return false;
        }
    }
    collision.detail = CollisionDetail {obstacle_of(link), obstacle_of(other)};
    if constexpr (MinimumDistance) {
        const float margin = static_cast<float>(request.security_margin - 1e-6);
        // A pair without an answer has no depth: it counts as touching its margin.
        const float distance = answered ? static_cast<float>(result.getContact(0).penetration_depth) : margin;
        min_distance = std::min(min_distance, std::min(margin, distance));
    }
    return true;
}

template <bool MinimumDistance, bool Widened>
static bool test_pair(Collision& collision, const coal::CollisionObject& link, const coal::CollisionObject& other,
                      PreparedTest& test, coal::CollisionRequest& request, float& min_distance, double widening,
                      bool contacts) {
    if (!boxes_within(link.getAABB(), other.getAABB(), request.security_margin + widening)) {
        return false;
    }
    return test_near_pair<MinimumDistance, Widened>(collision, link, other, test, request, min_distance, widening,
                                                    contacts);
}

//! The fixed objects near the box around the arm's links above its base, ascending: each link then
//! looks at these only.
template <bool Widened, class AboveBase>
static void find_near_arm(std::vector<std::uint32_t>& near_arm,
                          const std::vector<Collision::LinkCollisionObject>& links, FixedBoxes& fixed_boxes,
                          AboveBase&& above_base, const double* widening) {
    near_arm.clear();
    if (fixed_boxes.size() == 0) {
        return;
    }
    std::optional<coal::AABB> arm_box;
    bool unordered = false;  // a box with a NaN is near everything, as each link's own test finds
    for (std::size_t p = 0; p < links.size(); ++p) {
        if (above_base(p)) {
            const coal::AABB box = link_box_for<Widened>(links[p].object, Widened ? widening[p] : 0.0);
            unordered |= box.min_.hasNaN() || box.max_.hasNaN();
            arm_box = arm_box ? *arm_box + box : box;
        }
    }
    if (arm_box) {
        if (unordered) {
            arm_box->min_[0] = std::numeric_limits<double>::quiet_NaN();  // the sum of boxes may drop it
        }
        fixed_boxes.find_near(*arm_box, near_arm);
    }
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
        const auto found = world->robot_links.find(detail::RobotRecords::identity(*arm));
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
        auto& near_arm = world->near_arm;
        find_near_arm<Widened>(near_arm, links, fixed_boxes, above_base, widening);
        for (std::size_t p = links.size(); p-- > 0;) {
            auto& link = links[p];
            const double grown = Widened ? widening[p] : 0.0;
            const bool base = !above_base(p);
            const coal::AABB box = link_box_for<Widened>(link.object, grown);
            // Pairs in the order of the objects: the first hit ends a state check, and each pair's
            // solver starts from where its last test ended.
            for (std::size_t k = 0; !base && k < near_arm.size(); ++k) {
                const std::size_t j = near_arm[k];
                if (!fixed_box_near(box, fixed_boxes, j)) {
                    continue;
                }
                const std::size_t slot = fixed_objects.slot(j);
                if (test_near_pair<MinimumDistance, Widened>(*this, link.object, fixed_objects[j],
                                                             link.fixed_tests[slot], link.fixed_requests[slot],
                                                             min_distance, grown, contacts)) {
                    if constexpr (!MinimumDistance) {
                        return true;
                    }
                    collides = true;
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
                auto& tests = link.robot_tests.find(other_id)->second;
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
    const RobotArm* arm = robot->as_arm();
    const auto found =
        arm != nullptr ? world->robot_links.find(detail::RobotRecords::identity(*arm)) : world->robot_links.end();
    if (arm == nullptr || found == world->robot_links.end() || widening.size() < found->second.links.size()) {
        throw OrvaltError("environment", "A widened check needs a single arm of the collision world and one widening "
                                         "per link object of it.");
    }
    float unused = std::numeric_limits<float>::max();
    return check_posed<false, true>(robot, unused, query.contacts, widening.data());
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
