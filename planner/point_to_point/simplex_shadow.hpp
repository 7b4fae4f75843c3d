#pragma once

// Follows NLopt's bounded Nelder–Mead method from outside: from the points it asks for and the
// values it is given, the shadow keeps the same simplex, so that it can tell, for the point asked
// for next, the value above which the method rejects it whatever the value is. Such a point's
// value need not be computed exactly.

#include <cstddef>
#include <limits>
#include <vector>

namespace orvalt::detail {

class SimplexShadow {
public:
    //! For a method over n coordinates within [lower, upper] that stops once the simplex's values
    //! lie less than function_tolerance apart.
    SimplexShadow(std::size_t n, const double* lower, const double* upper, double function_tolerance);

    //! Called with every point the method asks for and the value handed back for it.
    void observe(const double* x, double value);

    //! When x is the point the method is expected to ask for next and its step is a reflection,
    //! expansion or contraction: the value above which the method takes the same steps whatever
    //! x's value is, since it rejects the point. Minus infinity where every value counts.
    double indifferent_above(const double* x) const;

    //! Whether every point asked for so far was the one the shadow expected.
    bool following() const { return step != Step::Lost; }

private:
    enum class Step { Initial, Reflect, Expand, Contract, Shrink, Ended, Lost };

    std::size_t n;
    const double* lower;
    const double* upper;
    double tolerance;
    //! The n + 1 points of the simplex, one after the other, and their values.
    std::vector<double> points;
    std::vector<double> values;
    std::vector<double> centroid;
    std::vector<double> expected;
    std::vector<double> reflected;
    Step step {Step::Initial};
    std::size_t recorded {0};
    std::size_t low {0};
    std::size_t high {0};
    std::size_t shrunk {0};
    double reflected_value {0.0};

    double* point(std::size_t i) { return points.data() + i * n; }
    //! Whether x is, bit for bit, the point the shadow expects next.
    bool is_expected(const double* x) const;
    //! Whether x is the point the method was expected to ask for; the shadow is lost otherwise.
    bool expects(const double* x);
    void record(double value);
    //! out := centre + scale · (centre − from), within the bounds; false when the result lies at
    //! the centre or at `from` up to rounding, where the method stops.
    bool reflect(double* out, const double* centre, double scale, const double* from) const;
    void start_iteration();
    //! Expects the shrunk point of the first index from `from` on that is not the best point; the
    //! next iteration when none is left.
    void start_shrink_point(std::size_t from);
    void replace_high(const double* x, double value);
};

}  // namespace orvalt::detail
