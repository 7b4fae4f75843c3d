/*
 * Tests the solver that finds a profile for a given duration by working backwards. A generator
 * draws jerk and segment durations, integration yields the end state, and the solver must then
 * reach that state in the summed duration. A table ties each generator to one case or one
 * candidate of PositionStep2, called directly with normal or mirrored limits. A second test goes
 * through get_profile instead and takes the minimum duration and blocked intervals from
 * PositionStep1. The last one checks a single profile whose jerk has to be solved for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "orvalt/mirvek/steps.hpp"
#include "shapes.hpp"

using namespace orvalt::mirvek;
using namespace orvalt::mirvek::test_support;

namespace {

using Case = bool (PositionStep2::*)(Profile&, double, double, double, double, double);
using Call = std::function<bool(PositionStep2&, Profile&, const Limits&)>;

// The limits are passed on exactly as given, so handing in mirrored ones is all it takes to test
// the downward direction.
Call whole(Case step) {
    return [step](PositionStep2& s, Profile& p, const Limits& l) {
        return (s.*step)(p, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
    };
}

// One candidate of time_acc1 or one shape of time_none alone: the case would try the earlier ones first,
// which may serve the same boundary values and hide a wrong formula.
Call acc1_candidate(std::size_t candidate) {
    // The index is captured by value, so the returned callable does not depend on this call's
    // arguments.
    return [candidate](PositionStep2& s, Profile& p, const Limits& l) {
        return s.time_acc1_candidate(candidate, p, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
    };
}

Call none_shape(std::size_t shape) {
    return [shape](PositionStep2& s, Profile& p, const Limits& l) {
        return s.time_none_shape(shape, p, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
    };
}

// One candidate shape of a time-synchronised case: the case must find a profile of exactly the shape's
// duration to the shape's end state. Inside a generator, l holds the limits of the call (possibly
// mirrored), r draws uniform numbers, and accelerations stay within 0.9 of their limits unless the shape
// reaches a limit.
struct Step2Case {
    std::string name;
    Call step;
    // May return a shape that is not usable, with a negative duration for example; the test drops
    // such trials instead of failing.
    std::function<Shape(Random&, const Limits&)> shape;
};

// An acceleration strictly between the limits of the call, at fraction f of the way from aMin to aMax.
double between(const Limits& l, double f) { return l.aMin + f * (l.aMax - l.aMin); }

// In a mirrored call the jerk and aMax are both negative, so the quotients used as durations stay
// positive: from 0 to aMax = -1 at jerk -2 takes (-1 - 0) / -2 = 0.5.
Shape make(ControlSigns signs, double jf, double a0, std::array<double, 7> t, double v0 = 0.0) {
    Shape s;
    s.signs = signs;
    s.jf = jf;
    s.a0 = a0;
    s.t = t;
    s.v0 = v0;
    return s;
}

// Segments 0, 2, 4 and 6 carry the jerk, with signs + - - + for UDDU and + - + - for UDUD.
// Segments 1, 3 and 5 hold the acceleration. A change of acceleration divided by the jerk is
// therefore a duration: from 0.2 to 1 at jerk 2 takes 0.4.
constexpr auto UDDU = ControlSigns::UDDU;
constexpr auto UDUD = ControlSigns::UDUD;

// Each generator picks the accelerations at the corners of the shape and derives the durations
// from them. A literal 0 marks an absent segment, and same_pattern relies on that. The ranges of
// the fractions are chosen so that neighbouring corners lie in the right order and the durations
// do not turn negative.
std::vector<Step2Case> step2_cases() {
    return {
        {"acc0_acc1_vel UDDU", whole(&PositionStep2::time_acc0_acc1_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7)), af = between(l, r(0.3, 0.7));
             // Up to aMax, hold, down to zero, cruise, down to aMin, hold, up to af. With limits 1
             // and -1, jerk 2, a0 0.2 and af -0.2, the four ramps last 0.4, 0.5, 0.5 and 0.4.
             return make(UDDU, l.j, a0,
                         {(l.aMax - a0) / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), -l.aMin / l.j, r(0.1, 1),
                          (af - l.aMin) / l.j},
                         r(-1, 1));
         }},
        {"acc0_acc1_vel UDUD", whole(&PositionStep2::time_acc0_acc1_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7)), af = between(l, r(0.3, 0.7));
             // After the cruise the acceleration rises to aMax a second time, so the last ramp
             // comes down from aMax to af.
             return make(UDUD, l.j, a0,
                         {(l.aMax - a0) / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1),
                          (l.aMax - af) / l.j},
                         r(-1, 1));
         }},
        {"acc0_acc1", whole(&PositionStep2::time_acc0_acc1),
         [](Random& r, const Limits& l) {
             // There is no cruise whose length could absorb spare time, so the jerk itself is the
             // unknown. It is drawn below the limit and the solver has to recover it.
             const double jf = r(0.3, 0.95) * l.j;
             const double a0 = between(l, r(0.3, 0.7)), af = between(l, r(0.3, 0.7));
             return make(UDDU, jf, a0,
                         {(l.aMax - a0) / jf, r(0.1, 1), l.aMax / jf, 0, -l.aMin / jf, r(0.1, 1), (af - l.aMin) / jf},
                         r(-1, 1));
         }},
        {"acc0_acc1 at rest accelerations", whole(&PositionStep2::time_acc0_acc1),
         [](Random& r, const Limits& l) {
             // Both end accelerations are exactly zero, which the generator above would
             // practically never draw.
             const double jf = r(0.3, 0.95) * l.j;
             return make(UDDU, jf, 0.0, {l.aMax / jf, r(0.1, 1), l.aMax / jf, 0, -l.aMin / jf, r(0.1, 1), -l.aMin / jf},
                         r(-1, 1));
         }},
        {"acc1 plateau below the limit", acc1_candidate(0),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             const double a1 = between(l, r(0.7, 0.9));
             // Segment 2 already goes down to the plateau, so segment 4 is empty. The plateau is
             // at most at 0.6 and af at least at 0.65, which keeps the last ramp positive.
             const double plateau = between(l, r(0.1, 0.6));
             const double af = between(l, r(0.65, 0.9));
             return make(UDDU, l.j, a0,
                         {(a1 - a0) / l.j, 0, (a1 - plateau) / l.j, 0, 0, r(0.1, 1), (af - plateau) / l.j}, r(-1, 1));
         }},
        {"acc1 UDUD plateau below the limit", acc1_candidate(1),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             // The first two segments are empty: the acceleration dips to low, climbs to the
             // plateau and then falls to af.
             const double low = between(l, r(0.1, 0.3));
             const double plateau = between(l, r(0.7, 0.9));
             const double af = between(l, r(0.1, 0.65));
             return make(UDUD, l.j, a0,
                         {0, 0, (a0 - low) / l.j, 0, (plateau - low) / l.j, r(0.1, 1), (plateau - af) / l.j}, r(-1, 1));
         }},
        {"acc1 plateau at aMin", acc1_candidate(2),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.4, 0.8));
             // Goes down in two stages, resting at mid in segment 3 before it continues to aMin.
             const double mid = between(l, r(0.2, 0.4));
             const double af = between(l, r(0.1, 0.9));
             return make(UDDU, l.j, a0,
                         {0, 0, (a0 - mid) / l.j, r(0.1, 1), (mid - l.aMin) / l.j, r(0.1, 1), (af - l.aMin) / l.j},
                         r(-1, 1));
         }},
        {"acc1 plateau at aMax", acc1_candidate(3),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.6));
             // Here the first hold is at low, and the climb from there ends at aMax.
             const double low = between(l, r(0.05, 0.2));
             const double af = between(l, r(0.1, 0.9));
             return make(UDUD, l.j, a0,
                         {0, 0, (a0 - low) / l.j, r(0.1, 1), (l.aMax - low) / l.j, r(0.1, 1), (l.aMax - af) / l.j},
                         r(-1, 1));
         }},
        {"acc0 UDUD", whole(&PositionStep2::time_acc0),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.8));
             // A dip followed by a rise to af in segment 4, which needs af above low; 0.55 against
             // at most 0.5 ensures it.
             const double low = between(l, r(0.1, 0.5));
             const double af = between(l, r(0.55, 0.9));
             return make(UDUD, l.j, a0,
                         {(l.aMax - a0) / l.j, r(0.1, 1), (l.aMax - low) / l.j, 0, (af - low) / l.j, 0, 0}, r(-1, 1));
         }},
        {"acc0 UDDU plateau in segment 3", whole(&PositionStep2::time_acc0),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.8));
             // The target lies above the plateau, so the closing ramp goes up. In UDDU that is
             // segment 6, and segment 4 stays empty.
             const double plateau = between(l, r(0.1, 0.5));
             const double af = between(l, r(0.55, 0.9));
             return make(
                 UDDU, l.j, a0,
                 {(l.aMax - a0) / l.j, r(0.1, 1), (l.aMax - plateau) / l.j, r(0.1, 1), 0, 0, (af - plateau) / l.j},
                 r(-1, 1));
         }},
        {"acc0 UDDU", whole(&PositionStep2::time_acc0),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.8));
             // The counterpart with the target below the plateau: the closing ramp goes down, so
             // it falls in segment 4 and segment 6 is empty.
             const double plateau = between(l, r(0.5, 0.9));
             const double af = between(l, r(0.1, 0.45));
             return make(
                 UDDU, l.j, a0,
                 {(l.aMax - a0) / l.j, r(0.1, 1), (l.aMax - plateau) / l.j, r(0.1, 1), (plateau - af) / l.j, 0, 0},
                 r(-1, 1));
         }},
        {"acc1_vel UDDU", whole(&PositionStep2::time_acc1_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             const double peak = between(l, r(0.75, 0.9));
             // The way back from the peak to zero lasts peak / j, written as x + a0 / j. For a0
             // 0.2, peak 0.8 and jerk 2, x is 0.3 and the way back 0.4. If aMin is far larger in
             // size than aMax, the peak can have the wrong sign; the duration is then negative and
             // the trial is dropped.
             const double x = (peak - a0) / l.j;
             const double af = between(l, r(0.1, 0.9));
             return make(UDDU, l.j, a0, {x, 0, x + a0 / l.j, r(0.1, 1), -l.aMin / l.j, r(0.1, 1), (af - l.aMin) / l.j},
                         r(-1, 1));
         }},
        {"acc1_vel UDUD", whole(&PositionStep2::time_acc1_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             const double peak = between(l, r(0.75, 0.9));
             // Same first half as the entry before, but after the cruise the acceleration climbs
             // to aMax instead of falling to aMin.
             const double x = (peak - a0) / l.j;
             const double af = between(l, r(0.1, 0.9));
             return make(UDUD, l.j, a0, {x, 0, x + a0 / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), (l.aMax - af) / l.j},
                         r(-1, 1));
         }},
        {"acc0_vel UDDU", whole(&PositionStep2::time_acc0_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.8));
             const double low = between(l, r(0.1, 0.25));
             const double af = between(l, r(0.3, 0.9));
             // The minus sign makes this a duration, as low normally lies on the side of aMin. For
             // low -0.6, af 0.2 and jerk 2, x is 0.3 and the last ramp, from low to af, takes 0.1
             // + 0.3 = 0.4.
             const double x = -low / l.j;
             return make(UDDU, l.j, a0, {(l.aMax - a0) / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), x, 0, af / l.j + x},
                         r(-1, 1));
         }},
        {"acc0_vel UDUD", whole(&PositionStep2::time_acc0_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.2, 0.8));
             const double high = between(l, r(0.75, 0.9));
             const double af = between(l, r(0.1, 0.7));
             // The last ramp goes from high down to af: for high 0.8, af 0.2 and jerk 2, x is 0.4
             // and the ramp takes 0.3.
             const double x = high / l.j;
             return make(UDUD, l.j, a0, {(l.aMax - a0) / l.j, r(0.1, 1), l.aMax / l.j, r(0.1, 1), x, 0, x - af / l.j},
                         r(-1, 1));
         }},
        {"vel from rest to rest", whole(&PositionStep2::time_vel),
         [](Random& r, const Limits& l) {
             // Four equal ramps cancel out, so the shape ends with the velocity and acceleration
             // it began with, both zero. The second half peaks at -x * j; where that lies beyond
             // aMin, the check in the test drops the trial.
             const double x = r(0.1, 0.9) * l.aMax / l.j;
             return make(UDDU, l.j, 0.0, {x, 0, x, r(0.1, 1), x, 0, x}, 0.0);
         }},
        {"vel UDDU", whole(&PositionStep2::time_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             const double peak = between(l, r(0.75, 0.9));
             const double low = between(l, r(0.1, 0.25));
             const double af = between(l, r(0.3, 0.9));
             // x leads from a0 to the peak, h from zero to low after the cruise. The two are
             // independent, so neither acceleration limit is touched.
             const double x = (peak - a0) / l.j, h = -low / l.j;
             return make(UDDU, l.j, a0, {x, 0, x + a0 / l.j, r(0.1, 1), h, 0, h + af / l.j}, r(-1, 1));
         }},
        {"vel UDUD", whole(&PositionStep2::time_vel),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             const double peak = between(l, r(0.75, 0.9));
             // A second peak of its own instead of a low, so the velocity keeps rising after the
             // cruise.
             const double high = between(l, r(0.75, 0.9));
             const double af = between(l, r(0.1, 0.7));
             const double x = (peak - a0) / l.j, h = high / l.j;
             return make(UDUD, l.j, a0, {x, 0, x + a0 / l.j, r(0.1, 1), h, 0, h - af / l.j}, r(-1, 1));
         }},
        // Only upwards: for a move downwards the shape's jerk formula gives 0 by design, and later shapes serve.
        {"none symmetric from rest", none_shape(0),
         [](Random& r, const Limits& l) {
             if (l.j < 0) {
                 // The negative duration makes the test skip the trial, so this entry has to
                 // gather its minimum number of trials from the upward ones.
                 return make(UDDU, 0.0, 0.0, {-1, 0, 0, 0, 0, 0, 0});
             }
             const double jf = r(0.3, 0.95) * l.j;
             // The acceleration peaks at jf * tf / 4. With tf at most 2 * aMax / j and jf at most
             // 0.95 * j, that is no more than 0.475 of aMax.
             const double tf = r(0.5, 2) * std::abs(l.aMax / l.j);
             return make(UDDU, jf, 0.0, {tf / 4, 0, tf / 2, 0, 0, 0, tf / 4}, 0.0);
         }},
        {"none plateau from and to zero acceleration", none_shape(1),
         [](Random& r, const Limits& l) {
             const double x = r(0.2, 0.9) * l.aMax / l.j;
             // Splits the way down around the plateau. As x - t2 - (x - t2) is zero, the shape
             // ends at zero acceleration apart from rounding, which the test removes.
             const double t2 = r(0.1, 0.9) * x;
             return make(UDDU, l.j, 0.0, {x, 0, t2, r(0.1, 1), x - t2, 0, 0}, r(-1, 1));
         }},
        {"none four jerk phases", none_shape(2),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.7));
             // High, low and high again, in ranges that do not overlap, so all four ramps have a
             // positive length and no hold is needed between them.
             const double a1 = between(l, r(0.7, 0.9)), a3 = between(l, r(0.1, 0.3)), a5 = between(l, r(0.7, 0.9));
             const double af = between(l, r(0.3, 0.6));
             return make(UDUD, l.j, a0, {(a1 - a0) / l.j, 0, (a1 - a3) / l.j, 0, (a5 - a3) / l.j, 0, (a5 - af) / l.j},
                         r(-1, 1));
         }},
        {"none quartic in t0", none_shape(3),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.6));
             // Falls past the plateau towards af, which is why the second ramp down sits in
             // segment 4.
             const double a1 = between(l, r(0.7, 0.9)), plateau = between(l, r(0.4, 0.65));
             const double af = between(l, r(0.1, 0.35));
             return make(UDDU, l.j, a0,
                         {(a1 - a0) / l.j, 0, (a1 - plateau) / l.j, r(0.1, 1), (plateau - af) / l.j, 0, 0}, r(-1, 1));
         }},
        {"none plateaus at a0 and below", none_shape(4),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.5, 0.8));
             // Starts by holding a0 itself, so segments 0 to 2 are empty and the profile begins in
             // segment 3.
             const double low = between(l, r(0.1, 0.45));
             const double af = between(l, r(0.5, 0.9));
             return make(UDDU, l.j, a0, {0, 0, 0, r(0.1, 1), (a0 - low) / l.j, r(0.1, 1), (af - low) / l.j}, r(-1, 1));
         }},
        {"none quartic in t2", none_shape(5),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.6, 0.9));
             // Begins with the ramp down to the plateau; unlike the entry before, it has no hold
             // at the low point.
             const double plateau = between(l, r(0.35, 0.55)), low = between(l, r(0.1, 0.3));
             const double af = between(l, r(0.35, 0.9));
             return make(UDDU, l.j, a0,
                         {0, 0, (a0 - plateau) / l.j, r(0.1, 1), (plateau - low) / l.j, 0, (af - low) / l.j}, r(-1, 1));
         }},
        {"none quartic in t0 with plateau in segment 1", none_shape(6),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.6));
             // Holds the peak in segment 1, then dips to low and rises to af without a second
             // hold.
             const double a1 = between(l, r(0.65, 0.9)), low = between(l, r(0.1, 0.3));
             const double af = between(l, r(0.35, 0.6));
             return make(UDUD, l.j, a0, {(a1 - a0) / l.j, r(0.1, 1), (a1 - low) / l.j, 0, (af - low) / l.j, 0, 0},
                         r(-1, 1));
         }},
        {"none two jerk phases around a plateau", none_shape(7),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.6));
             const double a1 = between(l, r(0.65, 0.9));
             // Below a1 by at least 0.05 of the range, so the ramp after the plateau goes down and
             // sits in segment 2.
             const double af = between(l, r(0.1, 0.6));
             return make(UDDU, l.j, a0, {(a1 - a0) / l.j, r(0.1, 1), (a1 - af) / l.j, 0, 0, 0, 0}, r(-1, 1));
         }},
        {"none solved jerk around one plateau", none_shape(8),
         [](Random& r, const Limits& l) {
             const double jf = r(0.3, 0.95) * l.j;
             const double a0 = between(l, r(0.1, 0.4));
             const double a1 = between(l, r(0.45, 0.7));
             // Above a1, so both ramps go up and the last one belongs in segment 6. With two ramps
             // and one hold, the jerk is what adapts to the duration.
             const double af = between(l, r(0.75, 0.9));
             return make(UDDU, jf, a0, {(a1 - a0) / jf, r(0.1, 1), 0, 0, 0, 0, (af - a1) / jf}, r(-1, 1));
         }},
        {"none three jerk phases", none_shape(9),
         [](Random& r, const Limits& l) {
             const double a0 = between(l, r(0.3, 0.6));
             // No holds at all: up to a1, down to a3, up to af.
             const double a1 = between(l, r(0.65, 0.9)), a3 = between(l, r(0.1, 0.3));
             const double af = between(l, r(0.35, 0.9));
             return make(UDDU, l.j, a0, {(a1 - a0) / l.j, 0, (a1 - a3) / l.j, 0, 0, 0, (af - a3) / l.j}, r(-1, 1));
         }},
    };
}

// Compares which segments are present, not how long they are. Solved durations can carry rounding
// residue, so 2e-12 counts as absent, while in the built shape absent segments are exactly 0.
bool same_pattern(const Profile& profile, const Shape& shape) {
    if (profile.control_signs != shape.signs) {
        return false;
    }
    for (std::size_t i = 0; i < 7; ++i) {
        if ((profile.t[i] > 1e-9) != (shape.t[i] > 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(PositionStep2, EveryCandidateReachesItsTargetInTheGivenDuration) {
    Random random(77001);
    for (const auto& test : step2_cases()) {
        SCOPED_TRACE(test.name);
        int tried = 0, accepted = 0, same_shape = 0;
        // Many drawn shapes are dropped, so up to 600 draws are allowed to collect 150 usable
        // ones.
        for (int trial = 0; trial < 600 && tried < 150; ++trial) {
            Limits limits = random_limits(random);
            // The cruise velocity follows from the drawn durations and not from vMax, so a wide
            // band keeps it from ruling out most shapes.
            limits.vMax = 50.0;
            limits.vMin = -50.0;
            const bool mirrored = random.coin();
            const Limits call = mirrored ? limits.mirrored() : limits;
            const Shape shape = test.shape(random, call);
            bool nonnegative = true;
            double tf = 0.0;
            // The sum becomes the duration demanded from the solver, so the shape itself proves
            // that a solution exists.
            for (double t : shape.t) {
                nonnegative = nonnegative && t >= 0;
                tf += t;
            }
            if (!nonnegative || std::abs(shape.jf) > std::abs(call.j)) {
                continue;
            }
            EndState end = integrate(shape);
            // A shape built to end at zero acceleration must end there exactly, not a rounding error away.
            if (std::abs(end.a) < 1e-14) {
                end.a = 0.0;
            }
            // Only shapes within the limits are profiles the case may find.
            Profile reference;
            reference.a[0] = shape.a0;
            reference.v[0] = shape.v0;
            reference.pf = end.p;
            reference.vf = end.v;
            reference.af = end.a;
            reference.t = shape.t;
            if (!reference.check(shape.signs, ReachedLimits::NONE, shape.jf, call.vMax, call.vMin, call.aMax,
                                 call.aMin)) {
                continue;
            }
            // From here on a profile within the limits is known to exist, so a false from the step
            // is a failure of the solver and not an impossible task.
            ++tried;

            // The constructor gets the unmirrored limits; the direction is decided by the limits
            // passed to the step. The start position is 0, so end.p is also the distance
            // travelled.
            PositionStep2 step(tf, 0.0, shape.v0, shape.a0, end.p, end.v, end.a, limits.vMax, limits.vMin, limits.aMax,
                               limits.aMin, limits.j);
            Profile profile;
            profile.a[0] = shape.a0;
            profile.v[0] = shape.v0;
            profile.pf = end.p;
            profile.vf = end.v;
            profile.af = end.a;
            if (!test.step(step, profile, call)) {
                // Reports and moves on to the next trial. The message holds the full shape and
                // limits, enough to rebuild the failing input.
                ADD_FAILURE() << "trial " << trial << " mirrored " << mirrored << " tf " << tf << " a0 " << shape.a0
                              << " v0 " << shape.v0 << " limits " << call.vMax << " " << call.vMin << " " << call.aMax
                              << " " << call.aMin << " " << call.j << " t " << shape.t[0] << " " << shape.t[1] << " "
                              << shape.t[2] << " " << shape.t[3] << " " << shape.t[4] << " " << shape.t[5] << " "
                              << shape.t[6] << " jf " << shape.jf;
                continue;
            }
            ++accepted;
            // Relative above a duration of 1 and absolute below: 5 allows an error of 5e-9.
            EXPECT_NEAR(profile.t_sum[6], tf, 1e-9 * std::max(1.0, tf));
            same_shape += same_pattern(profile, shape);
        }
        // Guards against a generator whose shapes are nearly all dropped, which would otherwise
        // pass without testing anything.
        EXPECT_GT(tried, 50);
        // Another candidate of the same case may serve the same boundary values, but most must come out in
        // the shape they were built from: a candidate with a wrong formula would always be replaced.
        EXPECT_GT(same_shape, accepted / 2) << same_shape << " of " << accepted;
    }
}

// PositionStep1 says which durations are possible, and PositionStep2 must then deliver a profile
// for each sampled one. This links the two solvers: a gap that the first does not report shows up
// here as a failure.
TEST(PositionStep2, ProfileExistsForEveryDurationOutsideTheBlockedIntervals) {
    Random random(5150);
    int checked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const Limits l = random_limits(random);
        const double a0 = l.aMin + random(0.0, 1.0) * (l.aMax - l.aMin);
        const double af = l.aMin + random(0.0, 1.0) * (l.aMax - l.aMin);
        // Velocities from which the accelerations can be ramped to zero within the band.
        const double v0 = random(l.vMin + a0 * a0 / (2 * l.j), l.vMax - a0 * a0 / (2 * l.j));
        const double vf = random(l.vMin + af * af / (2 * l.j), l.vMax - af * af / (2 * l.j));
        // With a strong acceleration the two bounds can cross, and what was drawn between them is
        // discarded. For a0 2, jerk 1 and a band of -1.5 to 1.5 the ramp is 2, so the bounds are
        // 0.5 and -0.5.
        if (!(l.vMin + a0 * a0 / (2 * l.j) < l.vMax - a0 * a0 / (2 * l.j))
            || !(l.vMin + af * af / (2 * l.j) < l.vMax - af * af / (2 * l.j))) {
            continue;
        }
        const double pf = random(-3, 3);
        Profile input;
        input.a[0] = a0;
        input.v[0] = v0;
        input.pf = pf;
        input.vf = vf;
        input.af = af;
        PositionStep1 step1(0, v0, a0, pf, vf, af, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
        Block block;
        // Stops the whole test, because without a block there are no durations to try.
        ASSERT_TRUE(step1.get_profile(input, block)) << "trial " << trial;
        // The smallest steps probe durations just above the minimum, where segments become almost
        // zero long; the largest ask for a much slower motion.
        for (double extra : {0.0, 1e-9, 1e-6, 1e-3, 0.01, 0.1, 0.5, 1.0, 3.0, 10.0}) {
            const double tf = block.t_min + extra;
            if (block.is_blocked(tf)) {
                continue;
            }
            ++checked;
            // A fresh copy for each duration, so that nothing solved for the previous one is
            // carried over.
            Profile profile = input;
            PositionStep2 step2(tf, 0, v0, a0, pf, vf, af, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
            EXPECT_TRUE(step2.get_profile(profile))
                << "trial " << trial << " tf " << tf << " t_min " << block.t_min << " v0 " << v0 << " a0 " << a0
                << " pf " << pf << " vf " << vf << " af " << af << " limits " << l.vMax << " " << l.vMin << " "
                << l.aMax << " " << l.aMin << " " << l.j;
        }
        // The right end is the first duration after the gap, a limiting case where rounding can
        // make the solver find nothing. That is accepted if the profile stored by step 1 has this
        // very duration.
        if (block.a) {
            Profile profile = input;
            PositionStep2 step2(block.a->right, 0, v0, a0, pf, vf, af, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
            ++checked;
            EXPECT_TRUE(step2.get_profile(profile)
                        || std::abs(block.a->right - block.a->profile.total_duration()) < 1e-12);
        }
    }
    // A trial adds at most 11 checks, so more than 90 trials have to contribute.
    EXPECT_GT(checked, 1000);
}

TEST(PositionStep2, JerkSolvedProfileKeepsItsJerk) {
    // From rest to rest in a duration that needs both acceleration plateaus but less than the full jerk.
    Random random(4242);
    Limits l {10.0, -10.0, 1.0, -1.0, 2.0};
    const double jf = 1.5;
    // Each ramp lasts 1 / 1.5 and so ends exactly at the acceleration limit of 1. With holds of
    // 0.7 and 0.4 the total is about 3.77, and the velocity goes from 0.2 up and back to 0.5.
    Shape shape = make(UDDU, jf, 0.0, {1 / jf, 0.7, 1 / jf, 0, 1 / jf, 0.4, 1 / jf}, 0.2);
    double tf = 0;
    for (double t : shape.t) {
        tf += t;
    }
    const EndState end = integrate(shape);
    PositionStep2 step(tf, 0, 0.2, 0, end.p, end.v, end.a, l.vMax, l.vMin, l.aMax, l.aMin, l.j);
    Profile profile;
    profile.v[0] = 0.2;
    profile.pf = end.p;
    profile.vf = end.v;
    ASSERT_TRUE(step.time_acc0_acc1(profile, l.vMax, l.vMin, l.aMax, l.aMin, l.j));
    // The limit is 2, so a solver that simply applied the full jerk would be caught here.
    EXPECT_NEAR(profile.j[0], jf, 1e-9);
    EXPECT_EQ(profile.limits, ReachedLimits::ACC0_ACC1);
    (void)random;
}
