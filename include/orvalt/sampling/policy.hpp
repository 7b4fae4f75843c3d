#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <orvalt/sampling/neural_network.hpp>

namespace orvalt {

//! A learned start-to-goal policy stored with a named motion: for a start and a goal joint
//! position it proposes one intermediate waypoint. Immutable once built.
class Policy {
public:
    enum class Kind : std::int32_t {
        StartGoalPosition = 0,  //!< policy version "start-goal-position"
    };

    const std::shared_ptr<NeuralNetwork> network;
    const Kind kind;

    //! Accepts only the policy version "start-goal-position" and the network version "v1", in
    //! this order, else throws OrvaltError (topic "motion-plan"); then reads the network's weights
    //! from `parameters`.
    Policy(const std::string& policy_version, const std::string& nn_version, const nlohmann::json& parameters);

    //! The midpoint of start and goal plus the first n outputs of the network for [start; goal].
    //! Always exactly one waypoint. Throws OrvaltError (topic "motion-plan") when start and goal
    //! differ in length or do not fit the network's input.
    std::vector<Eigen::VectorXf> forwardDefault(const Eigen::VectorXf& start, const Eigen::VectorXf& goal) const;
};

}  // namespace orvalt
