#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <algorithm>
#include <array>
#include <cstddef>

namespace orvalt::mirvek {

//! A fixed-capacity set of non-negative real roots, in the order they were found.
template <std::size_t N>
struct RootSet {
    std::array<double, N> data {};
    std::size_t size {0};

    //! Keeps x when it is a non-negative number and there is room left.
    void insert(double x) {
        if (x >= 0 && size < N) {
            data[size++] = x;
        }
    }

    //! Ascending; an insertion sort, since a set holds at most a handful of values.
    void sort() {
        for (std::size_t i = 1; i < size; ++i) {
            const double value = data[i];
            std::size_t k = i;
            for (; k > 0 && data[k - 1] > value; --k) {
                data[k] = data[k - 1];
            }
            data[k] = value;
        }
    }
    const double* begin() const { return data.data(); }
    const double* end() const { return data.data() + size; }
};

namespace roots {

//! Non-negative real roots of x^4 + a x^3 + b x^2 + c x + d.
RootSet<4> solveQuartMonic(double a, double b, double c, double d);

}  // namespace roots

//! Non-negative real roots of a x^2 + b x + c, appended to the given set.
template <std::size_t N>
void solve_quadratic(double a, double b, double c, RootSet<N>& roots);

//! Non-negative real roots of a x^3 + b x^2 + c x + d.
RootSet<3> solve_cubic(double a, double b, double c, double d);

//! Real roots in [lo, hi] of the monic polynomial with coefficients (highest first, leading 1 included)
//! of degree 5 or 6. With record_small_hi, hi itself counts as a root when the value there is tiny.
template <std::size_t Degree>
RootSet<Degree> roots_in_interval(const std::array<double, Degree + 1>& polynomial, double lo, double hi,
                                  bool record_small_hi = false);

}  // namespace orvalt::mirvek
