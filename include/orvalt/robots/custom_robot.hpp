#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orvalt/robots/kinematics/numeric.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

//! A serial arm whose kinematics is data: per joint a fixed transform, an axis and a type, per
//! degree of freedom the joint it drives. An arm mounted on its last link (the child) joins
//! its degrees of freedom, limits, links and tool centre point.
class CustomRobot : public RobotArm {
public:
    struct URDFDetails {
        std::filesystem::path file;
        std::string base_link;
        std::string end_link;
    };

    enum class JointType : std::int32_t {
        Revolute = 0,
        Continuous = 1,
        Prismatic = 2,
        Fixed = 3,
    };

    std::optional<URDFDetails> urdf_details;
    std::shared_ptr<kinematics::NumericIK> numeric_ik;
    //! Mounted through set_child, which checks it.
    std::shared_ptr<RobotArm> child;
    //! Per joint: from the frame of link i to the frame of joint i.
    std::vector<Frame> link_translations;
    //! Per joint, in the joint frame; used as given, so whoever fills it gives unit vectors
    //! (see unit_axis).
    std::vector<std::array<double, 3>> joint_axes;
    std::vector<JointType> joint_types;
    std::vector<std::string> joint_names;
    //! Per degree of freedom: the name of the joint it stands for.
    std::vector<std::string> config_joint_names;
    //! Per joint: the degree of freedom driving it, -1 for none.
    std::vector<std::int32_t> map_joints_to_dofs;
    //! Per degree of freedom: the joint it drives, -1 for none.
    std::vector<std::int32_t> map_dofs_to_joints;

    CustomRobot(std::size_t degrees_of_freedom, std::size_t number_joints);
    explicit CustomRobot(std::size_t degrees_of_freedom);
    CustomRobot(const CustomRobot& other) = default;
    //! Releases a long chain of children one robot after the other rather than nested.
    ~CustomRobot();

    //! Mounts the arm on the last link, or detaches the child for an empty pointer. Refuses a
    //! robot whose chain of children holds this one, and a chain that would have more degrees
    //! of freedom than the kinematics support.
    void set_child(std::shared_ptr<RobotArm> arm);

    //! The axis scaled to unit length; empty for one that is zero or not finite.
    static std::optional<std::array<double, 3>> unit_axis(const std::array<double, 3>& axis);

    //! One value per joint of the chain: the value of its degree of freedom, 0 for none.
    std::vector<double> filter_relevant_config(const double* q) const;

    //! The chain from base_link to end_link of a URDF file.
    static std::shared_ptr<CustomRobot> load_from_urdf_file(const std::filesystem::path& file,
                                                            const std::string& base_link, const std::string& end_link);

    std::shared_ptr<Robot> clone() const override;
    std::size_t get_degrees_of_freedom() const override;
    std::vector<double> get_position() const override;
    std::vector<double> get_min_position() const override;
    std::vector<double> get_max_position() const override;
    std::vector<double> get_max_velocity() const override;
    std::vector<double> get_max_acceleration() const override;
    std::vector<double> get_max_jerk() const override;
    std::size_t chain_joints() const override;
    //! The same joints, axes, types and degree-of-freedom map, and alike children with their tool
    //! frames.
    bool same_kinematics(const RobotArm& other) const override;
    JointDrive joint_drive(std::size_t joint) const override;
    void forward_position(const double* q) override;
    void forward_velocity(const double* q, const double* dq) override;
    void forward_acceleration(const double* q, const double* dq, const double* ddq) override;
    //! Scales the child's limits too: the two move as one arm.
    void set_speed(double speed) override;
    //! Also writes where the robot was read from and its child, so that the object loads back.
    void to_json(nlohmann::json& j) const override;
    void for_link_obstacle(const std::function<void(std::size_t, const Obstacle&)>& fn) const override;
    const Frame& get_link_frame(std::size_t index) const override;
    Frame tcp_position() const override;
    Twist tcp_velocity() const override;
    Twist tcp_acceleration() const override;
    kinematics::Jacobian calculate_jacobian() const override;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance,
                                           const kinematics::CheckFunction& check) override;
    using RobotArm::_inverse_kinematics;

private:
    std::vector<double> with_child(const std::vector<double>& own,
                                   std::vector<double> (RobotArm::*getter)() const) const;
};

namespace urdf {

//! The numbers of an "xyz" or "rpy" text, separated by blanks; an empty text gives 0, 0, 0.
std::vector<double> parse_vector(const std::string& text);

}  // namespace urdf

}  // namespace orvalt::robots
