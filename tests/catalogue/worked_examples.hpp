#pragma once

// The shapes of the makers' worked examples: poses, link origins, twists and Jacobian columns at
// stated joint positions, all with the base and the tool at the identity. The makers round their
// values to four decimals.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvalt::test {

using Vec = std::array<double, 3>;
using Rows = std::array<Vec, 3>;

//! Half a unit of the makers' last decimal.
constexpr double four_decimals = 5e-5 + 1e-12;

//! The flange pose at q; the rotation by rows, when stated.
struct PoseExample {
    std::string model;
    std::vector<double> q;
    Vec position;
    std::optional<Rows> rotation;
};

//! Origins of link frames 1 to n at q.
struct LinkOriginsExample {
    std::string model;
    std::vector<double> q;
    std::vector<Vec> origins;
};

//! The twist of link frame `link` (n + 1: the flange) in its own axes at q moving with dq, and,
//! when stated, its acceleration for zero joint accelerations.
struct TwistExample {
    std::string model;
    std::vector<double> q;
    std::vector<double> dq;
    std::size_t link;
    Vec linear, angular;
    std::optional<std::pair<Vec, Vec>> acceleration;
};

//! Jacobian columns at q: linear x, y, z, then angular x, y, z.
struct JacobianExample {
    std::string model;
    std::vector<double> q;
    std::vector<std::array<double, 6>> columns;
};

struct WorkedExamples {
    std::vector<PoseExample> poses;
    std::vector<LinkOriginsExample> link_origins;
    std::vector<TwistExample> twists;
    std::vector<JacobianExample> jacobians;
};

}  // namespace orvalt::test
