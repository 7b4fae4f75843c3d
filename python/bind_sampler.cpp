// Sampler: uniform random waypoints from joint-space and Cartesian regions.
//
// The numbers are those of a 32-bit Mersenne Twister: each uniform number in [0, 1) is made of two
// consecutive outputs, so that a seed gives the same points on every platform.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/motions/points.hpp>

#include "bindings.hpp"

namespace orvalt {

// Draws random waypoints from a region of joint space or of Cartesian space. Both sample overloads
// first check every pair of bounds, then turn uniform numbers into values between them. They share
// one generator, so the points depend on the seed, on the order of the calls and on the order of
// the draws within a call. Reordering draws therefore changes what a given seed produces.
class Sampler {
public:
    Sampler() : Sampler(std::random_device {}()) {}
    // Only the low 32 bits of the seed are used, so 4294967297 gives the same points as 1.
    explicit Sampler(std::uint64_t seed) : generator(static_cast<std::uint32_t>(seed)) {}

    Waypoint sample(const Region& region) {
        // The length of min_position sets the number of joints. Longer bounds are accepted and
        // their extra values ignored, while a shorter one would be read past its end by the loops
        // below. An empty region gives a waypoint of no joints and draws nothing.
        const std::size_t n = region.min_position.size();
        for (const auto* bound : {&region.max_position, &region.min_velocity, &region.max_velocity,
                                  &region.min_acceleration, &region.max_acceleration}) {
            if (bound->size() < n) {
                throw OrvaltError("sampler", "The region bounds " + std::to_string(n) +
                                                 " joint positions, but one of its other bounds has only " +
                                                 std::to_string(bound->size()) + " values.");
            }
        }
        // Every bound is checked before the first draw, so a refused region leaves the generator as it was.
        for (std::size_t i = 0; i < n; ++i) {
            const std::string joint = " of joint " + std::to_string(i);
            check_interval(region.min_position[i], region.max_position[i], "position bounds" + joint);
            check_interval(region.min_velocity[i], region.max_velocity[i], "velocity bounds" + joint);
            check_interval(region.min_acceleration[i], region.max_acceleration[i], "acceleration bounds" + joint);
        }
        Waypoint waypoint(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Each joint takes three numbers, that is six generator outputs, in the order
            // position, velocity, acceleration; a region of 6 joints advances the generator by 36
            // outputs.
            waypoint.position[i] = between(region.min_position[i], region.max_position[i]);
            waypoint.velocity[i] = between(region.min_velocity[i], region.max_velocity[i]);
            waypoint.acceleration[i] = between(region.min_acceleration[i], region.max_acceleration[i]);
        }
        return waypoint;
    }

    CartesianWaypoint sample(const CartesianRegion& region) {
        check_bounds(region.min_position, region.max_position, "position");
        check_bounds(region.min_velocity, region.max_velocity, "velocity");
        check_bounds(region.min_acceleration, region.max_acceleration, "acceleration");
        // Only the position is placed relative to the region's origin; velocity and acceleration
        // are used as drawn. The three frames are separate statements because C++ leaves the
        // evaluation order of function arguments open, and the draws must come in a fixed order.
        const Frame position = region.origin * frame_between(region.min_position, region.max_position);
        const Frame velocity = frame_between(region.min_velocity, region.max_velocity);
        const Frame acceleration = frame_between(region.min_acceleration, region.max_acceleration);
        return CartesianWaypoint(position, velocity, acceleration, region.reference_config);
    }

private:
    std::mt19937 generator;

    double uniform() {
        const double x1 = generator();
        const double x2 = generator();
        // The second output supplies the high 32 bits and the first the low ones, divided by 2^64.
        // With x1 = 0 and x2 = 2147483648 the result is 0.5.
        const double q = (x1 + x2 * 4294967296.0) / 18446744073709551616.0;
        // A double cannot hold all 64 bits: if both outputs are 4294967295, the sum rounds up to
        // 2^64 and q becomes 1.0. The largest double below 1 is returned instead, which keeps the
        // range half open.
        return q >= 1.0 ? std::nextafter(1.0, 0.0) : q;
    }

    // With lo = -2 and hi = 2, a uniform number of 0.75 gives 1. Equal ends return lo but still
    // use up a draw, so fixing one value does not shift the numbers the others receive.
    double between(double lo, double hi) { return (hi - lo) * uniform() + lo; }

    // A draw from [lo, hi] needs both ends finite and lo not above hi: a reversed interval holds no
    // point, and an unbounded or undefined end gives no number.
    static void check_interval(double lo, double hi, const std::string& what) {
        if (std::isfinite(lo) && std::isfinite(hi) && lo <= hi) {
            return;
        }
        std::ostringstream text;
        text << "The region's " << what << " [" << lo << ", " << hi << "] are "
             << (std::isfinite(lo) && std::isfinite(hi) ? "reversed: the minimum lies above the maximum."
                                                        : "not finite.");
        throw OrvaltError("sampler", text.str());
    }

    static void check_bounds(const CartesianRegionBound& lo, const CartesianRegionBound& hi, const std::string& what) {
        check_interval(lo.x, hi.x, what + " bounds of x");
        check_interval(lo.y, hi.y, what + " bounds of y");
        check_interval(lo.z, hi.z, what + " bounds of z");
        check_interval(lo.gamma, hi.gamma, what + " bounds of gamma");
        check_interval(lo.alpha, hi.alpha, what + " bounds of alpha");
    }

    Frame frame_between(const CartesianRegionBound& lo, const CartesianRegionBound& hi) {
        const double x = between(lo.x, hi.x);
        const double y = between(lo.y, hi.y);
        const double z = between(lo.z, hi.z);
        const double gamma = between(lo.gamma, hi.gamma);
        const double alpha = between(lo.alpha, hi.alpha);
        // alpha is split over the first two angles by gamma, so their root sum of squares is
        // always the size of alpha. A gamma of 0 puts all of it into the second angle, a gamma of
        // a quarter turn into the first.
        const double s = std::sin(gamma);
        const double c = std::cos(gamma);
        return Frame::from_euler(x, y, z, alpha * s, alpha * c, gamma);
    }
};

namespace python {

// The two sample overloads share one Python name, and pybind11 chooses between them by the type of
// the region passed.
void register_sampler(py::module_& m) {
    py::class_<Sampler>(m, "Sampler")
        .def(py::init<>(), "A sampler seeded from the system's random device.")
        .def(py::init<std::uint64_t>(), py::arg("seed"), "A sampler that repeats its points for the same seed.")
        .def("sample", py::overload_cast<const Region&>(&Sampler::sample), py::arg("region"),
             "A waypoint drawn uniformly from the region.")
        .def("sample", py::overload_cast<const CartesianRegion&>(&Sampler::sample), py::arg("cartesian_region"),
             "A Cartesian waypoint drawn uniformly from the region, relative to its origin.");
}

}  // namespace python

}  // namespace orvalt
