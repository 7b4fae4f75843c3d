#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "orvalt/mirvek/profile.hpp"

namespace orvalt::mirvek {

//! Time-optimal profile of one DoF under the position interface, and the durations it cannot take.
class PositionStep1 {
public:
    double v0, a0;
    double vf, af;
    double vMax, vMin, aMax, aMin, jMax;
    double pd;
    double v0_v0, vf_vf;
    double a0_a0, a0_p3, a0_p4;
    double af_af, af_p3, af_p4;
    double jMax_jMax;

    static constexpr std::size_t slot_count {6};
    // Not zero-filled: a step is built for every DoF of every calculation, and each candidate writes what its
    // check reads; only accepted slots are read back.
    union {
        std::array<Profile, slot_count> valid_profiles;
    };

    PositionStep1(double p0, double v0, double a0, double pf, double vf, double af, double vMax, double vMin,
                  double aMax, double aMin, double jMax);

    bool get_profile(const Profile& input, Block& block);

    // Candidate builders; each writes into the current slot and advances the cursor on acceptance.
    void time_all_vel(double vMax, double vMin, double aMax, double aMin, double j, bool stop_at_first);
    void time_acc0_acc1(double vMax, double vMin, double aMax, double aMin, double j, bool stop_at_first);
    void time_all_none_acc0_acc1(double vMax, double vMin, double aMax, double aMin, double j, bool stop_at_first);

    void time_none_two_step(double vMax, double vMin, double aMax, double aMin, double j);
    void time_acc0_two_step(double vMax, double vMin, double aMax, double aMin, double j);
    void time_vel_two_step(double vMax, double vMin, double aMax, double aMin, double j);
    void time_acc1_vel_two_step(double vMax, double vMin, double aMax, double aMin, double j);

    //! Number of accepted candidates so far.
    std::size_t found() const { return count; }

private:
    std::size_t count {0};
    // Receives candidates once all slots hold accepted profiles, so that no write leaves the array.
    union {
        Profile overflow;
    };

    Profile& slot() { return count < slot_count ? valid_profiles[count] : overflow; }
    void accept();

    //! The zero-length profile, when the start state already is the target state.
    bool standstill_profile(const Profile& input, std::optional<Profile>& standstill);
    //! Moves the accepted profiles that last longer than a standstill to the front; returns their number.
    std::size_t keep_moving_profiles();
    //! Block of a DoF that is at its target but cannot stay there: it takes no time, or at least one loop.
    bool standstill_block(Block& block, const Profile& standstill, std::size_t moving);
};

//! Profile of one DoF under the position interface that lasts exactly tf.
class PositionStep2 {
public:
    double v0, a0;
    double tf;
    double vf, af;
    double vMax, vMin, aMax, aMin, jMax;
    double pd;
    double tf_tf, tf_p3, tf_p4;
    double vd, vd_vd;
    double ad, ad_ad;
    double v0_v0, vf_vf;
    double a0_a0, a0_p3, a0_p4, a0_p5, a0_p6;
    double af_af, af_p3, af_p4, af_p5, af_p6;
    double jMax_jMax;
    double g1, g2;

    PositionStep2(double tf, double p0, double v0, double a0, double pf, double vf, double af, double vMax, double vMin,
                  double aMax, double aMin, double jMax);

    bool get_profile(Profile& profile);

    bool time_acc0_acc1_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_acc0_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_acc1_vel(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_acc0_acc1(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_acc0(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_acc1(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);
    bool time_none(Profile& profile, double vMax, double vMin, double aMax, double aMin, double j);

    //! The four candidates that time_acc1 tries in this order, one at a time.
    static constexpr std::size_t acc1_candidate_count {4};
    bool time_acc1_candidate(std::size_t candidate, Profile& profile, double vMax, double vMin, double aMax,
                             double aMin, double j);

    //! The ten shapes that time_none tries in this order, one at a time.
    static constexpr std::size_t none_shape_count {10};
    bool time_none_shape(std::size_t shape, Profile& profile, double vMax, double vMin, double aMax, double aMin,
                         double j);
};

//! Time-optimal profiles of one DoF under the velocity interface.
class VelocityStep1 {
public:
    double a0, af;
    double aMax, aMin, jMax;
    double vd;

    static constexpr std::size_t slot_count {3};
    std::array<Profile, slot_count> valid_profiles;
    std::size_t valid_profile_count {0};

    VelocityStep1(double v0, double a0, double vf, double af, double aMax, double aMin, double jMax);

    bool get_profile(const Profile& input, Block& block);

    void time_acc0(Profile& profile, double aMax, double aMin, double j, bool stop_at_first);
    void time_none(Profile& profile, double aMax, double aMin, double j, bool stop_at_first);

private:
    // Set when more candidates were accepted than there are slots: the block would then be incomplete.
    bool overflowed {false};
    bool accept(const Profile& profile);
};

//! Profile of one DoF under the velocity interface that lasts exactly tf.
class VelocityStep2 {
public:
    double a0, tf, af;
    double aMax, aMin, jMax;
    double vd;

    VelocityStep2(double tf, double v0, double a0, double vf, double af, double aMax, double aMin, double jMax);

    bool get_profile(Profile& profile);

    bool time_acc0(Profile& profile, double aMax, double aMin, double j);
    bool time_none(Profile& profile, double aMax, double aMin, double j);
};

//! How the duration of a minimum-time profile changes with the velocity and acceleration at either end.
struct DurationGradient {
    double dt_dv0 {0.0};
    double dt_dvf {0.0};
    double dt_da0 {0.0};
    double dt_daf {0.0};
    //! How far the optimiser may trust the gradient at the start and at the end, in [1e-4, 1].
    double start_factor {1.0};
    double end_factor {1.0};
};

//! Closed-form duration gradients of the minimum-time position profiles of one DoF.
class PositionStep3 {
public:
    double p0, v0, a0;
    double pf, vf, af;
    double vMax, vMin, aMax, aMin, jMax;
    double pd;
    double v0_v0, vf_vf;
    double a0_a0, a0_p3, a0_p4;
    double af_af, af_p3, af_p4;
    double jMax_jMax;

    PositionStep3(double p0, double v0, double a0, double pf, double vf, double af, double vMax, double vMin,
                  double aMax, double aMin, double jMax);

    //! The gradient of a minimum-time profile between this step's states.
    DurationGradient get_gradient(const Profile& profile) const;

    DurationGradient time_acc0_acc1_vel_grad(double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_vel_grad(double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_acc0_vel_grad(double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_acc1_vel_grad(double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_acc0_grad(double h, double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_acc1_grad(double h, double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_acc0_acc1_grad(double h, double vMax, double vMin, double aMax, double aMin, double J) const;
    DurationGradient time_none_grad(double h, double vMax, double vMin, double aMax, double aMin, double J) const;
};

}  // namespace orvalt::mirvek
