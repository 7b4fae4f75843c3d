/*
 * Chooses among closed-form inverse kinematics candidates. Each candidate is first shifted by
 * whole turns toward the reference and then dropped if a joint is NaN or outside its limits. One
 * find_best returns all the survivors along with the nearest; the other tries them from nearest to
 * farthest against a caller's check, stops at the first that passes and leaves the solutions list
 * empty.
 */
#include <orvalt/robots/kinematics/ik.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <orvalt/core/exceptions.hpp>

namespace orvalt::kinematics::IK {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

bool is_admissible(const std::vector<double>& q, const std::vector<double>& lower, const std::vector<double>& upper) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        // NaN needs its own test because it compares false with both limits. The closed-form
        // solver yields NaN where an arc cosine has no value, so unreachable arm configurations
        // are dropped here.
        if (std::isnan(q[i]) || q[i] < lower[i] || q[i] > upper[i]) {
            return false;
        }
    }
    return true;
}

void check_sizes(const std::vector<double>& reference, const std::vector<double>& lower,
                 const std::vector<double>& upper) {
    if (reference.size() < 6 || lower.size() < 6 || upper.size() < 6) {
        throw OrvaltError("robot", "Closed-form inverse kinematics needs 6 values in the reference and the limits, "
                                   "but got " +
                                       std::to_string(reference.size()) + ", " + std::to_string(lower.size()) +
                                       " and " + std::to_string(upper.size()) + ".");
    }
}

// The admissible candidates in candidate order, each moved by whole turns toward the reference.
std::vector<std::vector<double>> admissible(const Candidates& candidates, const std::vector<double>& reference,
                                            const std::vector<double>& lower, const std::vector<double>& upper) {
    std::vector<std::vector<double>> list;
    list.reserve(candidates.size());
    for (const auto& candidate : candidates) {
        std::vector<double> q(candidate.begin(), candidate.end());
        // Shifting has to come before the limit test: with limits of -pi and pi, a joint at 4.0 is
        // admissible only as -2.283.
        harmonize_toward_reference(q, reference, lower, upper);
        if (is_admissible(q, lower, upper)) {
            list.push_back(std::move(q));
        }
    }
    return list;
}

}  // namespace

// The first step brings a joint back inside its limits, the second to within half a turn of the
// reference, each by at most one turn and only if the far limit allows it. With limits of -2 pi
// and 2 pi and a reference of -3.0, a joint at 3.5 becomes -2.783. A joint that no single turn can
// bring inside stays outside. The reference and limits must be at least as long as q.
void harmonize_toward_reference(std::vector<double>& q, const std::vector<double>& reference,
                                const std::vector<double>& min_position, const std::vector<double>& max_position) {
    for (std::size_t i = 0; i < q.size(); ++i) {
        double& v = q[i];
        if (v > max_position[i] && v - two_pi >= min_position[i]) {
            v -= two_pi;
        } else if (v < min_position[i] && v + two_pi <= max_position[i]) {
            v += two_pi;
        }
        if (v > reference[i] + pi && v - two_pi >= min_position[i]) {
            v -= two_pi;
        } else if (v < reference[i] - pi && v + two_pi <= max_position[i]) {
            v += two_pi;
        }
    }
}

Result find_best(const Candidates& candidates, const std::vector<double>& reference, const DistanceFunction& distance,
                 const std::vector<double>& min_position, const std::vector<double>& max_position) {
    check_sizes(reference, min_position, max_position);
    Result result;
    double best_distance = std::numeric_limits<double>::max();
    for (auto& q : admissible(candidates, reference, min_position, max_position)) {
        const double d = distance(q, reference);
        if (d < best_distance) {
            best_distance = d;
            // q is copied here because the list below still takes it by move. The strict
            // comparison keeps the earlier candidate on a tie.
            result.best = Solution {q, true, {}};
        }
        result.solutions.push_back(Solution {std::move(q), true, {}});
    }
    return result;
}

Result find_best(const Candidates& candidates, const std::vector<double>& reference, const DistanceFunction& distance,
                 const std::vector<double>& min_position, const std::vector<double>& max_position,
                 const CheckFunction& check) {
    check_sizes(reference, min_position, max_position);
    Result result;
    auto list = admissible(candidates, reference, min_position, max_position);
    // Stability keeps candidates at equal distance in candidate order, so the choice among them is
    // repeatable. The distance function must return the same value each time it is given the same
    // joints.
    std::stable_sort(list.begin(), list.end(),
                     [&](const auto& a, const auto& b) { return distance(a, reference) < distance(b, reference); });
    for (auto& q : list) {
        CollisionDetail detail {};
        if (check(q, detail)) {
            result.best = Solution {std::move(q), true, {}};
            break;
        }
        // Only the first failure, the one nearest the reference, is kept with its collision
        // detail. A later candidate that passes replaces it; if none does, best is returned marked
        // as not valid.
        if (!result.best) {
            result.best = Solution {q, false, detail};
        }
    }
    return result;
}

}  // namespace orvalt::kinematics::IK
