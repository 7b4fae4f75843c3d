/*
 * Draws identities and revisions from two separate process-wide counters and writes them into
 * arms. Identities are compared for equality, revisions for which is larger. The limits snapshot
 * taken here is what written() later compares against.
 */
#include "robot_records.hpp"

#include <atomic>
#include <map>
#include <set>

namespace orvalt::detail {

std::uint64_t RobotRecords::next_identity() {
    static std::atomic<std::uint64_t> counter {0};
    return ++counter;
}

// Shared by every arm: two arms of one identity (an arm and its clone) never reach the same
// revision by different changes.
std::uint64_t RobotRecords::next_revision() {
    static std::atomic<std::uint64_t> counter {0};
    return ++counter;
}

void RobotRecords::keep_identities_apart(const std::vector<std::shared_ptr<RobotArm>>& arms) {
    std::map<std::uint64_t, RobotArm*> first_made;
    for (const auto& arm : arms) {
        const auto [found, added] = first_made.try_emplace(arm->identity, arm.get());
        // The lowest stamp wins: stamps 7 then 4 under one identity leave the arm stamped 4 as
        // keeper.
        if (!added && arm->order_stamp < found->second->order_stamp) {
            found->second = arm.get();
        }
    }
    std::set<const RobotArm*> seen;
    for (const auto& arm : arms) {
        // A repeated arm must stop at the seen test: once renumbered, its identity is missing from
        // first_made and at() would throw.
        if (seen.insert(arm.get()).second && first_made.at(arm->identity) != arm.get()) {
            take_new_identity(*arm);
        }
    }
}

void RobotRecords::take_base(RobotArm& arm, const RobotArm& source) {
    arm.origin = source.origin;
    arm.link_frames.at(0) = source.get_link_frame(0);
    // Copied, not drawn anew, so neither base counts as changed later.
    arm.base_revision = source.base_revision;
}

void RobotRecords::stamp_tool(RobotArm& arm, std::size_t tool) {
    arm.attachments_revision = next_revision();
    // Shares one draw, so the tool changed last matches attachments_revision.
    arm.tool_revisions.at(tool) = arm.attachments_revision;
}

void RobotRecords::take_limits(Robot& copy) {
    for (auto arm = copy.get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = copy.get_next_arm(arm)) {
        for (std::size_t k = 0; k < limits.size(); ++k) {
            arm->taken_limits[k] = (*arm).*limits[k];
        }
    }
}

}  // namespace orvalt::detail
