// The bound on how far the link objects of an arm move while its joints move within given extents:
// the link speeds of a pose, and the widening of each object's margins that covers a run of samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../robots/robot_records.hpp"
#include "collision_world.hpp"

namespace orvalt {

namespace {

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

//! The most link objects of an arm whose speeds are bounded.
constexpr std::size_t most_objects = 64;

//! Each link object as a sphere about the centre of its box that holds the box, and the link it
//! moves with; at most most_objects of them.
void bounding_spheres(const std::vector<Collision::LinkCollisionObject>& links,
                      std::array<std::array<double, 3>, most_objects>& centres, std::array<double, most_objects>& radii,
                      std::array<std::size_t, most_objects>& link_of) {
    for (std::size_t l = 0; l < links.size(); ++l) {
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

bool Collision::link_speeds(const std::shared_ptr<Robot>& robot, LinkSpeeds& speeds) const {
    // One arm only: the bound follows one chain, and a robot of several arms takes plain checks.
    const auto* arm = robot->as_arm();
    if (arm == nullptr) {
        return false;
    }
    const auto found = world->robot_links.find(detail::RobotRecords::identity(*arm));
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
    std::array<std::array<double, 3>, most_objects> centres;
    std::array<double, most_objects> radii;
    std::array<std::size_t, most_objects> link_of;
    if (objects > most_objects) {
        return false;
    }
    bounding_spheres(links, centres, radii, link_of);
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

}  // namespace orvalt
