#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/element.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/core/collision_detail.hpp>
#include <orvalt/robots/kinematics/types.hpp>

namespace orvalt {

class RobotArm;

namespace detail {
struct RobotRecords;
}

//! The abstract robot: a scene element whose origin is the robot's base frame.
//! Robots are always created with std::make_shared of their concrete class and owned by shared
//! pointers, which destroy the concrete type; there is deliberately no virtual destructor.
class Robot : public Element {
public:
    //! Robot number; the environment renumbers the robots it holds. Collision worlds tell arms
    //! apart by an identity of their own, which nobody renumbers.
    std::uint64_t id {1024};
    //! Model id: a catalogue id, "custom" or "dual_arm".
    std::string model;

    Frame base() const { return origin; }

    virtual std::shared_ptr<Robot> clone() const = 0;

    //! Walks the robot's arms: start with an empty pointer and feed each result back until empty.
    virtual std::shared_ptr<const RobotArm> get_next_arm(const std::shared_ptr<const RobotArm>& arm) const = 0;
    virtual std::shared_ptr<RobotArm> get_next_arm(const std::shared_ptr<RobotArm>& arm) = 0;

    virtual std::optional<double> get_control_rate() const = 0;
    virtual std::size_t get_degrees_of_freedom() const = 0;
    virtual std::vector<double> get_position() const = 0;
    virtual std::vector<double> get_min_position() const = 0;
    virtual std::vector<double> get_max_position() const = 0;
    virtual std::vector<double> get_max_velocity() const = 0;
    virtual std::vector<double> get_max_acceleration() const = 0;
    virtual std::vector<double> get_max_jerk() const = 0;

    //! Each reads get_degrees_of_freedom() values from every pointer.
    virtual void forward_position(const double* q) = 0;
    virtual void forward_velocity(const double* q, const double* dq) = 0;
    virtual void forward_acceleration(const double* q, const double* dq, const double* ddq) = 0;

    virtual void set_base(const Frame& base, const Frame& parent);
    virtual void set_speed(double speed) = 0;

    virtual void to_json(nlohmann::json& j) const = 0;
    virtual void from_json(const nlohmann::json& j) = 0;

    //! This robot as a single arm, or null for any other robot: what a dynamic cast to RobotArm
    //! answers, without its cost in the collision checks that ask it at every pose.
    const RobotArm* as_arm() const;

    //! A catalogue arm or dual-arm model.
    static std::shared_ptr<Robot> from_model(const std::string& id);

    //! The robot of a project entry; file paths in it are relative to base_dir.
    static std::shared_ptr<Robot> load_from_json(const nlohmann::json& j, const std::filesystem::path& base_dir);

protected:
    Robot() = default;
    Robot(const Robot&) = default;
    Robot& operator=(const Robot&) = default;

    //! Set by RobotArm's constructors alone, and copied with the arm.
    bool single_arm {false};

private:
    friend struct detail::RobotRecords;
    //! Takes a revision no earlier change had at every set_base: of a robot and its copy, the one
    //! with the larger set its base later.
    std::uint64_t base_revision {0};
};

//! A serial arm. Link indices: 0 the base, 1 to n the links of the n joints, n + 1 the end
//! effector at the flange, n + 2 the carried item at the tool centre point.
class RobotArm : public Robot, public std::enable_shared_from_this<RobotArm> {
public:
    std::int32_t ik_type {static_cast<std::int32_t>(IKType::Numeric)};
    Frame flange_to_tcp {Frame::Identity()};
    std::optional<Obstacle> end_effector_obstacle;
    std::optional<Obstacle> item_obstacle;

    std::vector<double> nominal_max_velocity;
    std::vector<double> nominal_max_acceleration;
    std::vector<double> nominal_max_jerk;

    std::size_t degrees_of_freedom;
    //! Joints of the kinematic chain, including those no degree of freedom drives.
    std::size_t number_joints;
    std::vector<double> default_position;
    std::vector<double> position;
    std::optional<double> control_rate;

    //! One obstacle per link, index 0 the base.
    std::vector<Obstacle> link_obstacles;

    std::vector<double> min_position;
    std::vector<double> max_position;
    //! Current limits: the nominal ones times the speed factor.
    std::vector<double> max_velocity;
    std::vector<double> max_acceleration;
    std::vector<double> max_jerk;

    //! World frame of each joint before its own motion, at the last forward_position.
    std::vector<Frame> joint_frames;
    std::vector<Frame> link_frames;
    std::vector<Twist> link_velocities;
    std::vector<Twist> link_accelerations;

    //! Joints of a kinematic chain, fixed ones included, that an arm can hold.
    static constexpr std::size_t max_number_joints = 1024;

    RobotArm(std::size_t degrees_of_freedom, std::size_t number_joints, const std::vector<double>& default_position);
    RobotArm(std::size_t degrees_of_freedom, const std::vector<double>& default_position);

    //! Throws OrvaltError for sizes an arm cannot hold; callers that size storage from them
    //! before construction check them first.
    static void check_sizes(std::size_t degrees_of_freedom, std::size_t number_joints);

    //! Member-wise; link obstacles that pointed at the source point at the copy, so that a clone
    //! never refers to the arm it was made from.
    RobotArm(const RobotArm& other);
    RobotArm& operator=(const RobotArm& other);

    std::shared_ptr<const RobotArm> get_next_arm(const std::shared_ptr<const RobotArm>& arm) const override;
    std::shared_ptr<RobotArm> get_next_arm(const std::shared_ptr<RobotArm>& arm) override;
    std::optional<double> get_control_rate() const override;
    std::size_t get_degrees_of_freedom() const override;
    std::vector<double> get_position() const override;
    std::vector<double> get_min_position() const override;
    std::vector<double> get_max_position() const override;
    std::vector<double> get_max_velocity() const override;
    std::vector<double> get_max_acceleration() const override;
    std::vector<double> get_max_jerk() const override;
    void set_base(const Frame& base, const Frame& parent) override;
    void set_speed(double speed) override;
    void to_json(nlohmann::json& j) const override;
    void from_json(const nlohmann::json& j) override;

    //! How one joint of the chain moves the links after it, at the last forward_position: the
    //! degree of freedom that drives it (-1 for none); for a joint that slides, how far its links
    //! move per unit of that degree of freedom, and 0 for one that turns about an axis through
    //! `axis_point`, NaN for one whose motion is neither; and the first link index it moves (it
    //! moves every later one too).
    struct JointDrive {
        std::int32_t dof;
        double slide;
        Eigen::Vector3d axis_point;
        std::size_t first_link;
    };
    //! Joints of the whole chain, an arm mounted on this one included.
    virtual std::size_t chain_joints() const;
    //! By default joint k turns about its joint frame's origin, driven by degree of freedom k.
    virtual JointDrive joint_drive(std::size_t joint) const;

    virtual void for_link_obstacle(const std::function<void(std::size_t, const Obstacle&)>& fn) const;
    virtual const Frame& get_link_frame(std::size_t index) const;
    virtual Frame tcp_position() const;
    virtual Twist tcp_velocity() const;
    virtual Twist tcp_acceleration() const;
    virtual kinematics::Jacobian calculate_jacobian() const = 0;

    virtual kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                                   const kinematics::DistanceFunction& distance) = 0;
    virtual kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                                   const kinematics::DistanceFunction& distance,
                                                   const kinematics::CheckFunction& check) = 0;

    //! With the default distance.
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference);
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::CheckFunction& check);

    std::optional<std::vector<double>> inverse_kinematics(const Frame& target, const std::vector<double>& reference);
    //! Without a reference, the middle of the position limits.
    std::optional<std::vector<double>> inverse_kinematics(const Frame& target,
                                                          const std::optional<std::vector<double>>& reference);

    //! Middle of each joint's position limits, 0 for a joint with a limit that is not finite.
    std::vector<double> default_reference() const;

    void set_flange_to_tcp(const Frame& frame);
    //! Poses the arm at q and returns its tool centre point.
    Frame calculate_tcp(const std::vector<double>& q);
    //! Linear speed of the tool centre point at q moving with dq.
    double calculate_tcp_speed(const std::vector<double>& q, const std::vector<double>& dq);

    //! Whether the arm's link objects in a collision world, built from `other`, are its own as it
    //! is now: the same model and chain (same_kinematics), the same obstacles per link (end
    //! effector and item included), tool frame and base.
    bool same_geometry(const RobotArm& other) const;
    //! Whether the two chains move their links alike: by default the same model, joints and
    //! degrees of freedom, which a catalogue model fixes.
    virtual bool same_kinematics(const RobotArm& other) const;
    //! Takes each of the source's tool frame, end effector and item that it changed later.
    void take_newer_tools(const RobotArm& source);
    //! Whether each tool is this arm's, or one this arm was given later.
    bool keeps_tools_of(const RobotArm& other) const;

    //! Stores the tool at the flange (empty removes it) and mirrors it to the visualiser. Throws
    //! OrvaltError, keeping the tool it had, for an origin or a mesh vertex that is not finite.
    void set_end_effector(const std::optional<Obstacle>& obstacle);
    //! Stores the item at the tool centre point (empty removes it) and mirrors it; refuses as
    //! set_end_effector does.
    void set_item(const std::optional<Obstacle>& obstacle);

    //! A catalogue arm model.
    static std::shared_ptr<RobotArm> from_model(const std::string& id);
    //! A catalogue arm or a custom robot of a project entry.
    static std::shared_ptr<RobotArm> load_from_json(const nlohmann::json& j, const std::filesystem::path& base_dir);

protected:
    //! Throws OrvaltError naming the vector unless it holds get_degrees_of_freedom() finite values.
    void check_joint_vector(const std::vector<double>& values, const std::string& what) const;

private:
    friend struct detail::RobotRecords;

    void adopt_link_obstacles(const RobotArm& source);

    // What the collision worlds and the motions' copies of their robots keep of the arm; read and
    // written through detail::RobotRecords alone.
    std::uint64_t attachments_revision {0};
    std::array<std::uint64_t, 3> tool_revisions {0, 0, 0};
    std::uint64_t identity;
    //! When the object was made: every copy draws its own, assignment keeps the target's. Of two
    //! arms of one identity, the one made first keeps it.
    std::uint64_t order_stamp;
    std::array<std::optional<std::vector<double>>, 5> taken_limits;
};

inline const RobotArm* Robot::as_arm() const { return single_arm ? static_cast<const RobotArm*>(this) : nullptr; }

namespace kinematics {

//! Σ (a[i] − b[i])² over the length of a.
double default_distance(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace kinematics

}  // namespace orvalt
