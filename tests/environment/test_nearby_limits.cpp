// The search for a collision-free position near a given one never hands back a position beyond the
// joints' limits: a start beyond them is refused by name.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/robots/models/universal_robots.hpp>

namespace orvalt {
namespace {

TEST(NearbyPositionLimits, AStartBeyondTheLimitsIsRefusedByName) {
    const auto arm = std::make_shared<robots::UniversalUR5e>();
    arm->name = "arm";
    Environment environment(arm);
    const std::vector<double> within {0.0, -1.2, 1.4, -1.8, -1.57, 0.0};
    EXPECT_EQ(environment.get_collision_free_joint_position_nearby(within), within);

    const auto max = arm->get_max_position();
    for (const double beyond : {100.0, -100.0}) {
        auto start = within;
        start[3] = beyond;
        SCOPED_TRACE(beyond);
        try {
            (void)environment.get_collision_free_joint_position_nearby(start);
            ADD_FAILURE() << "a start beyond the limits was searched from";
        } catch (const OrvaltError& error) {
            EXPECT_EQ(error.type, "environment");
            EXPECT_NE(error.message.find("has the value " + std::string(beyond > 0 ? "" : "-") +
                                         "100 at index 3, outside the joint's limits of "),
                      std::string::npos)
                << error.message;
            EXPECT_NE(error.message.find("of robot 'arm'"), std::string::npos) << error.message;
        }
    }
}

}  // namespace
}  // namespace orvalt
