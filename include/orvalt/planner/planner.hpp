#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/planning_error.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/path_command.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Environment;
class Policy;
class Robot;
class RobotArm;

namespace telemetry {
class PlanLogger;
}

//! The control period, in seconds, that suits every robot of the map: one over the highest control
//! rate, a robot without one counting as 100 Hz. An empty map gives positive infinity.
double delta_time_from_robots(const std::map<std::string, std::shared_ptr<Robot>>& robots);

//! Plans every motion of a scene: holds the scene, the control period of the planned trajectories,
//! the parameters of the point-to-point search, the named motions with their learned policies, the
//! telemetry logger and the random generator of the search.
//!
//! A planner serves one call at a time, and its environment must not change during a call.
class Planner {
public:
    std::shared_ptr<Environment> environment;
    //! Seconds between two samples of every planned trajectory.
    double delta_time;
    //! Milliseconds the last plan call took.
    double last_calculation_duration {0.0};
    //! The intermediate positions of the last point-to-point solution.
    std::vector<std::vector<double>> last_intermediate_positions;

    //! Steering step of the initial sample-based search.
    double pre_eps_steering {1000.0};
    //! Collision-check step of the initial sample-based search.
    double pre_eps_collision {3.33};
    //! Sample budget of the initial sample-based search; a whole, non-negative number.
    double pre_max_steps {16384.0};
    //! Refinement steps of the initial sample-based search once it reached the goal.
    std::uint64_t pre_optimization_steps {512};
    //! Initial scale of the random perturbation of the path, relative to each joint's range.
    double initial_perturbation_scale {0.04};
    //! Steps after which the path improvement adapts its perturbation scale and budgets.
    std::uint64_t perturbation_change_steps {256};
    //! Relative change of the perturbation scale per adaptation.
    double perturbation_scale_change {0.01};
    std::uint64_t max_optimization_steps {5120};
    //! Steps without meaningful improvement after which the search may stop. Once its path is free,
    //! the search also stops when its loss hardly moved over a window of these steps, a share that
    //! grows with the path's free coordinates.
    std::uint64_t max_break_steps {1024};
    //! Relative loss improvement that counts as meaningful.
    double meaningful_loss_improvement {0.01};
    //! Milliseconds before which the search does not stop for lack of improvement.
    std::optional<float> min_calculation_duration;
    //! Milliseconds after which the search stops once its path is free of collisions; the final
    //! optimisation of the path runs only within what is left of them.
    std::optional<float> max_calculation_duration;
    //! Other robots moving along their trajectories, checked as moving obstacles.
    std::vector<DynamicRobotTrajectory> dynamic_robot_trajectories;

    //! The project name when the planner comes from a project.
    std::optional<std::string> name;
    std::map<std::string, AnyMotion> motions;
    //! Learned policies, keyed by the name of the motion they were trained for.
    std::map<std::string, std::shared_ptr<Policy>> policies;
    std::shared_ptr<telemetry::PlanLogger> plan_logger;
    //! Source of the path improvement's noise and of the seeds of the sample-based search.
    std::minstd_rand0 random_generator;
    //! The number read from ORVALT_PARALLELIZATION, else 1. Every plan runs on the calling thread
    //! whatever it is: evaluating candidates on more threads did not pay for itself (see
    //! benchmarks/RESULTS.md), so no planning operation reads it.
    std::int64_t parallelization {1};

    //! Throws OrvaltError for a period outside [1e-9, 1000] seconds or an environment without
    //! robots. Telemetry follows ORVALT_TELEMETRY and ORVALT_TELEMETRY_ACCOUNT and is off unless
    //! turned on.
    Planner(std::shared_ptr<Environment> environment, double delta_time);
    //! Plans in a new environment holding only this robot.
    Planner(const std::shared_ptr<Robot>& robot, double delta_time);
    //! The period comes from the robots' control rates.
    explicit Planner(std::shared_ptr<Environment> environment);
    explicit Planner(const std::shared_ptr<Robot>& robot);

    //! Reseeds the random generator; without a value from the system's random device.
    void set_seed(std::optional<std::uint32_t> seed);

    //! A collision-free, jerk-limited trajectory of the robot from the start to the goal joint
    //! state through the motion's waypoints, sampled every delta_time. Planning outcomes are
    //! returned, never thrown.
    std::expected<Trajectory, PlanningError> plan_collision_free(const Waypoint& start, const Waypoint& goal,
                                                                 const std::shared_ptr<Robot>& robot,
                                                                 const Motion& motion);

    //! Plans the motion with its linear retraction and approach; a given start or goal replaces
    //! the motion's own and must lie within it. On success the caller's robot handle stands at
    //! the trajectory's end.
    std::expected<Trajectory, PlanningError> plan(const Motion& motion, const std::optional<Point>& start = {},
                                                  const std::optional<Point>& goal = {});

    //! Plans a start-to-goal path of the collision-free planner as a start and sparse joint-space
    //! segments; a linear retraction or approach becomes one Cartesian straight segment.
    std::expected<PathCommand, PlanningError> plan_path(const Motion& motion, const std::optional<Point>& start = {},
                                                        const std::optional<Point>& goal = {});

    // Named motions and motion-plan files.

    //! Stores a copy of the motion under its name; a motion already stored under that name is
    //! replaced after a warning.
    void add_motion(const AnyMotion& motion);
    //! A copy of the motion stored under the name; throws OrvaltError (topic "planner") when none is.
    AnyMotion get_motion(const std::string& name) const;
    //! Plans the motion stored under the name with the entry point of its kind. The start and goal
    //! replace those of a stored `Motion` and are ignored for the other kinds. An unknown name is
    //! returned as MotionNotFound.
    std::expected<Trajectory, PlanningError> plan(const std::string& name, const std::optional<Point>& start = {},
                                                  const std::optional<Point>& goal = {});
    //! Plans an unnamed motion from the start to the goal.
    std::expected<Trajectory, PlanningError> plan(const PointOrRegion& start, const PointOrRegion& goal);
    std::expected<Trajectory, PlanningError> plan(const std::vector<double>& start, const std::vector<double>& goal);

    //! Adds the stored motions and learned policies of an encoded motion-plan file. `key` is the
    //! file's AES-128 key and CBC initialisation vector as 64 hex digits, key first; without it
    //! they come from ORVALT_MOTION_PLAN_KEY. Throws OrvaltError, naming the entry and the key for an
    //! entry that cannot be read; a file that fails adds nothing.
    void load_motion_plan(const std::filesystem::path& file, const std::optional<std::string>& key = std::nullopt);
    //! The document of an encoded motion-plan file: decrypted with the key (as for
    //! load_motion_plan), then read as BSON. Files above max_motion_plan_file_size are refused.
    static nlohmann::json load_encoded(const std::filesystem::path& file,
                                       const std::optional<std::string>& key = std::nullopt);
    //! The largest encoded motion-plan file read, in bytes.
    static constexpr std::uintmax_t max_motion_plan_file_size {64u << 20};

    // Projects (io/): every failure to load one, a value of the wrong type included, is an
    // OrvaltLoadProjectError whose message names the entry (by name, uid or position), the field
    // and what is wrong with it.

    //! A planner with the environment and named motions of the project document; relative file
    //! references resolve against base_path.
    static std::shared_ptr<Planner> load_from_json(const nlohmann::json& project,
                                                   const std::filesystem::path& base_path);
    static std::shared_ptr<Planner> load_from_json_file(const std::filesystem::path& file,
                                                        const std::filesystem::path& base_path);
    //! Extracts the ZIP archive into its own directory under the user directory and loads the
    //! project.json there; every file reference must stay inside that directory.
    static std::shared_ptr<Planner> load_from_project_file(const std::filesystem::path& file);
    //! Downloads the named project from the cloud service, or reuses the cached copy when the
    //! service says it is current.
    static std::shared_ptr<Planner> load_from_vizant(const std::string& name);

    //! One jerk-limited trajectory through the motion's positions with its own control settings;
    //! nothing is checked for limits or collisions. At most 24 intermediate positions are used:
    //! longer lists are thinned, dropping positions near the straight line of their neighbours.
    std::expected<Trajectory, PlanningError> plan(const LowLevelMotion& motion);

    //! The tool on a straight line from the motion's start to its goal. Collisions are checked only
    //! when the motion does not ignore them; the caller's robot moves to the goal on success only.
    std::expected<Trajectory, PlanningError> plan(const LinearMotion& motion);

    //! The tool along the motion's path at a constant path speed, one path step per control
    //! period; with soft failure the speed is lowered until every joint keeps its velocity limit.
    //! A trajectory over the limits is never returned.
    std::expected<Trajectory, PlanningError> plan(const PathFollowingMotion& motion);

    //! Both arms of a dual-arm robot from their starts to their goals as one motion, each arm with
    //! its own linear retraction and approach; coordinated, the follower keeps its pose relative to
    //! the leader's tool.
    std::expected<Trajectory, PlanningError> plan(const BimanualMotion& motion);

    //! The trajectory of `robot_from` re-expressed for `robot_to`, whose tool follows the first
    //! tool times `offset`; each sample solved near the previous one, the first near `robot_to`'s
    //! current position. Fails when a sample has no solution or a joint would move faster than its
    //! velocity limit over one control period.
    std::expected<Trajectory, PlanningError> transfer_trajectory(const Trajectory& trajectory,
                                                                 const std::shared_ptr<RobotArm>& robot_from,
                                                                 const std::shared_ptr<RobotArm>& robot_to,
                                                                 const Frame& offset);

    //! Motions (each a `Motion` or a `LinearMotion`) to run one after the other, one trajectory
    //! each. Cartesian goals are tried in each of their inverse-kinematics solutions until every
    //! later motion plans too; a Cartesian start at the pose where the arm stands, or where its
    //! previous motion ends, starts at exactly those joints. On failure the arms stay where they were.
    std::expected<std::vector<Trajectory>, PlanningError> plan(const std::vector<AnyMotion>& motions);

private:
    void check_parameters() const;
};

}  // namespace orvalt
