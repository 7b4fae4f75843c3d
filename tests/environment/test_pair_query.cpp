// A pair the collision library cannot answer is never thrown out of a query and never taken as
// free. The fixture is a box item over a patch of a conveyor's depth map, met in a cell's plan: with
// its margin widened and the solver allowed to stop once the pair is proven apart, the library's
// height-field test throws ("face_triangle is not initialized").

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include <coal/hfield.h>
#include <coal/shape/geometric_shapes.h>

#include "../../environment/pair_query.hpp"

namespace orvalt {
namespace {

struct BoxOverField {
    std::shared_ptr<coal::Box> box;
    std::shared_ptr<coal::HeightField<coal::AABB>> field;
    coal::Transform3s box_pose;
    coal::Transform3s field_pose;
    coal::CollisionRequest request;

    BoxOverField() {
        box = std::make_shared<coal::Box>(2 * 0x1.0f7cc6p-5, 2 * 0x1.fc4e82p-6, 2 * 0x1.d1dc96p-6);
        coal::MatrixXs heights(5, 2);
        heights << -0x1.ff706674a1ec6p-1, -0x1.005b47e451a7cp+0, -0x1.002a21f899981p+0, -0x1.001f87466b24ep+0,
            -0x1.fedd2db0aed92p-1, -0x1.ff8d9d1640316p-1, -0x1.fe91a065d5eb3p-1, -0x1.ff0c4116a8b81p-1,
            -0x1.fee0825b4cc62p-1, -0x1.0074ca7c58587p+0;
        field =
            std::make_shared<coal::HeightField<coal::AABB>>(0x1.501501a41a42p-7, 0x1.a41a41a41a418p-4, heights, -100.0);
        box_pose.rotation() << 0x1.5dd92d7dce7d9p-1, -0x1.0af47241dd132p-1, -0x1.05b2635720579p-1,
            -0x1.d76990a516a68p-2, -0x1.b3b7ca25b65p-1, 0x1.02bd36e3dcadep-2, -0x1.2228eab2a97d7p-1,
            0x1.009f55352307ep-4, -0x1.a49f0e3a85ab2p-1;
        box_pose.translation() << 0x1.e293245285762p-2, 0x1.7df642e6c7113p-5, 0x1.c928b7d05fb17p-3;
        field_pose.rotation() << 0x1.e921dd42f09bap-1, -0x1.2e9cd95baba33p-2, -0x1.4dcd14bb16b14p-55,
            0x1.2e9cd95baba33p-2, 0x1.e921dd42f09bap-1, 0x1.0dc5a51c56fedp-53, 0x0p+0, -0x1.1a62633145c07p-53, 1.0;
        field_pose.translation() << 0x1.b95b2c2ceb2d2p-2, 0x1.2c89f1e756fe3p-3, 0x1.199999999999ap+0;
        // A margin of 0 widened by 0.099 m, with the solver's tolerance as the contact threshold and
        // the early stop of the plain margin, from the guess a fresh pair starts with.
        request.security_margin = 0x1.954b4e0b3aa78p-4;
        request.collision_distance_threshold = 1e-6;
        request.distance_upper_bound = 1e-6;
        request.gjk_initial_guess = coal::GJKInitialGuess::CachedGuess;
        request.enable_contact = true;
    }
};

TEST(PairQuery, AQueryTheLibraryCannotAnswerIsAskedAgain) {
    BoxOverField scene;
    const coal::ComputeCollision test(scene.box.get(), scene.field.get());
    coal::CollisionResult result;
    // The fixture still shows the library's fault.
    EXPECT_THROW(test(scene.box_pose, scene.field_pose, scene.request, result), std::logic_error);

    result.clear();
    ASSERT_TRUE(query_pair(test, scene.box_pose, scene.field_pose, scene.request, result));
    // The box lies within the widened margin of the patch.
    EXPECT_TRUE(result.isCollision());

    // An early stop beyond the contact threshold, as every plain and widened request now has,
    // answers the first time; so does a pair the library answers anyway.
    for (const double upper : {scene.request.security_margin + 1e-6, std::numeric_limits<double>::max()}) {
        coal::CollisionRequest request = scene.request;
        request.distance_upper_bound = upper;
        coal::CollisionResult direct;
        EXPECT_NO_THROW(test(scene.box_pose, scene.field_pose, request, direct));
        coal::CollisionResult queried;
        ASSERT_TRUE(query_pair(test, scene.box_pose, scene.field_pose, request, queried));
        EXPECT_EQ(queried.isCollision(), direct.isCollision());
    }
}

}  // namespace
}  // namespace orvalt
