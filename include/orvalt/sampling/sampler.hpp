#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <Eigen/Core>

namespace orvalt::sampling_based {

//! The random joint positions of one RRT* search. Before a path is known it draws uniformly from
//! the joint-limit box, and returns the goal itself with a small probability; once a path of cost
//! c is known it draws from the prolate hyperspheroid with the start and the goal as foci and
//! transverse diameter c, the set through which any shorter start-to-goal path must pass.
//! Costs are Euclidean lengths in joint space; all geometry is single precision.
class Sampler {
public:
    std::mt19937 generator;
    std::uniform_real_distribution<float> uniform {0.0f, 1.0f};
    //! Keeps the second value of each generated pair for the next draw.
    std::normal_distribution<float> normal {0.0f, 1.0f};
    std::size_t dofs;
    std::vector<double> min_position;
    std::vector<double> max_position;
    float goal_bias {0.01f};
    //! From the ellipsoid's own frame into joint space; empty until set_start_goal.
    Eigen::MatrixXf rotation;
    //! From the unit ball onto the informed ellipsoid; empty until set_max_cost.
    Eigen::MatrixXf ellipse_transform;
    //! Midpoint of start and goal; empty until set_start_goal.
    Eigen::VectorXf center;
    float c_min_squared {0.0f};
    //! The box of the uniform samples: the limits, except that an infinite end (a continuous
    //! joint) is replaced by a finite one half a turn beyond the start and goal (beyond 0 until
    //! they are known), so that no sample is infinite or not a number.
    std::vector<double> box_min;
    std::vector<double> box_max;

    //! Seeded from the hardware random device: every sampler draws differently.
    Sampler(const std::vector<double>& min_position, const std::vector<double>& max_position);
    //! Seeded with the given value: equal seeds give equal draws.
    Sampler(const std::vector<double>& min_position, const std::vector<double>& max_position, std::uint32_t seed);

    //! Sets the ellipsoid's centre and frame; both vectors hold dofs entries.
    void set_start_goal(const std::vector<float>& start, const std::vector<float>& goal);
    //! Sets the ellipsoid of a best cost, after set_start_goal. A cost below the start-goal
    //! distance (by rounding) gives the degenerate ellipsoid of the start-goal segment.
    void set_max_cost(float cost);

    //! Moves each entry into the joint limits: onto the float nearest to a limit on its inner
    //! side, as a limit narrowed to float may lie beyond the double limit.
    void clamp_to_limits(std::vector<float>& q) const;
    //! The joint position a sample of dofs entries stands for, widened to double. A joint whose
    //! limits hold no float between them (0.1 and 0.1) takes its lower double limit, which the
    //! sample's float only comes near.
    std::vector<double> joint_position(const std::vector<float>& sample) const;

    //! Uniform in the unit ball.
    Eigen::VectorXf sample_unit_ball();
    //! Uniform in the informed ellipsoid, clamped to the joint limits; after set_max_cost.
    std::vector<float> sample_ellipse();
    //! A uniform sample of the joint box, or with probability goal_bias a copy of the goal.
    std::vector<float> sample_goal_biased(const std::vector<float>& goal);

private:
    //! The limits as the floats nearest to them on their inner side: what samples are clamped to.
    std::vector<float> inner_min;
    std::vector<float> inner_max;

    float draw_uniform();
    void set_inner_limits();
    void set_box(const std::vector<float>* start, const std::vector<float>* goal);
};

}  // namespace orvalt::sampling_based
