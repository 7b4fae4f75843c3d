/*
 * Finds real roots of polynomials up to degree six. Degrees two to four are solved in closed form.
 * Degrees five and six are split at the critical points, between which the polynomial is
 * monotonic, and a safeguarded Newton search runs in the pieces whose ends differ in sign. The
 * critical points come from one degree lower: degree six calls the degree-five search on its
 * derivative, which in turn uses the quartic. Coefficients run from the highest power down, and
 * the interval search needs a leading coefficient of one, because the quartic solver is never
 * given it.
 */
#include "orvalt/mirvek/roots.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace orvalt::mirvek {

namespace {

//! The cube root as the C library of the supported platform computes it (a polynomial start refined by one
//! rational step), bit for bit, without its calls to split and scale the exponent. Zero, subnormal, infinite
//! and not-a-number arguments go to the library.
double roots_cube_root(double x) {
    constexpr double cbrt2 = 1.2599210498948731648;
    constexpr double sqr_cbrt2 = 1.5874010519681994748;
    // Indexed by 2 + xe % 3. The remainder keeps the sign of xe, so it runs from -2 to 2 and the
    // table needs five entries instead of three.
    static constexpr double factor[5] = {1.0 / sqr_cbrt2, 1.0 / cbrt2, 1.0, cbrt2, sqr_cbrt2};
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0 || biased == 0x7ff) {
        return std::cbrt(x);
    }
    // |x| = xm · 2^xe with xm in [0.5, 1).
    const int xe = biased - 1022;
    // Keeps the mantissa bits and overwrites sign and exponent, so the sign has to be put back in
    // the return statement.
    const double xm = std::bit_cast<double>((bits & 0x000fffffffffffffULL) | 0x3fe0000000000000ULL);
    const double u =
        (0.354895765043919860
         + ((1.50819193781584896
             + ((-2.11499494167371287
                 + ((2.44693122563534430
                     + ((-1.83469277483613086 + (0.784932344976639262 - 0.145263899385486377 * xm) * xm) * xm))
                    * xm))
                * xm))
            * xm));
    const double t2 = u * u * u;
    // Halley's step for the cube root: a u whose cube is already xm stays as it is. The factor and
    // the scale then restore the exponent. For 8 = 0.5 · 2^4, xe % 3 = 1 and xe / 3 = 1 give ∛0.5
    // · ∛2 · 2 = 2.
    const double ym = u * (t2 + 2.0 * xm) / (2.0 * t2 + xm) * factor[2 + xe % 3];
    // 2^(xe / 3) is a normal number for every normal x, and ym lies near 1: the product is exact.
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(1023 + xe / 3) << 52);
    return (x > 0.0 ? ym : -ym) * scale;
}

}  // namespace

namespace roots {

// Real roots of x⁴ + ax³ + bx² + cx + d. A real root y of the resolvent cubic splits the quartic
// into (x² + p1·x + q1)(x² + p2·x + q2) with q1 + q2 = y, q1·q2 = d and p1 + p2 = a, and both
// quadratics are then solved.
RootSet<4> solveQuartMonic(double a, double b, double c, double d) {
    RootSet<4> roots;
    constexpr double eps = DBL_EPSILON;

    if (std::abs(a) < eps && std::abs(b) < 1.483e-8 && std::abs(c) < 1.483e-8 && std::abs(d) < eps) {
        // A tiny depressed quartic loses precision in the general resolvent.
        const double m = roots_cube_root(c * c);
        const double o = -4 * b / 3 - m - (12 * d + b * b) / (9 * m);
        const double B = std::sqrt(-o - 2 * b);
        const double g = 2 * c / B;
        if (o - g > 0) {
            const double E = std::sqrt(o - g);
            roots.insert((B + E) / 2);
            roots.insert((B - E) / 2);
        }
        if (o + g > 0) {
            const double E = std::sqrt(o + g);
            roots.insert((E - B) / 2);
            roots.insert((-B - E) / 2);
        }
        return roots;
    }

    // Without c and d the quartic is x²(x² + ax + b): zero is a root, and r is the discriminant of
    // the remaining quadratic.
    if (std::abs(c) < eps && std::abs(d) < eps) {
        roots.insert(0.0);
        const double r = a * a - 4 * b;
        if (std::abs(r) < eps) {
            roots.insert(-a / 2);
        } else if (r > 0) {
            const double s = std::sqrt(r);
            roots.insert((-a - s) / 2);
            roots.insert((s - a) / 2);
        }
        return roots;
    }

    if (std::abs(a) < eps && std::abs(b) < eps && std::abs(d) < eps) {
        roots.insert(0.0);
        const double r = roots_cube_root(c);
        // x⁴ + cx has the real roots 0 and -∛c. The second is recorded only when it is not
        // negative: c = -8 adds 2, c = 8 adds nothing.
        if (r <= 0) {
            roots.insert(-r);
        }
        return roots;
    }

    const double B = -b / 3;
    const double D = a * c - 4 * d;
    const double Q = B * B - D / 3;
    const double R = (-a * a * d - c * c + 4 * b * d + (2 * B * B - D) * B) / 2;
    const double Q3 = Q * Q * Q;
    const double R2 = R * R;

    double y;
    // Three distinct real roots of the resolvent are taken from the cosine form, otherwise
    // Cardano's formula gives one. Of the real roots the one largest in magnitude is kept, because
    // W = y² - 4d equals (q1 - q2)² and q1 - q2 is a divisor below.
    if (Q3 > R2) {
        // Rounding can push the quotient just past ±1, where acos would return not-a-number.
        const double theta = std::acos(std::clamp(R / (Q * std::sqrt(Q)), -1.0, 1.0)) / 3;
        const double G = -2 * std::sqrt(Q);
        const double cos_t = std::cos(theta);
        const double sin_t = std::sin(theta);
        const double y1 = G * cos_t - B;
        // y2 and y3 are G · cos(theta ∓ 2π/3) - B, expanded so that the one sine and cosine serve
        // all three roots.
        const double y2 = -G * cos_t / 2 + G * sin_t * (std::sqrt(3.0) / 2) - B;
        const double y3 = -G * cos_t / 2 - G * sin_t * (std::sqrt(3.0) / 2) - B;
        y = (std::abs(y3) > std::abs(y1)) ? y3 : y1;
        if (std::abs(y2) > std::abs(y)) {
            y = y2;
        }
    } else {
        double A = roots_cube_root(std::abs(R) + std::sqrt(R2 - Q3));
        if (R >= 0) {
            A = -A;
        }
        // A is zero only when R and Q are both zero, a triple root, and Q / A would then be
        // undefined.
        const double Bc = (A != 0) ? Q / A : 0.0;
        y = A + Bc - B;
        // The tested value is the imaginary part of the other two roots. When it vanishes they
        // form a real double root J, which competes for the largest magnitude too.
        if (std::abs((A - Bc) * std::sqrt(3.0) / 2) < eps) {
            const double J = -(A + Bc) / 2 - B;
            if (std::abs(J) > std::abs(y)) {
                y = J;
            }
        }
    }

    double p1, p2, q1, q2;
    const double W = y * y - 4 * d;
    if (std::abs(W) < eps) {
        q1 = q2 = y / 2;
        const double r = a * a - 4 * (b - y);
        if (std::abs(r) < eps) {
            p1 = p2 = a / 2;
        } else {
            // A negative r makes s, p1 and p2 not-a-number. Both comparisons on delta below are
            // then false and no root is recorded.
            const double s = std::sqrt(r);
            p1 = (a + s) / 2;
            p2 = (a - s) / 2;
        }
    } else {
        const double s = std::sqrt(W);
        q2 = (y - s) / 2;
        q1 = (y + s) / 2;
        p1 = (a * q1 - c) / (q1 - q2);
        p2 = (c - a * q2) / (q1 - q2);
    }

    constexpr double double_root_tolerance = 3.552713678800501e-15;
    for (const auto& [p, q] : {std::pair {p1, q1}, std::pair {p2, q2}}) {
        const double delta = p * p - 4 * q;
        // Rounding can make the discriminant of a double root slightly negative. Within the
        // tolerance it counts as zero, so the root is kept and inserted once.
        if (std::abs(delta) < double_root_tolerance) {
            roots.insert(-p / 2);
        } else if (delta > 0) {
            const double s = std::sqrt(delta);
            roots.insert((s - p) / 2);
            roots.insert((-p - s) / 2);
        }
    }
    return roots;
}

}  // namespace roots

// Adds the real roots of ax² + bx + c to the caller's set. With a near zero the equation is
// treated as linear, so a = 0, b = 2, c = -6 gives 3; with b near zero as well nothing is added,
// whatever c is.
template <std::size_t N>
void solve_quadratic(double a, double b, double c, RootSet<N>& roots) {
    if (std::abs(a) < DBL_EPSILON) {
        if (std::abs(b) > DBL_EPSILON) {
            roots.insert(-c / b);
        }
        return;
    }
    const double delta = b * b - 4 * a * c;
    if (delta >= 0) {
        const double s = std::sqrt(delta);
        roots.insert((s - b) / (2 * a));
        roots.insert((-b - s) / (2 * a));
    }
}

template void solve_quadratic<3>(double, double, double, RootSet<3>&);
template void solve_quadratic<4>(double, double, double, RootSet<4>&);

RootSet<3> solve_cubic(double a, double b, double c, double d) {
    RootSet<3> roots;
    constexpr double eps = DBL_EPSILON;
    if (std::abs(d) < eps) {
        // Zero is a root when d vanishes. The remaining quadratic adds at most two more, which
        // fits the capacity of three.
        roots.insert(0.0);
        solve_quadratic(a, b, c, roots);
        return roots;
    }
    if (std::abs(a) < eps) {
        solve_quadratic(b, c, d, roots);
        return roots;
    }

    // Substituting x = t - s removes the square term and leaves t³ + pt + 2q = 0. The sign of D =
    // (p/3)³ + q² then tells one real root (positive) from three (negative).
    const double s = b / (3 * a);
    const double p = (a * c - b * b / 3) / (a * a);
    const double q = (2 * b * b * b - 9 * a * b * c + 27 * a * a * d) / (54 * a * a * a);
    const double D = p * p * p / 27 + q * q;

    if (D > eps) {
        const double w = std::sqrt(D);
        const double z1 = w - q;
        const double z2 = -q - w;
        // The two candidates multiply to -(p/3)³. Taking the larger one avoids cancellation
        // between q and w and keeps u away from zero, by which the next step divides.
        const double z = (std::abs(z1) > std::abs(z2)) ? z1 : z2;
        const double u = roots_cube_root(z);
        roots.insert(u - p / (3 * u) - s);
    } else if (std::abs(D) <= eps) {
        // With D at zero the roots in t are 2u and a double root -u, inserted once.
        const double u = roots_cube_root(-q);
        roots.insert(2 * u - s);
        roots.insert(-u - s);
    } else {
        // Three real roots by the angle form. For x³ - 6x² + 11x - 6, s = -2, p = -1 and q = 0
        // give rho = 1/√3, and the three lines below yield 3, 1 and 2.
        const double w = std::sqrt(-D);
        double c3, s3;
        if (std::abs(q) > eps) {
            double phi = std::atan(-w / q);
            if (q >= 0) {
                // atan only covers -π/2 to π/2; the shift puts phi into the quadrant where its
                // cosine has the sign of -q.
                phi += M_PI;
            }
            c3 = std::cos(phi / 3);
            s3 = std::sin(phi / 3);
        } else {
            // For q = 0 the angle phi is π/2, so these are the cosine and sine of π/6, and the
            // division by q is avoided.
            c3 = 0.8660254037844387;
            s3 = 0.49999999999999994;
        }
        const double rho = roots_cube_root(std::sqrt(q * q - D));
        constexpr double sqrt3 = 2 * 0.8660254037844386;
        roots.insert(2 * rho * c3 - s);
        roots.insert(-rho * c3 - sqrt3 * rho * s3 - s);
        roots.insert(-rho * c3 + sqrt3 * rho * s3 - s);
    }
    return roots;
}

namespace {

// Horner's scheme, from the highest power down: {1, -3, 2} at 3 runs through 1, 0 and 2. At 0 and
// 1 no multiplication is needed.
template <std::size_t Degree>
double evaluate(const std::array<double, Degree + 1>& polynomial, double x) {
    if (x == 0.0) {
        return polynomial[Degree];
    }
    if (x == 1.0) {
        double sum = 0.0;
        for (double coefficient : polynomial) {
            sum += coefficient;
        }
        return sum;
    }
    double value = polynomial[0];
    for (std::size_t i = 1; i <= Degree; ++i) {
        value = value * x + polynomial[i];
    }
    return value;
}

//! The derivative divided by the degree, so that it is monic again.
template <std::size_t Degree>
std::array<double, Degree> monic_derivative(const std::array<double, Degree + 1>& polynomial) {
    std::array<double, Degree> derivative {};
    for (std::size_t i = 0; i < Degree; ++i) {
        // For degree 5 the weights are 1, 4/5, 3/5, 2/5 and 1/5. Callers that need the true slope
        // multiply by the degree again.
        derivative[i] = polynomial[i] * static_cast<double>(Degree - i) / static_cast<double>(Degree);
    }
    return derivative;
}

//! Newton steps safeguarded by bisection between a point with P < 0 and one with P > 0. A Newton step is
//! taken only when it stays inside the bracket and shrinks at least half as fast as the step before the
//! last one; otherwise the bracket is halved.
template <std::size_t Degree>
double bracketed_root(const std::array<double, Degree + 1>& polynomial, double x_low, double x_high) {
    const auto derivative = monic_derivative<Degree>(polynomial);
    const double n = static_cast<double>(Degree);
    double x = (x_low + x_high) / 2;
    double step_before = std::abs(x_high - x_low);
    double step = step_before;
    double value = evaluate<Degree>(polynomial, x);
    double slope = n * evaluate<Degree - 1>(derivative, x);
    for (int iteration = 0; iteration < 128; ++iteration) {
        const double newton = x - value / slope;
        // A zero slope makes newton infinite or not-a-number. The negated comparison counts both
        // as leaving the bracket, so the search falls back to halving.
        const bool leaves = !((newton - x_low) * (newton - x_high) <= 0);
        if (leaves || std::abs(2 * value) > std::abs(step_before * slope)) {
            step_before = step;
            // x_low and x_high name the sign of P, not an order on the axis. The step may
            // therefore be negative, and x_low + step is still the middle.
            step = (x_high - x_low) / 2;
            x = x_low + step;
            // The bracket cannot be halved any further.
            if (x == x_low) {
                break;
            }
        } else {
            step_before = step;
            step = value / slope;
            if (newton == x) {
                break;
            }
            x = newton;
        }
        if (std::abs(step) < 1e-14) {
            break;
        }
        value = evaluate<Degree>(polynomial, x);
        slope = n * evaluate<Degree - 1>(derivative, x);
        if (value < 0) {
            x_low = x;
        } else {
            x_high = x;
        }
    }
    return x;
}

}  // namespace

template <std::size_t Degree>
RootSet<Degree> roots_in_interval(const std::array<double, Degree + 1>& polynomial, double lo, double hi,
                                  bool record_small_hi) {
    static_assert(Degree == 5 || Degree == 6);
    RootSet<Degree> result;
    const auto derivative = monic_derivative<Degree>(polynomial);

    std::array<double, Degree - 1> critical {};
    std::size_t critical_count = 0;
    if constexpr (Degree == 5) {
        const auto found = roots::solveQuartMonic(derivative[1], derivative[2], derivative[3], derivative[4]);
        for (double c : found) {
            critical[critical_count++] = c;
        }
    } else {
        const auto found = roots_in_interval<5>(derivative, lo, hi);
        for (double c : found) {
            critical[critical_count++] = c;
        }
    }
    // The walk below pairs neighbouring critical points, so they have to be in ascending order.
    std::sort(critical.begin(), critical.begin() + static_cast<std::ptrdiff_t>(critical_count));

    // The root between two points of strictly opposite sign, whatever their order.
    auto record_between = [&](double x0, double value0, double x1) {
        if (value0 < 0) {
            result.insert(bracketed_root<Degree>(polynomial, x0, x1));
        } else {
            result.insert(bracketed_root<Degree>(polynomial, x1, x0));
        }
    };

    double previous = lo;
    for (std::size_t i = 0; i < critical_count; ++i) {
        double c = critical[i];
        if (!(c < hi)) {
            break;
        }
        if constexpr (Degree == 5) {
            const double slope = evaluate<4>(derivative, c);
            if (std::abs(slope) > 1e-14) {
                const auto second = monic_derivative<4>(derivative);
                // One Newton step sharpens the closed-form critical point. The factor 4 undoes the
                // scaling of monic_derivative.
                c -= slope / (4 * evaluate<3>(second, c));
            }
            const auto second = monic_derivative<4>(derivative);
            // P'' / 5 = 4 * (second derivative of the monic P'/5 polynomial, scaled).
            const double curvature = 4 * evaluate<3>(second, c);
            // A double root touches zero without changing sign, so the sign test below would miss
            // it. The threshold grows with the curvature, since near c the polynomial rises by
            // half the curvature times the squared distance.
            if (std::abs(evaluate<5>(polynomial, c)) < 64 * 1e-14 * std::abs(curvature)) {
                result.insert(c);
                previous = c;
                continue;
            }
        }
        const double value_previous = evaluate<Degree>(polynomial, previous);
        const double value_c = evaluate<Degree>(polynomial, c);
        // P is monotonic between neighbouring critical points, so a sign change means exactly one
        // root there. A value of exactly zero at an end does not count as a change.
        if (value_previous * value_c < 0) {
            record_between(previous, value_previous, c);
        }
        previous = c;
    }

    const double value_previous = evaluate<Degree>(polynomial, previous);
    const double value_hi = evaluate<Degree>(polynomial, hi);
    if (value_previous * value_hi < 0) {
        record_between(previous, value_previous, hi);
    } else if (record_small_hi && std::abs(value_hi) < 1.7763568394002505e-15) {
        result.insert(hi);
    }
    return result;
}

template RootSet<5> roots_in_interval<5>(const std::array<double, 6>&, double, double, bool);
template RootSet<6> roots_in_interval<6>(const std::array<double, 7>&, double, double, bool);

}  // namespace orvalt::mirvek
