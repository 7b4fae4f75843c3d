#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "orvalt/mirvek/trajectory.hpp"

using namespace orvalt::mirvek;

namespace {

// A profile from p0 with the given segment durations and jerks, integrated.
Profile make_profile(double p0, double v0, double a0, std::array<double, 7> t, std::array<double, 7> j) {
    Profile profile;
    profile.p[0] = p0;
    profile.v[0] = v0;
    profile.a[0] = a0;
    profile.t = t;
    profile.j = j;
    double sum = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        sum += t[i];
        profile.t_sum[i] = sum;
        profile.integrate_segment(i);
    }
    profile.pf = profile.p[7];
    profile.vf = profile.v[7];
    profile.af = profile.a[7];
    return profile;
}

// One DoF, one section: rest to 2 in 4 s.
Trajectory rest_to_rest() {
    Trajectory trajectory(1);
    trajectory.profiles[0][0] = make_profile(0, 0, 0, {1, 0, 1, 0, 1, 0, 1}, {1, 0, -1, 0, -1, 0, 1});
    trajectory.duration = 4.0;
    trajectory.cumulative_times[0] = 4.0;
    return trajectory;
}

}  // namespace

TEST(Trajectory, Construction) {
    Trajectory trajectory(3, 5);
    EXPECT_EQ(trajectory.profiles.size(), 6U);
    EXPECT_EQ(trajectory.cumulative_times.size(), 6U);
    for (const auto& section : trajectory.profiles) {
        EXPECT_EQ(section.size(), 3U);
    }
    trajectory.resize(0);
    EXPECT_EQ(trajectory.profiles.size(), 1U);
    EXPECT_EQ(trajectory.cumulative_times.size(), 1U);
    EXPECT_EQ(Trajectory().profiles.size(), 0U);
}

TEST(Trajectory, SamplingAtTheEndsAndBeyond) {
    const Trajectory trajectory = rest_to_rest();
    std::vector<double> p(1), v(1), a(1), j(1);
    std::size_t section = 7;
    ASSERT_TRUE(trajectory.at_time(4.0, p, v, a, j, section));
    EXPECT_EQ(section, 1U);
    EXPECT_DOUBLE_EQ(p[0], 2.0);
    EXPECT_DOUBLE_EQ(v[0], 0.0);
    EXPECT_EQ(j[0], 0.0);

    ASSERT_TRUE(trajectory.at_time(1.0, p, v, a, j, section));
    EXPECT_EQ(section, 0U);
    EXPECT_DOUBLE_EQ(p[0], 1.0 / 6);
    EXPECT_DOUBLE_EQ(v[0], 0.5);
    EXPECT_DOUBLE_EQ(a[0], 1.0);
    EXPECT_EQ(j[0], -1.0);  // the empty segment 1 is skipped: segment 2 starts at 1 s
    // Backwards from segment 0 before the start.
    ASSERT_TRUE(trajectory.at_time(-0.1, p, v, a));
    EXPECT_DOUBLE_EQ(p[0], -0.001 / 6);
}

TEST(Trajectory, ExtrapolatesFromTheFinalState) {
    Trajectory trajectory(1);
    trajectory.profiles[0][0] = make_profile(0, 0.5, 0, {0, 0, 0, 1, 0, 0, 0}, {});
    trajectory.duration = 1.0;
    trajectory.cumulative_times[0] = 1.0;
    std::vector<double> p(1), v(1), a(1);
    ASSERT_TRUE(trajectory.at_time(2.0, p, v, a));
    EXPECT_DOUBLE_EQ(p[0], 1.0);
}

TEST(Trajectory, RejectsWrongSizesAndNotANumber) {
    const Trajectory trajectory = rest_to_rest();
    std::vector<double> p(2, 7.0), v(1, 7.0), a(1, 7.0);
    EXPECT_FALSE(trajectory.at_time(1.0, p, v, a));
    EXPECT_EQ(v[0], 7.0);
    std::vector<double> p1(1, 7.0);
    EXPECT_FALSE(trajectory.at_time(std::nan(""), p1, v, a));
    EXPECT_EQ(p1[0], 7.0);
}

TEST(Trajectory, PositionAloneIsTheSampledPositionBitForBit) {
    // Two sections, the first with a brake: every branch of the sampling, and beyond both ends.
    Trajectory trajectory(1);
    trajectory.profiles.resize(2, trajectory.profiles[0]);
    trajectory.cumulative_times.resize(2);
    Profile first = make_profile(0.3, 0.1, 0, {0.7, 0, 0.7, 0.1, 0.7, 0, 0.7}, {1, 0, -1, 0, -1, 0, 1});
    first.brake.duration = 0.5;
    first.brake.t = {0.3, 0.2};
    first.brake.j = {2, -2};
    first.brake.p = {0.1, 0.2};
    first.brake.v = {1, 0.4};
    first.brake.a = {0, 0.6};
    trajectory.profiles[0][0] = first;
    trajectory.profiles[1][0] =
        make_profile(first.pf, first.vf, first.af, {0.3, 0.2, 0.3, 0.4, 0.3, 0.2, 0.3}, {3, 0, -3, 0, -3, 0, 3});
    trajectory.cumulative_times = {3.4, 5.4};
    trajectory.duration = 5.4;
    std::vector<double> p(1), v(1), a(1), alone(1);
    for (double t = -0.05; t < 5.6; t += 0.0137) {
        ASSERT_TRUE(trajectory.at_time(t, p, v, a));
        ASSERT_TRUE(trajectory.position_at(t, alone));
        EXPECT_EQ(std::memcmp(p.data(), alone.data(), sizeof(double)), 0) << "at " << t;
    }
    std::vector<double> wrong(2, 7.0), untouched(1, 7.0);
    EXPECT_FALSE(trajectory.position_at(1.0, wrong));
    EXPECT_FALSE(trajectory.position_at(std::nan(""), untouched));
    EXPECT_EQ(wrong, std::vector<double>(2, 7.0));
    EXPECT_EQ(untouched[0], 7.0);
}

TEST(Trajectory, PlaysTheBrakeBeforeTheProfile) {
    Trajectory trajectory(1);
    Profile profile = make_profile(0, 0, 0, {1, 0, 1, 0, 1, 0, 1}, {1, 0, -1, 0, -1, 0, 1});
    profile.brake.duration = 0.5;
    profile.brake.t = {0.5, 0};
    profile.brake.j = {2, 0};
    profile.brake.p = {10, 0};
    profile.brake.v = {1, 0};
    profile.brake.a = {0, 0};
    trajectory.profiles[0][0] = profile;
    trajectory.duration = 4.5;
    trajectory.cumulative_times[0] = 4.5;
    std::vector<double> p(1), v(1), a(1);
    ASSERT_TRUE(trajectory.at_time(0.25, p, v, a));
    EXPECT_DOUBLE_EQ(v[0], 1.0 + 2 * 0.25 * 0.25 / 2);
    ASSERT_TRUE(trajectory.at_time(1.5, p, v, a));
    EXPECT_DOUBLE_EQ(v[0], 0.5);
}

TEST(Trajectory, SectionBoundaryBelongsToTheNextSection) {
    Trajectory first = rest_to_rest();
    const Trajectory second = rest_to_rest();
    first.append(second);
    EXPECT_EQ(first.profiles.size(), 2U);
    EXPECT_EQ(first.duration, 8.0);
    EXPECT_EQ(first.cumulative_times[1], 8.0);
    std::vector<double> p(1), v(1), a(1), j(1);
    std::size_t section = 0;
    ASSERT_TRUE(first.at_time(4.0, p, v, a, j, section));
    EXPECT_EQ(section, 1U);
    EXPECT_EQ(j[0], 1.0);
    EXPECT_DOUBLE_EQ(p[0], 0.0);  // the appended section starts at its own start position

    Trajectory other(2);
    first.append(other);  // other DoF count: nothing happens
    EXPECT_EQ(first.profiles.size(), 2U);

    std::vector<std::vector<double>> velocities, accelerations;
    first.get_intermediate_states(velocities, accelerations);
    ASSERT_EQ(velocities.size(), 1U);
    EXPECT_EQ(velocities[0][0], 0.0);
}

TEST(Trajectory, PositionExtrema) {
    // Move from 0 towards 1 with an overshoot: +j, -j, -j, +j with a late return.
    Trajectory trajectory(1);
    trajectory.profiles[0][0] = make_profile(0, 1.0, 0, {0, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, -1, 0, 1});
    const Profile& profile = trajectory.profiles[0][0];
    trajectory.duration = profile.t_sum[6];
    trajectory.cumulative_times[0] = trajectory.duration;
    const auto extrema = trajectory.get_position_extrema();
    ASSERT_EQ(extrema.size(), 1U);
    EXPECT_EQ(extrema[0].min, 0.0);
    EXPECT_EQ(extrema[0].t_min, 0.0);
    // The velocity 1 - t^2/2 in segment 4 is still positive at its end (0.5), and segment 6 brings it to 0
    // exactly at the end: the maximum is the final position.
    EXPECT_DOUBLE_EQ(extrema[0].max, profile.p[7]);
    EXPECT_DOUBLE_EQ(extrema[0].t_max, 2.0);

    // A section later on: the minimum's time counts from the trajectory start.
    Trajectory later = trajectory;
    Trajectory down(1);
    down.profiles[0][0] = make_profile(profile.p[7], 0, 0, {1, 0, 1, 0, 1, 0, 1}, {-1, 0, 1, 0, 1, 0, -1});
    down.duration = 4.0;
    down.cumulative_times[0] = 4.0;
    later.append(down);
    const auto both = later.get_position_extrema();
    EXPECT_NEAR(both[0].min, profile.p[7] - 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(both[0].t_min, 6.0);
    EXPECT_DOUBLE_EQ(both[0].max, profile.p[7]);
}

TEST(Trajectory, InteriorExtremum) {
    // Velocity 1 at the start, decelerating at constant jerk -1 for 2 s from acceleration 0: the velocity
    // 1 - t^2/2 reaches zero at sqrt(2) s, where the position peaks.
    Trajectory trajectory(1);
    trajectory.profiles[0][0] = make_profile(0, 1.0, 0, {2, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0, 0});
    trajectory.duration = 2.0;
    trajectory.cumulative_times[0] = 2.0;
    const auto extrema = trajectory.get_position_extrema();
    const double t = std::sqrt(2.0);
    EXPECT_NEAR(extrema[0].max, t - t * t * t / 6, 1e-15);
    EXPECT_NEAR(extrema[0].t_max, t, 1e-15);
}
