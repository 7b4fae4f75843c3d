#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <string>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

namespace orvalt {

//! A feed-forward network that maps an input vector to an output vector in single precision.
//! Networks are built once from stored weights and never change afterwards.
class NeuralNetwork {
public:
    //! The weights format the network was read from.
    const std::string version;

    explicit NeuralNetwork(const std::string& version);
    virtual ~NeuralNetwork() = default;

    //! Replaces x by the network's output; x may change length.
    virtual void forward(Eigen::VectorXf& x) const = 0;

    //! An array of numbers as a vector. A value that is not an array of numbers raises the JSON
    //! library's type error; a number beyond the float range is refused with an OrvaltError
    //! (topic "motion-plan") that names `name`.
    static Eigen::VectorXf read_vector(const nlohmann::json& json, const std::string& name = "vector");

    //! An array of rows, each an array of numbers, as a matrix whose row i is row i of the array.
    //! Besides the errors of read_vector, an empty matrix and rows of unequal length are refused
    //! with an OrvaltError (topic "motion-plan") that names `name`.
    static Eigen::MatrixXf read_matrix(const nlohmann::json& json, const std::string& name = "matrix");
};

//! Two tanh hidden layers and a linear output layer. Its input is a start and a goal position of
//! n joints each (2n entries); its output has m >= n entries.
class NeuralNetworkV1 : public NeuralNetwork {
public:
    const Eigen::MatrixXf weight0;  //!< h0 x 2n
    const Eigen::VectorXf bias0;    //!< h0
    const Eigen::MatrixXf weight1;  //!< h1 x h0
    const Eigen::VectorXf bias1;    //!< h1
    const Eigen::MatrixXf weight2;  //!< m x h1
    const Eigen::VectorXf bias2;    //!< m

    //! Reads "weight0", "bias0", "weight1", "bias1", "weight2" and "bias2" from `parameters`.
    //! A missing key or a value of the wrong type raises the JSON library's error; weights whose
    //! shapes do not chain, whose input width is not even or whose output is narrower than half
    //! the input are refused with an OrvaltError (topic "motion-plan") naming the layer.
    NeuralNetworkV1(const std::string& version, const nlohmann::json& parameters);

    //! Replaces x, of 2n entries, by the m outputs. Throws OrvaltError (topic "motion-plan") when
    //! x has another length.
    void forward(Eigen::VectorXf& x) const override;

private:
    void check_shapes() const;
};

}  // namespace orvalt
