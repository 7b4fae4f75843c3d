// The policy proposes one waypoint from a small tanh network whose weights come from motion-plan
// files: its arithmetic, its reading of the weights and its refusal of weights that do not fit.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/sampling/neural_network.hpp>
#include <orvalt/sampling/policy.hpp>

namespace {

using nlohmann::json;
using orvalt::NeuralNetwork;
using orvalt::OrvaltError;
using orvalt::Policy;

// Two joints (four inputs), hidden widths 3 and 2, three outputs: one more than the joints.
json hand_made_parameters() {
    // Each layer has as many columns as the layer before it has rows, and each bias has one entry
    // per row: weight0 is 3x4, weight1 2x3, weight2 3x2. Later tests replace one key of this set,
    // and the refusal messages they expect quote these sizes, so a changed shape here means
    // changed texts there.
    return {
        {"weight0", {{1, 0, -1, 2}, {0.5, -0.5, 0, 1}, {0, 1, 1, 0}}},
        {"bias0", {0, -0.25, 0.5}},
        {"weight1", {{1, -1, 0.5}, {0, 2, -1}}},
        {"bias1", {0.1, 0}},
        {"weight2", {{1, 0}, {0, -1}, {3, 3}}},
        {"bias2", {0.5, -0.5, 9}},
        {"comment", "other keys are ignored"},
    };
}

// The size constructor leaves the coefficients uninitialised; the loop then writes each one, since
// the vector is exactly as long as the list.
Eigen::VectorXf vec(std::initializer_list<float> values) {
    Eigen::VectorXf v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (float value : values) {
        v(i++) = value;
    }
    return v;
}

// Runs the call and hands back the message of the OrvaltError it throws, so that tests can compare
// the whole text. Any other exception passes through and fails the test that made the call.
std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "motion-plan");
        return error.message;
    }
    // A call that returns normally is recorded as a failure here. The checks in this helper are
    // the non-fatal kind because gtest's ASSERT macros return without a value, which a function
    // returning a string cannot do.
    ADD_FAILURE() << "no OrvaltError";
    return {};
}

TEST(Policy, HandMadeNetworkGivesHandComputedWaypoint) {
    const Policy policy("start-goal-position", "v1", hand_made_parameters());
    EXPECT_EQ(policy.kind, Policy::Kind::StartGoalPosition);
    EXPECT_EQ(policy.network->version, "v1");

    // x = (0.2, -0.4, 0.6, 0.1)
    // layer 0: (0.2 - 0.6 + 0.2, 0.1 + 0.2 + 0.1 - 0.25, -0.4 + 0.6 + 0.5) = (-0.2, 0.15, 0.7)
    //          tanh -> (-0.19737532, 0.14888503, 0.60436778)
    // layer 1: (-0.19737532 - 0.14888503 + 0.30218389 + 0.1, 0.29777006 - 0.60436778) = (0.05592353, -0.30659771)
    //          tanh -> (0.05586531, -0.29733875)
    // layer 2: (0.55586531, -0.20266125, 8.27557967); the third output is ignored
    // waypoint: midpoint (0.4, -0.15) + (0.55586531, -0.20266125)
    const auto waypoints = policy.forwardDefault(vec({0.2f, -0.4f}), vec({0.6f, 0.1f}));
    // Both sizes are asserted, not merely expected, because the lines below index into them.
    ASSERT_EQ(waypoints.size(), 1u);
    ASSERT_EQ(waypoints[0].size(), 2);
    EXPECT_NEAR(waypoints[0](0), 0.95586531f, 1e-5f);
    EXPECT_NEAR(waypoints[0](1), -0.35266125f, 1e-5f);

    // forward works in place: the four inputs in x are replaced by the three outputs. The third, 3
    // * 0.05586531 - 3 * 0.29733875 + 9 = 8.2756, lies far outside (-1, 1), which shows that the
    // last layer is not passed through tanh.
    Eigen::VectorXf x = vec({0.2f, -0.4f, 0.6f, 0.1f});
    policy.network->forward(x);
    ASSERT_EQ(x.size(), 3);
    EXPECT_NEAR(x(2), 8.27557967f, 1e-5f);
}

// With all weights and biases zero, each layer yields zero and tanh(0) is 0, so nothing is added
// to the midpoint.
TEST(Policy, ZeroWeightsProposeTheExactMidpoint) {
    // Six joints, hidden widths 5 and 4, an output wider than the joints.
    const auto zeros = [](int rows, int cols) {
        // Parentheses matter here: with braces, json may wrap the matrix in one more array.
        return json(std::vector<std::vector<int>>(rows, std::vector<int>(cols, 0)));
    };
    // Twelve columns are six start joints and six goal joints; the eight outputs leave two beyond
    // the joints.
    const json parameters = {
        {"weight0", zeros(5, 12)},         {"bias0", std::vector<int>(5, 0)}, {"weight1", zeros(4, 5)},
        {"bias1", std::vector<int>(4, 0)}, {"weight2", zeros(8, 4)},          {"bias2", std::vector<int>(8, 0)},
    };
    const Policy policy("start-goal-position", "v1", parameters);
    const Eigen::VectorXf start = vec({0.1f, -1.3f, 2.0f, 0.7f, -0.25f, 3.0f});
    const Eigen::VectorXf goal = vec({1.1f, 0.3f, -2.0f, 0.7f, 0.75f, -1.0f});
    const auto waypoints = policy.forwardDefault(start, goal);
    ASSERT_EQ(waypoints.size(), 1u);
    const Eigen::VectorXf expected = (start + goal) * 0.5f;
    // An exact comparison with no tolerance, so the policy's midpoint must round to the same
    // floats as the expression above.
    EXPECT_EQ(waypoints[0], expected);
}

TEST(Policy, MatrixRowsAreJsonRowsAndIntegersBecomeFloats) {
    // The entry (0, 1) tells the orders apart: copied straight into Eigen's column-major storage,
    // the six numbers would put 4 there instead of 2.
    const Eigen::MatrixXf m = NeuralNetwork::read_matrix(json::parse("[[1, 2], [3, 4], [5, 6.5]]"));
    ASSERT_EQ(m.rows(), 3);
    ASSERT_EQ(m.cols(), 2);
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(0, 1), 2.0f);
    EXPECT_EQ(m(2, 1), 6.5f);
    const Eigen::VectorXf v = NeuralNetwork::read_vector(json::parse("[1, -2, 0.5]"));
    EXPECT_EQ(v, vec({1.0f, -2.0f, 0.5f}));
}

TEST(Policy, VersionsAreComparedExactlyPolicyVersionFirst) {
    struct Case {
        std::string policy_version, nn_version, message;
    };
    // A trailing space and a capital letter are each enough for refusal. In the last case both
    // versions are unknown, and the message names the policy version.
    const std::vector<Case> cases {
        {"start-goal-position ", "v1", "Unknown policy version 'start-goal-position '"},
        {"start-goal-position", "V1", "Unknown version 'V1'"},
        {"goal-position", "v2", "Unknown policy version 'goal-position'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy_version + " / " + c.nn_version);
        // The parameters are never looked at when a version is wrong.
        EXPECT_EQ(message_of([&] { Policy(c.policy_version, c.nn_version, json()); }), c.message);
    }
}

// Wrong JSON types and missing keys surface as nlohmann's own exceptions, not as OrvaltError:
// type_error for the former, out_of_range for the latter.
TEST(Policy, ParametersOfTheWrongJsonFormRaiseTheJsonLibrarysErrors) {
    EXPECT_THROW(Policy("start-goal-position", "v1", json::array()), json::type_error);

    json missing = hand_made_parameters();
    missing.erase("bias2");
    EXPECT_THROW(Policy("start-goal-position", "v1", missing), json::out_of_range);

    const std::vector<std::pair<std::string, json>> wrong_types {
        {"weight1", "not an array"},
        {"bias0", nullptr},         // null is no empty vector
        {"weight1", {1, 2, 3}},     // a vector where a matrix belongs
        {"bias0", {0, true, 0.5}},  // a boolean is not a number
        {"weight0", {{1, 0, -1, 2}, {0.5, "x", 0, 1}, {0, 1, 1, 0}}},
        {"bias1", {{0.1}, {0}}},
    };
    for (const auto& [key, value] : wrong_types) {
        SCOPED_TRACE(key + " = " + value.dump());
        // A fresh valid set for each case, so the replaced key is its one defect.
        json parameters = hand_made_parameters();
        parameters[key] = value;
        EXPECT_THROW(Policy("start-goal-position", "v1", parameters), json::type_error);
    }
}

TEST(Policy, MalformedWeightsAreRefusedNamingTheLayer) {
    // Rows are counted from zero, so "Row 1" is the second. The counts 1 and 2 also pin the
    // singular and plural wording. 1e39 fits a double but exceeds the largest float, about 3.4e38.
    const std::vector<std::tuple<std::string, json, std::string>> cases {
        {"weight0", json::array(), "The matrix 'weight0' has no rows."},
        {"weight2", {json::array(), json::array(), json::array()}, "The first row of the matrix 'weight2' is empty."},
        {"weight1", {{1, -1, 0.5}, {0, 2}}, "Row 1 of the matrix 'weight1' has 2 entries, but its first row has 3."},
        {"weight0",
         {{1, 0, -1}, {0.5, -0.5, 0}, {0, 1, 1}},
         "The layer 'weight0' has 3 columns, but its input is a start and a goal position of equal length."},
        {"bias0", {0, 1}, "The bias 'bias0' has 2 entries, but the layer 'weight0' has 3 rows."},
        {"weight1",
         {{1, -1}, {0, 2}},
         "The layer 'weight1' has 2 columns, but the layer 'weight0' before it has 3 rows."},
        {"bias1", {0.1}, "The bias 'bias1' has 1 entry, but the layer 'weight1' has 2 rows."},
        {"weight2", {{1}, {0}, {3}}, "The layer 'weight2' has 1 column, but the layer 'weight1' before it has 2 rows."},
        {"bias2", {0.5, -0.5, 9, 1}, "The bias 'bias2' has 4 entries, but the layer 'weight2' has 3 rows."},
        {"weight2",
         {{1, 0}},
         "The layer 'weight2' has 1 row, fewer than the 2 joints of the positions that 'weight0' takes."},
        {"bias0", {0, 1e39, 0.5}, "The value '1e+39' of 'bias0' is out of range."},
    };
    for (const auto& [key, value, message] : cases) {
        SCOPED_TRACE(key + " = " + value.dump());
        json parameters = hand_made_parameters();
        parameters[key] = value;
        // Here size() counts rows, and just the one-row case matches. Its bias must shrink too, or
        // the three entries of bias2 would not fit the single row.
        if (key == "weight2" && value.size() == 1) {
            parameters["bias2"] = {0.5};  // a consistent but too narrow output layer
        }
        EXPECT_EQ(message_of([&] { Policy("start-goal-position", "v1", parameters); }), message);
    }
}

TEST(Policy, PositionsThatDoNotFitTheNetworkAreRefused) {
    const Policy policy("start-goal-position", "v1", hand_made_parameters());
    // Two and three joints make five inputs, which does not fit either, but the unequal lengths
    // are what gets reported.
    EXPECT_EQ(message_of([&] {
                  policy.forwardDefault(vec({0.1f, 0.2f}), vec({0.1f, 0.2f, 0.3f}));
              }),
              "The start position has 2 joints, but the goal position has 3.");
    EXPECT_EQ(message_of([&] {
                  policy.forwardDefault(vec({0.1f, 0.2f, 0.3f}), vec({0.1f, 0.2f, 0.3f}));
              }),
              "The network takes 4 inputs, but was given 6.");
    // Two empty positions are equally long, so they pass that comparison and are refused by the
    // input count.
    EXPECT_EQ(message_of([&] { policy.forwardDefault(Eigen::VectorXf(), Eigen::VectorXf()); }),
              "The network takes 4 inputs, but was given 0.");
}

}  // namespace
