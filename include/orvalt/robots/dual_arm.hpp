#pragma once

#include <memory>
#include <vector>

#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

template <class Vector>
Vector concat(const Vector& a, const Vector& b) {
    Vector result = a;
    result.insert(result.end(), b.begin(), b.end());
    return result;
}

//! Two arms as one robot: one joint vector with the left arm's joints first.
class DualArm : public Robot {
public:
    //! Offset of the right arm's joints in every joint vector.
    std::size_t left_degrees_of_freedom;
    std::shared_ptr<RobotArm> left;
    std::shared_ptr<RobotArm> right;

    //! Renames equally named arms and numbers them after the robot; the two must differ.
    DualArm(std::shared_ptr<RobotArm> left, std::shared_ptr<RobotArm> right);
    ~DualArm();

    std::shared_ptr<Robot> clone() const override;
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
    void forward_position(const double* q) override;
    void forward_velocity(const double* q, const double* dq) override;
    void forward_acceleration(const double* q, const double* dq, const double* ddq) override;
    //! Re-bases both arms, each keeping its mounting relative to this robot.
    void set_base(const Frame& base, const Frame& parent) override;
    void set_speed(double speed) override;
    void to_json(nlohmann::json& j) const override;
    void from_json(const nlohmann::json& j) override;
};

}  // namespace orvalt::robots
