#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/robots/kinematics/analytic.hpp>
#include <orvalt/robots/kinematics/numeric.hpp>
#include <orvalt/robots/kinematics/types.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt::robots {

//! The shape every built-in arm model shares. A model is a class of its own deriving from
//! CatalogueArm<Model, Solver, N>, with N joints and an inverse-kinematics solver of one of three
//! kinds: kinematics::URAnalyticIK, kinematics::AnalyticIK (ortho-parallel arms with a spherical
//! wrist) or kinematics::NumericIK. Everything else about a model (identity, limits, chain,
//! solver parameters, link hulls) is a read-only table in its source file; the forward
//! kinematics are compiled from that table into straight-line code.
template <class Model, class Solver, std::size_t N>
class CatalogueArm : public RobotArm {
public:
    static constexpr std::size_t joint_count = N;

    //! The model's link hulls, built once when the library is loaded; each arm copies them.
    static const std::array<Obstacle, N + 1> default_link_obstacles;

    //! Shared by an arm and all its clones; never written after construction.
    std::shared_ptr<Solver> ik;

    std::shared_ptr<Robot> clone() const override;

    void forward_position(const double* q) override;
    void forward_velocity(const double* q, const double* dq) override;
    //! Reads the link velocities of the latest forward_velocity with the same q and dq.
    void forward_acceleration(const double* q, const double* dq, const double* ddq) override;
    //! Of the tool centre point, in world axes, for the frames of the latest forward_position.
    kinematics::Jacobian calculate_jacobian() const override;

    //! The target is the tool centre point in world coordinates. The analytic kinds choose
    //! among eight closed-form candidates with the distance; the numeric kind ignores it and
    //! poses this arm while it searches.
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance) override;
    kinematics::Result _inverse_kinematics(const Frame& target, const std::vector<double>& reference,
                                           const kinematics::DistanceFunction& distance,
                                           const kinematics::CheckFunction& check) override;
    using RobotArm::_inverse_kinematics;

protected:
    CatalogueArm();
};

}  // namespace orvalt::robots
