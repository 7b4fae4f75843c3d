/*
 * Builds a network from version names and JSON weights and uses it to propose one position between
 * a start and a goal. forwardDefault puts both positions into one input vector and adds the
 * network's output to their midpoint, so the network supplies an offset and not a position.
 */
#include <orvalt/sampling/policy.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

namespace {

// Both versions are checked, policy version first, before any weight is read.
std::shared_ptr<NeuralNetwork> build_network(const std::string& policy_version, const std::string& nn_version,
                                             const nlohmann::json& parameters) {
    if (policy_version != "start-goal-position") {
        throw OrvaltError("motion-plan", "Unknown policy version '" + policy_version + "'");
    }
    if (nn_version != "v1") {
        throw OrvaltError("motion-plan", "Unknown version '" + nn_version + "'");
    }
    return std::make_shared<NeuralNetworkV1>(nn_version, parameters);
}

}  // namespace

Policy::Policy(const std::string& policy_version, const std::string& nn_version, const nlohmann::json& parameters)
    : network(build_network(policy_version, nn_version, parameters)), kind(Kind::StartGoalPosition) {}

std::vector<Eigen::VectorXf> Policy::forwardDefault(const Eigen::VectorXf& start, const Eigen::VectorXf& goal) const {
    if (start.size() != goal.size()) {
        throw OrvaltError("motion-plan", "The start position has " + std::to_string(start.size()) +
                                             " joints, but the goal position has " + std::to_string(goal.size()) + ".");
    }
    const Eigen::Index n = start.size();
    // Start (0, 1) and goal (2, 3) become the input (0, 1, 2, 3).
    Eigen::VectorXf x(2 * n);
    x.head(n) = start;
    x.tail(n) = goal;
    network->forward(x);
    // x now holds the output, which may be longer than n; what follows the first n entries is
    // ignored.
    if (x.size() < n) {
        throw OrvaltError("motion-plan", "The network gives " + std::to_string(x.size()) + " outputs, fewer than the " +
                                             std::to_string(n) + " joints of its positions.");
    }
    // For that input an output of (0.5, 0) gives (1, 2) + (0.5, 0) = (1.5, 2).
    return {(start + goal) * 0.5f + x.head(n)};
}

}  // namespace orvalt
