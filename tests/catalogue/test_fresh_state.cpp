// A catalogue arm just made describes its own state: its frames, and so its TCP, are those of
// the position it starts at.

#include "models.hpp"

using namespace orvalt;
using namespace orvalt::test;

TEST(FreshArm, TcpIsThatOfItsStartingPosition) {
    for (const auto& id : catalogue_ids()) {
        SCOPED_TRACE(id);
        const auto fresh = make_arm(id);
        ASSERT_EQ(fresh->get_position(), fresh->default_position);
        const Frame tcp = fresh->tcp_position();
        const Frame expected = make_arm(id)->calculate_tcp(fresh->default_position);
        EXPECT_TRUE(tcp.isApprox(expected, 0.0)) << tcp.matrix() << "\nbut at its position\n" << expected.matrix();
        EXPECT_FALSE(tcp.isApprox(Frame::Identity(), 1e-3));
    }
}

TEST(FreshArm, YuMiArmsStartPosedOnTheirMounts) {
    robots::ABBYuMiIRB14000 fresh;
    robots::ABBYuMiIRB14000 posed;
    const auto q = posed.get_position();
    posed.forward_position(q.data());
    for (const auto& [arm, expected] : {std::pair {fresh.left, posed.left}, std::pair {fresh.right, posed.right}}) {
        SCOPED_TRACE(arm->name);
        EXPECT_TRUE(arm->tcp_position().isApprox(expected->tcp_position(), 0.0));
        EXPECT_FALSE(arm->tcp_position().isApprox(arm->base(), 1e-3));
    }
}
