#include <orvalt/robots/models/abb.hpp>

#include <cmath>
#include <utility>

#include <orvalt/robots/model_registry.hpp>

namespace orvalt::robots {

namespace {

//! An arm's mount on the YuMi's body: translation, then rotations about z, y and x, each from
//! the maker's cosine and sine.
struct Mount {
    double x, y, z;
    double cos_z, sin_z;
    double cos_y, sin_y;
    double cos_x, sin_x;
};

constexpr Mount left_mount {0.05355, 0.0725, 0.41492, -0.67959, 0.73359, 0.84104, -0.54098, 0.5586, 0.82944};
constexpr Mount right_mount {0.05355, -0.0725, 0.41492, -0.67775, -0.73529, 0.84287, -0.53812, 0.55744, -0.83022};

//! The maker's pairs are rounded to five digits, so cos² + sin² misses 1 by up to 1e-5; taken as
//! they are, the mount would stretch and shear every frame of the arm. Each pair is scaled onto
//! the unit circle, which keeps its angle.
std::pair<double, double> on_unit_circle(double cosine, double sine) {
    const double length = std::hypot(cosine, sine);
    return {cosine / length, sine / length};
}

Frame frame_of(const Mount& mount) {
    const auto [cos_z, sin_z] = on_unit_circle(mount.cos_z, mount.sin_z);
    const auto [cos_y, sin_y] = on_unit_circle(mount.cos_y, mount.sin_y);
    const auto [cos_x, sin_x] = on_unit_circle(mount.cos_x, mount.sin_x);
    Frame turn = Frame::Rz(cos_z, sin_z);
    turn.translation() = Eigen::Vector3d(mount.x, mount.y, mount.z);
    return Frame(turn * Frame::Ry(cos_y, sin_y) * Frame::Rx(cos_x, sin_x));
}

void mount_arm(RobotArm& arm, std::uint64_t id, const char* name, const Mount& mount) {
    arm.id = id;
    arm.name = name;
    arm.set_base(frame_of(mount), Frame::Identity());
    // Mounted, the arm's frames describe its position on the robot.
    arm.forward_position(arm.position.data());
}

}  // namespace

ABBYuMiIRB14000::ABBYuMiIRB14000() : DualArm(std::make_shared<Arm>(), std::make_shared<Arm>()) {
    model = "abb_yumi_irb14000";
    name = "ABB YuMi IRB14000";
    mount_arm(*left, id, "Left", left_mount);
    mount_arm(*right, id + 1, "Right", right_mount);
}

namespace {
[[maybe_unused]] const bool yumi_registered =
    register_dual_arm_model("abb_yumi_irb14000", &make_dual_arm_model<ABBYuMiIRB14000>);
}

}  // namespace orvalt::robots
