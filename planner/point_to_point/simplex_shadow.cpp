#include "simplex_shadow.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The method's own steps, which the shadow repeats bit for bit: reflection 1, expansion 2,
// contraction 1/2 (inside when the reflected value is no better than the worst), shrink 1/2
// towards the best point. A product followed by a sum must not be fused here, or the points would
// differ from the method's in their last bits; the build compiles this file without contraction.

namespace orvalt::detail {

namespace {

constexpr double shadow_reflection = 1.0;
constexpr double shadow_expansion = 2.0;
constexpr double shadow_contraction = 0.5;
constexpr double shadow_shrink = 0.5;

//! Equal up to rounding, as the method decides that a new point has not moved.
bool shadow_close(double a, double b) { return std::fabs(a - b) <= 1e-13 * (std::fabs(a) + std::fabs(b)); }

}  // namespace

SimplexShadow::SimplexShadow(std::size_t n, const double* lower, const double* upper, double function_tolerance)
    : n(n), lower(lower), upper(upper), tolerance(function_tolerance), points((n + 1) * n), values(n + 1),
      centroid(n), expected(n), reflected(n) {}

bool SimplexShadow::reflect(double* out, const double* centre, double scale, const double* from) const {
    bool at_centre = true;
    bool at_from = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double product = scale * (centre[i] - from[i]);
        double moved = centre[i] + product;
        if (moved < lower[i]) {
            moved = lower[i];
        }
        if (moved > upper[i]) {
            moved = upper[i];
        }
        at_centre = at_centre && shadow_close(moved, centre[i]);
        at_from = at_from && shadow_close(moved, from[i]);
        out[i] = moved;
    }
    return !(at_centre || at_from);
}

bool SimplexShadow::expects(const double* x) {
    switch (step) {
    case Step::Initial:
        std::copy(x, x + n, point(recorded));
        return true;
    case Step::Ended:
    case Step::Lost:
        step = Step::Lost;
        return false;
    default:
        break;
    }
    if (!is_expected(x)) {
        step = Step::Lost;
        return false;
    }
    return true;
}

void SimplexShadow::observe(const double* x, double value) {
    if (expects(x)) {
        record(value);
    }
}

double SimplexShadow::indifferent_above(const double* x) const {
    const bool rejectable = step == Step::Reflect || step == Step::Expand || step == Step::Contract;
    if (!rejectable || !is_expected(x)) {
        return -std::numeric_limits<double>::infinity();
    }
    switch (step) {
    case Step::Reflect:
        // No better than the worst point: an inside contraction follows, which compares its point
        // with the worst alone, as the reflected one is no better.
        return values[high];
    case Step::Expand:
        // No better than the reflected point: the reflected point is taken.
        return reflected_value;
    default:
        // No better than both the reflected and the worst point: the simplex shrinks.
        return std::min(reflected_value, values[high]);
    }
}

bool SimplexShadow::is_expected(const double* x) const {
    return std::memcmp(x, expected.data(), n * sizeof(double)) == 0;
}

void SimplexShadow::record(double value) {
    if (std::isnan(value)) {
        step = Step::Lost;
        return;
    }
    switch (step) {
    case Step::Initial:
        values[recorded] = value;
        if (++recorded == n + 1) {
            start_iteration();
        }
        return;
    case Step::Reflect: {
        std::copy(expected.begin(), expected.end(), reflected.begin());
        reflected_value = value;
        const double second = [&] {
            double largest = -std::numeric_limits<double>::infinity();
            for (std::size_t i = 0; i <= n; ++i) {
                if (i != high) {
                    largest = std::max(largest, values[i]);
                }
            }
            return largest;
        }();
        if (value < values[low]) {
            step = reflect(expected.data(), centroid.data(), shadow_expansion, point(high)) ? Step::Expand : Step::Ended;
        } else if (value < second) {
            replace_high(reflected.data(), value);
        } else {
            const double scale = values[high] <= value ? -shadow_contraction : shadow_contraction;
            step = reflect(expected.data(), centroid.data(), scale, point(high)) ? Step::Contract : Step::Ended;
        }
        return;
    }
    case Step::Expand:
        if (value < reflected_value) {
            replace_high(expected.data(), value);
        } else {
            replace_high(reflected.data(), reflected_value);
        }
        return;
    case Step::Contract:
        if (value < reflected_value && value < values[high]) {
            replace_high(expected.data(), value);
            return;
        }
        start_shrink_point(0);
        return;
    case Step::Shrink:
        std::copy(expected.begin(), expected.end(), point(shrunk));
        values[shrunk] = value;
        start_shrink_point(shrunk + 1);
        return;
    default:
        return;
    }
}

void SimplexShadow::start_shrink_point(std::size_t from) {
    // Every point but the best moves halfway towards it, one after the other.
    shrunk = from == low ? from + 1 : from;
    if (shrunk > n) {
        start_iteration();
        return;
    }
    step = reflect(expected.data(), point(low), -shadow_shrink, point(shrunk)) ? Step::Shrink : Step::Ended;
}

void SimplexShadow::replace_high(const double* x, double value) {
    std::copy(x, x + n, point(high));
    values[high] = value;
    start_iteration();
}

void SimplexShadow::start_iteration() {
    // Equal values are ordered by their place in the simplex, as the method orders them.
    low = 0;
    high = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (values[i] < values[low]) {
            low = i;
        }
        if (values[i] >= values[high]) {
            high = i;
        }
    }
    if (!std::isinf(values[high]) && std::fabs(values[low] - values[high]) < tolerance) {
        step = Step::Ended;
        return;
    }
    std::fill(centroid.begin(), centroid.end(), 0.0);
    for (std::size_t i = 0; i <= n; ++i) {
        if (i == high) {
            continue;
        }
        const double* xi = point(i);
        for (std::size_t j = 0; j < n; ++j) {
            centroid[j] += xi[j];
        }
    }
    const double inverse = 1.0 / double(n);
    for (std::size_t j = 0; j < n; ++j) {
        centroid[j] *= inverse;
    }
    step = reflect(expected.data(), centroid.data(), shadow_reflection, point(high)) ? Step::Reflect : Step::Ended;
}

}  // namespace orvalt::detail
