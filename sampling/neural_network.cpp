/*
 * Reads the weights of a three-layer network from JSON into Eigen matrices and evaluates the
 * network on a vector. The constructor reads the layers through read_matrix and read_vector, which
 * check each one by itself, and then check_shapes compares them with each other. forward relies on
 * that and checks only the length of its input, which it replaces with the output. A shape that
 * does not fit raises an OrvaltError under the motion-plan topic, while a missing key or a value
 * that should be an array raises the JSON library's own exception.
 */
#include <orvalt/sampling/neural_network.hpp>

#include <string>

#include <orvalt/core/exceptions.hpp>

#include "../core/json_numbers.hpp"

namespace orvalt {

namespace {

const std::string motion_plan_topic = "motion-plan";

// A value of another JSON type gets the library's own type error, the one its conversion to an
// array would raise; without this a null would pass for an empty array.
const nlohmann::json& require_array(const nlohmann::json& json) {
    if (!json.is_array()) {
        throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(json.type_name()),
                                                 &json);
    }
    // Hands back its argument, so that a check can be chained as in require_array(json[0]).size().
    // The reference lives only as long as the caller's JSON value.
    return json;
}

// Only 1 takes the singular: 1 gives "1 row", while 0 and 2 give "0 rows" and "2 rows".
std::string count(Eigen::Index n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace

NeuralNetwork::NeuralNetwork(const std::string& version) : version(version) {}

// An empty array gives a vector of length zero and no error here. As a bias it fails later in
// check_shapes, because read_matrix never returns a matrix without rows.
Eigen::VectorXf NeuralNetwork::read_vector(const nlohmann::json& json, const std::string& name) {
    require_array(json);
    Eigen::VectorXf vector(static_cast<Eigen::Index>(json.size()));
    for (std::size_t i = 0; i < json.size(); ++i) {
        vector(static_cast<Eigen::Index>(i)) = detail::to_float(json[i], name, motion_plan_topic);
    }
    return vector;
}

// The outer array lists the rows, and the first row sets the column count for the others. [[1, 2,
// 3], [4, 5, 6]] gives a 2 by 3 matrix; [[1, 2], [3]] throws for row 1, counted from zero. A
// returned matrix has at least one row and one column.
Eigen::MatrixXf NeuralNetwork::read_matrix(const nlohmann::json& json, const std::string& name) {
    require_array(json);
    // Has to come before json[0], which an empty array does not have.
    if (json.empty()) {
        throw OrvaltError(motion_plan_topic, "The matrix '" + name + "' has no rows.");
    }
    const std::size_t cols = require_array(json[0]).size();
    if (cols == 0) {
        throw OrvaltError(motion_plan_topic, "The first row of the matrix '" + name + "' is empty.");
    }
    Eigen::MatrixXf matrix(static_cast<Eigen::Index>(json.size()), static_cast<Eigen::Index>(cols));
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto& row = require_array(json[i]);
        if (row.size() != cols) {
            throw OrvaltError(motion_plan_topic, "Row " + std::to_string(i) + " of the matrix '" + name + "' has " +
                                                     std::to_string(row.size()) + " entries, but its first row has " +
                                                     std::to_string(cols) + ".");
        }
        for (std::size_t j = 0; j < cols; ++j) {
            matrix(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
                detail::to_float(row[j], name, motion_plan_topic);
        }
    }
    return matrix;
}

NeuralNetworkV1::NeuralNetworkV1(const std::string& version, const nlohmann::json& parameters)
    : NeuralNetwork(version), weight0(read_matrix(parameters.at("weight0"), "weight0")),
      bias0(read_vector(parameters.at("bias0"), "bias0")), weight1(read_matrix(parameters.at("weight1"), "weight1")),
      bias1(read_vector(parameters.at("bias1"), "bias1")), weight2(read_matrix(parameters.at("weight2"), "weight2")),
      bias2(read_vector(parameters.at("bias2"), "bias2")) {
    // Runs in the body because it compares the layers with each other and so needs all of them
    // read.
    check_shapes();
}

void NeuralNetworkV1::check_shapes() const {
    // Every product in forward relies on these; weights come from files, so nothing is assumed.
    if (weight0.cols() % 2 != 0) {
        // With 7 joints the input has 14 entries, so 14 columns pass, while 13 could not be split
        // into two halves.
        throw OrvaltError(motion_plan_topic, "The layer 'weight0' has " + count(weight0.cols(), "column", "columns") +
                                                 ", but its input is a start and a goal position of equal length.");
    }
    // The product of a layer has one entry per row of its weight, and the bias is added to it
    // entry by entry.
    const auto check_bias = [](const Eigen::VectorXf& bias, const char* bias_name, const Eigen::MatrixXf& weight,
                               const char* weight_name) {
        if (bias.size() != weight.rows()) {
            throw OrvaltError(motion_plan_topic, std::string("The bias '") + bias_name + "' has " +
                                                     count(bias.size(), "entry", "entries") + ", but the layer '" +
                                                     weight_name + "' has " + count(weight.rows(), "row", "rows") +
                                                     ".");
        }
    };
    // A layer takes the output of the one before: a weight0 of 64 rows needs a weight1 of 64
    // columns.
    const auto check_chain = [](const Eigen::MatrixXf& weight, const char* weight_name, const Eigen::MatrixXf& before,
                                const char* before_name) {
        if (weight.cols() != before.rows()) {
            throw OrvaltError(motion_plan_topic, std::string("The layer '") + weight_name + "' has " +
                                                     count(weight.cols(), "column", "columns") + ", but the layer '" +
                                                     before_name + "' before it has " +
                                                     count(before.rows(), "row", "rows") + ".");
        }
    };
    // Goes in the order of the data through the network, so the message names the first place that
    // does not fit.
    check_bias(bias0, "bias0", weight0, "weight0");
    check_chain(weight1, "weight1", weight0, "weight0");
    check_bias(bias1, "bias1", weight1, "weight1");
    check_chain(weight2, "weight2", weight1, "weight1");
    check_bias(bias2, "bias2", weight2, "weight2");
    const Eigen::Index joints = weight0.cols() / 2;
    // More rows than joints are accepted; Policy reads only the leading ones.
    if (weight2.rows() < joints) {
        throw OrvaltError(motion_plan_topic, "The layer 'weight2' has " + count(weight2.rows(), "row", "rows") +
                                                 ", fewer than the " + count(joints, "joint", "joints") +
                                                 " of the positions that 'weight0' takes.");
    }
}

// x is input and output at once, and its length may change from the columns of weight0 to the rows
// of weight2.
void NeuralNetworkV1::forward(Eigen::VectorXf& x) const {
    if (x.size() != weight0.cols()) {
        throw OrvaltError(motion_plan_topic, "The network takes " + count(weight0.cols(), "input", "inputs") +
                                                 ", but was given " + std::to_string(x.size()) + ".");
    }
    const Eigen::VectorXf hidden0 = (weight0 * x + bias0).array().tanh().matrix();
    const Eigen::VectorXf hidden1 = (weight1 * hidden0 + bias1).array().tanh().matrix();
    // The last layer has no tanh, so the outputs are not confined to the range from −1 to 1.
    x = weight2 * hidden1 + bias2;
}

}  // namespace orvalt
