#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include <orvalt/core/collision_detail.hpp>
#include <orvalt/environment/trajectory_check.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Obstacle;
class Robot;
class RobotArm;

namespace mirvek {
struct Trajectory;
}

//! Another robot moving along its trajectory while a trajectory is checked: at check time t it
//! stands at its trajectory's time t + time_offset.
struct DynamicRobotTrajectory {
    Trajectory trajectory;
    std::shared_ptr<Robot> robot;
    double time_offset {0.0};
};

//! The heights of a depth map's height field: rows in reverse order, every value negated.
//! Throws OrvaltError for fewer than 2 rows or columns and for rows of differing lengths.
Eigen::MatrixXd transform_depths(const std::vector<std::vector<double>>& depths);

//! The collision world of one environment: collision objects of the fixed obstacles and of every
//! robot link, with one prepared request per pair of objects that may be tested.
//!
//! The collision library's objects live in `world` (declared in the library's private sources),
//! so that this header does not depend on the collision library.
class Collision {
public:
    struct LinkCollisionObject;
    struct RobotLinks;
    struct World;

    std::unique_ptr<World> world;
    //! Times of the last three trajectory hits, as fractions of their trajectories' durations.
    double recent_collision_fractions[3] {0.0, 0.0, 0.0};
    //! Hits written into the ring since the last update_robot; the next goes to count mod 3.
    std::size_t recent_collision_count {0};
    //! Two link objects of one arm are tested against each other only when they are more than
    //! this many list positions and at least this many link indices apart.
    int self_collision_distance {3};
    //! Largest spacing of the samples of a trajectory check, in seconds.
    double time_step {0.01};
    //! In metres; every fixed-obstacle and robot-robot pair keeps at least this clearance.
    float global_safety_margin {0.0};
    //! The two obstacles of the last hit.
    CollisionDetail detail;

    Collision();
    ~Collision();
    Collision(const Collision&) = delete;
    Collision& operator=(const Collision&) = delete;

    //! Rebuilds the link objects of every arm of the robot, poses them at its current joint
    //! position, rebuilds the requests and forgets the remembered hits. This and every other
    //! operation that takes the fixed obstacles' margins or origins throws OrvaltError, before it
    //! changes anything, for a margin that is not a finite, non-negative distance or an origin
    //! that is not finite, written on an obstacle since it was added, and for a link obstacle
    //! (an end effector, an item) of an arm in the world whose origin is not finite.
    void update_robot(const std::shared_ptr<Robot>& robot);
    //! update_robot for each robot in turn, with the requests rebuilt once at the end; a robot
    //! refused leaves those before it updated.
    void update_robots(const std::vector<std::shared_ptr<Robot>>& robots);

    //! An arm of a robot that plans, bound to the world's entry of the identity the arm carries,
    //! and whether the entry's link objects are the arm's own as it is now.
    struct ArmBinding {
        std::shared_ptr<RobotArm> arm;
        std::uint64_t entry {0};
        bool own_geometry {false};
    };
    //! Whether the world holds link objects under the arm's identity, built from an arm of the
    //! same geometry as this one now (RobotArm::same_geometry).
    bool holds_geometry_of(const RobotArm& arm) const;

    //! While it lives, the link objects of a robot that plans stand in the world for those of the
    //! entries its arms bind to; release (or the end of its life) gives the world back the link
    //! objects it kept, at the poses they had.
    class StandIn {
    public:
        StandIn() noexcept;
        StandIn(StandIn&& other) noexcept;
        StandIn& operator=(StandIn&& other) noexcept;
        ~StandIn();
        //! Whether it holds entries to give back.
        explicit operator bool() const noexcept { return kept != nullptr; }
        void release() noexcept;

    private:
        friend class Collision;
        struct Kept;
        Collision* collision {nullptr};
        std::unique_ptr<Kept> kept;
    };
    //! While it lives, the link objects of the entries it was made for keep a record of the poses
    //! they had then; the end of its life puts them back. For a check that poses a copy of a robot
    //! of the world on the entries its arms bind to, whose geometry is the copy's own.
    class KeptPoses {
    public:
        KeptPoses() noexcept;
        KeptPoses(KeptPoses&& other) noexcept;
        KeptPoses& operator=(KeptPoses&& other) noexcept;
        ~KeptPoses();

    private:
        friend class Collision;
        struct Kept;
        Collision* collision {nullptr};
        std::unique_ptr<Kept> kept;
        void put_back() noexcept;
    };
    //! The poses of the link objects of the entries the arms bind to, put back when it ends.
    [[nodiscard]] KeptPoses keep_poses(const std::vector<ArmBinding>& arms);
    //! For a robot that plans in place of the arms it stands for (a copy of a robot of the world,
    //! under the same arm identities) or beside them (one the world does not hold): unless every
    //! arm's binding has its own geometry, the robot's link objects stand in for the plan.
    //! Empty when the world's own serve. Throws as update_robot does, before anything changed.
    [[nodiscard]] StandIn stand_in(const std::shared_ptr<Robot>& robot, const std::vector<ArmBinding>& arms);
    //! Rebuilds the robot's link objects as update_robot does when an end effector or item was
    //! set on one of its arms after they were built; a robot outside the world is left alone.
    void refresh_attachments(const std::shared_ptr<Robot>& robot);
    //! Throws OrvaltError for a margin, origin, shape or size the world cannot take.
    void add_obstacle(const std::shared_ptr<Obstacle>& obstacle);
    void remove_obstacle(const std::shared_ptr<Obstacle>& obstacle);
    //! Removes the objects of all the obstacles at once, in time linear in the world's objects.
    void remove_obstacles(const std::vector<std::shared_ptr<Obstacle>>& obstacles);
    //! Re-poses the fixed objects from their obstacles' current origins, gives their requests the
    //! obstacles' current margins, and rebuilds the objects of an obstacle whose shape or size
    //! changed (a depth map's depths go through update_depth_map). Throws OrvaltError for a margin,
    //! origin, shape or size add_obstacle would refuse, or a link obstacle's origin update_robot
    //! would refuse, and leaves the world as it was then.
    void update_fixed_obstacles();
    //! Gives the height field of an added depth-map obstacle the obstacle's current depths.
    void update_depth_map(const std::shared_ptr<Obstacle>& obstacle);
    void reset_requests();
    //! Switches the computation of contacts and signed distances of every request, for the checks
    //! that do not carry their own (a StateQuery, TrajectoryQuery or EdgeQuery does), requests
    //! made later included.
    void enable_distance(bool enable);
    void update_global_safety_margin(float margin);
    //! Gives the requests back a global margin they held, without checking the obstacles: for a
    //! caller that raised the margin for a while, after the obstacles were checked, and must not
    //! be refused on the way back (a destructor).
    void restore_global_safety_margin(float margin);

    //! Poses every link object of every arm of the robot; the vector holds its degrees of freedom.
    void update_joint_position(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position);
    //! Whether the robot, as last posed, collides with anything; stops at the first hit. The first
    //! form computes contacts as enable_distance switched them, the second as the query asks.
    bool check_state(const std::shared_ptr<Robot>& robot);
    bool check_state(const std::shared_ptr<Robot>& robot, const StateQuery& query);

    //! For a robot that is a single arm of this world, as last posed: how fast the points of each
    //! of its link objects, and each joint's axis point, move with each degree of freedom at most.
    struct LinkSpeeds {
        std::size_t dofs {0};
        //! Link objects of the arm, in the world's order; the joints' axis points follow them.
        std::size_t objects {0};
        //! One row of dofs per link object, then per axis point: metres per radian for a joint
        //! that turns, per unit for one that slides.
        std::vector<double> speed;
        //! Per degree of freedom, how many joints that turn it drives.
        std::vector<double> turning;
        //! Where every degree of freedom drives one joint of the chain and the driven joints start
        //! at links in the chain's order, those joints in that order: the degree of freedom of
        //! each, and how far it slides per unit, 0 for a joint that turns. Empty otherwise.
        std::vector<std::size_t> chain_dofs;
        std::vector<double> chain_slides;
        //! With the chain above: per row, how many of its first joints move it.
        std::vector<std::size_t> movers;
    };
    //! False for any other robot, or one whose degrees of freedom its chain does not account for.
    bool link_speeds(const std::shared_ptr<Robot>& robot, LinkSpeeds& speeds) const;
    //! How far each link object's points, then each axis point, can move from where they are at a
    //! joint position while every joint m stays within extent[m] of it, from the link speeds
    //! there, with 0.1 mm to spare for the collision library's rounding: the widening that
    //! check_state_widened takes. False when the bound is too loose to use.
    static bool sweep_widening(const LinkSpeeds& speeds, const std::vector<double>& extent,
                               std::vector<double>& widening);
    //! Whether the single arm, as last posed, comes closer to anything than the pairs' margins
    //! widened by widening[p] for its link object p, against a link object q of its own by
    //! widening[p] + widening[q]. Stops at the first such pair; sets no detail and leaves each
    //! pair's solver state.
    bool check_state_widened(const std::shared_ptr<Robot>& robot, const std::vector<double>& widening);
    bool check_state_widened(const std::shared_ptr<Robot>& robot, const std::vector<double>& widening,
                             const StateQuery& query);
    //! Whether the robot, as last posed, stays clear of everything while every joint m stays within
    //! extent[m] of where it is, told by one widened check; speeds are its link speeds as posed.
    //! False also when the bound is too loose to tell.
    bool clear_within(const std::shared_ptr<Robot>& robot, const std::vector<double>& extent, const LinkSpeeds& speeds);
    bool clear_within(const std::shared_ptr<Robot>& robot, const std::vector<double>& extent, const LinkSpeeds& speeds,
                      const StateQuery& query);
    //! check<true>: tests every pair without stopping and lowers min_distance to the signed
    //! distance of every colliding pair (at most its margin less 1e-6). The first form tests the
    //! robot as last posed, the second the samples of a trajectory. These forms, check_distance_above
    //! and check_trajectory compute contacts as enable_distance switched them.
    template <bool MinimumDistance>
    bool check(const std::shared_ptr<Robot>& robot, float& min_distance);
    template <bool MinimumDistance>
    bool check(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory, float& min_distance,
               const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories);
    //! The trajectory form of check<true>, which ends at the first sample whose colliding pairs
    //! lower min_distance to `enough` or below: for a caller that only asks whether the trajectory
    //! keeps above it.
    bool check_distance_above(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory,
                              float& min_distance,
                              const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories, float enough);

    //! Whether the trajectory collides anywhere, first at the times of the last three hits.
    bool check_trajectory(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory,
                          const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories);

    //! The one question of the forms above, with its own time step and distance wish: the
    //! samples of the profile at most query.time_step apart, the moving robots posed at each.
    //! In order it is check_trajectory (its remembered hits first and recorded) or, asked for
    //! distances, check_distance_above; coarse to fine it first looks at the places of the latest
    //! hits of such checks, and covers runs of samples around each visited one by one widened
    //! check.
    TrajectoryAnswer check(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& profile,
                           const TrajectoryQuery& query,
                           const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories = {});
    //! The same question for a sampled trajectory: whether the robot collides at any of its samples
    //! or along the straight line between two of them, checked at least every query.time_step of
    //! their time span, the moving robots posed at the same times. Without distances; the samples
    //! are visited coarse to fine, each with the line to the next, which only changes how soon a
    //! hit is found. Throws OrvaltError for rows or moving robots that do not match their robots.
    TrajectoryAnswer check(const std::shared_ptr<Robot>& robot, const Trajectory& sampled, const TrajectoryQuery& query,
                           const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories = {});
    //! Whether the straight edge from `from` to `to` collides at its end or at a point between
    //! (EdgeQuery). Throws OrvaltError for positions without the robot's degrees of freedom.
    TrajectoryAnswer check_edge(const std::shared_ptr<Robot>& robot, const std::vector<double>& from,
                                const std::vector<double>& to, const EdgeQuery& query);
    //! The same edge between single-precision positions, whose points are interpolated in single
    //! precision.
    TrajectoryAnswer check_edge(const std::shared_ptr<Robot>& robot, const std::vector<float>& from,
                                const std::vector<float>& to, const EdgeQuery& query);

private:
    //! The widening of sweep_widening for a chain of single joints, whose order bounds it more
    //! tightly.
    static bool chain_widening(const LinkSpeeds& speeds, const std::vector<double>& extent,
                               std::vector<double>& widening);
    void refuse_untestable_pairs(
        const std::vector<std::shared_ptr<RobotArm>>& arms,
        const std::vector<std::pair<std::size_t, std::vector<LinkCollisionObject>>>& built) const;
    //! The requests and prepared tests of the self check's pairs of the arm, for the current
    //! self-collision distance.
    void prepare_self_pairs(RobotLinks& entry) const;
    //! update_robot but for the requests, which the caller rebuilds.
    void build_robot_links(const std::shared_ptr<Robot>& robot);
    void remove_stale_arms(const std::shared_ptr<Robot>& robot, const std::vector<std::shared_ptr<RobotArm>>& arms);
    //! Puts back the entries a stand-in took out, drops those it added, and rebuilds the requests.
    void give_back(StandIn::Kept& kept);
    //! The requests and prepared tests of every link against the fixed objects from `first` on.
    void append_fixed_requests(std::size_t first);
    //! reset_requests without its check of the obstacles' values, for the steps that checked them
    //! before they changed anything, or that are halfway through a change and must not refuse.
    void rebuild_requests();
    //! Where the margin of fixed object j's obstacle changed since its requests were set, the
    //! requests, its box margin and its box (whose upper bounds carry the margin) take the current one.
    void take_fixed_margin(std::size_t j);
    //! The requests and prepared tests of every link against fixed object j, made afresh as for
    //! a new object, with its obstacle's current margin, which its box takes too.
    void renew_fixed_requests(std::size_t j);
    struct RebuiltRun;
    //! update_fixed_obstacles where an obstacle's number of objects changed: every object takes a
    //! new slot, the rebuilt runs' new objects in place of their old ones, and every request is rebuilt.
    void reassign_fixed_objects(std::vector<RebuiltRun>& rebuilt);
    //! Removes the fixed objects at the positions, which ascend, with their requests and prepared
    //! tests; the others keep theirs.
    void remove_fixed_objects(const std::vector<std::size_t>& positions);
    //! Widened: the margins of link object p's pairs grow by widening[p], and by widening[q] more
    //! against link object q of the same arm; a hit only answers true.
    //! Contacts are computed for the pairs tested as `contacts` says.
    template <bool MinimumDistance, bool Widened = false>
    bool check_posed(const std::shared_ptr<Robot>& robot, float& min_distance, bool contacts,
                     const double* widening = nullptr);
    //! Throws OrvaltError for a time step, trajectory or moving robot that no check can walk.
    void validate_trajectories(const std::shared_ptr<Robot>& robot, std::size_t degrees_of_freedom, double duration,
                               const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories,
                               double step) const;
    // The paths a check walks: the samples of a profile, those of a sampled trajectory with the
    // points between them, and the points of an edge.
    struct ProfileSamples;
    struct SampledPath;
    template <class Scalar>
    struct EdgePoints;
    //! The one walk over the samples of a path, in the order asked. Poses the robot at each sample
    //! and calls visit(k) there, but for the samples that a widened check around a posed sample
    //! finds clear; stops when visit answers true, and answers whether it did. The widened checks
    //! compute contacts as `state` asks.
    template <class Path, class Visit>
    bool walk_samples(const std::shared_ptr<Robot>& robot, Path& path, SampleOrder order, const StateQuery& state,
                      Visit&& visit);
    //! The walk in order: each widened check covers the run of samples after the posed one.
    template <class Path, class Visit>
    bool walk_in_order(const std::shared_ptr<Robot>& robot, Path& path, const StateQuery& state, bool sweeps,
                       Visit& visit);
    //! The walk coarse to fine: each widened check covers samples on both sides of the posed one.
    template <class Path, class Visit>
    bool walk_coarse_to_fine(const std::shared_ptr<Robot>& robot, Path& path, const StateQuery& state, bool sweeps,
                             Visit& visit);
    //! The question of check(profile, query), with contacts computed as `state` asks.
    TrajectoryAnswer answer(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& profile,
                            const TrajectoryQuery& query,
                            const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories,
                            const StateQuery& state);
    //! The distance form of answer: every pair of every sample, or up to the sample that lowers the
    //! distance to query.distance_above, looked at first where the latest checks were decided.
    TrajectoryAnswer distance_answer(const std::shared_ptr<Robot>& robot, ProfileSamples& path,
                                     const TrajectoryQuery& query, const StateQuery& state);
    template <class Scalar>
    TrajectoryAnswer edge_answer(const std::shared_ptr<Robot>& robot, const std::vector<Scalar>& from,
                                 const std::vector<Scalar>& to, const EdgeQuery& query);
    void pose_at_time(const std::shared_ptr<Robot>& robot, const mirvek::Trajectory& trajectory, double time,
                      const std::vector<DynamicRobotTrajectory>& dynamic_robot_trajectories);
};

}  // namespace orvalt
