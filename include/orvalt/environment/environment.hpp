#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <orvalt/core/camera.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/collision.hpp>
#include <orvalt/core/collision_detail.hpp>
#include <orvalt/motions/points.hpp>
#include <orvalt/robots/robot.hpp>

namespace orvalt {

//! The common tail of every way of adding an obstacle: into the collision world, then mirrored
//! to the visualiser.
std::shared_ptr<Obstacle> add_obstacle_helper(const std::shared_ptr<Collision>& collision,
                                              const std::shared_ptr<Obstacle>& obstacle);

class Environment;

namespace detail {

//! Marks the environment as in a call of this thread for as long as it lives, at the entry of each
//! call into it (a plan, a check, a pose update, a change of the scene). One call at a time per
//! environment: in builds with assertions, a call from another thread while the mark is held stops
//! the program with a message that names the environment by its robots, where it would otherwise
//! read the collision world while the first call rebuilds it. The library's own calls nested in
//! one (a plan that checks) run on the thread that holds the mark and pass.
class EnvironmentCall {
public:
    explicit EnvironmentCall(const Environment& environment);
    ~EnvironmentCall();
    EnvironmentCall(const EnvironmentCall&) = delete;
    EnvironmentCall& operator=(const EnvironmentCall&) = delete;

private:
    //! Set when this call took the mark, which it gives back at its end; a nested call holds none.
    const Environment* marked_ {nullptr};
};

}  // namespace detail

//! The scene: robots with unique names, obstacles, named waypoints and cameras, and the one
//! collision world that keeps the robots clear of everything by the safety margin.
class Environment {
public:
    std::shared_ptr<Collision> collision;
    //! Keyed by the robots' names at construction; filled only by the constructor. The look-ups
    //! below go by the names the robots carry now.
    std::map<std::string, std::shared_ptr<Robot>> robots;
    std::map<std::string, PointOrRegion> waypoints;
    //! In the order of addition; the same object may appear more than once.
    std::vector<std::shared_ptr<Obstacle>> obstacles;
    std::map<std::string, std::shared_ptr<Camera>> cameras;

    //! Numbers the robots 1024, 1025, ... in the set's order, and every arm inside a robot of
    //! several arms after them, so that every arm of the scene has an id of its own. The collision
    //! world tells the arms apart by an identity of their own; of two arms of one identity (an arm and a
    //! copy of it), the later one takes a new identity.
    explicit Environment(const std::set<std::shared_ptr<Robot>>& robots, float safety_margin = 0.0);
    explicit Environment(std::shared_ptr<Robot> robot, float safety_margin = 0.0);

    float safety_margin() const;
    void set_safety_margin(float margin);

    //! An empty name asks for the only robot. Throws when no robot, or more than one, carries the
    //! name now.
    std::shared_ptr<Robot> get_robot(const std::string& name = "") const;
    //! In the order of the robots' current names.
    std::vector<std::shared_ptr<Robot>> get_robots() const;
    //! An empty name asks for the only camera.
    std::shared_ptr<Camera> get_camera(const std::string& name = "") const;

    //! The first obstacle with the name.
    std::shared_ptr<Obstacle> get_obstacle(const std::string& name) const;
    std::vector<std::shared_ptr<Obstacle>> get_obstacles() const;
    std::vector<std::shared_ptr<Obstacle>> get_obstacles_by_tag(const std::string& tag) const;

    //! Adds the object itself and returns it.
    std::shared_ptr<Obstacle> add_obstacle(std::shared_ptr<Obstacle> obstacle);
    //! Adds a shared copy, robot pointer included.
    std::shared_ptr<Obstacle> add_obstacle(const Obstacle& obstacle);

    //! A list of exactly one convex mesh becomes an obstacle of that single mesh.
    template <class Shape>
    requires is_shape<Shape> std::shared_ptr<Obstacle> add_obstacle(const Shape& object,
                                                                    const Frame& origin = Frame::Identity(),
                                                                    const std::string& color = "000000",
                                                                    float safety_margin = 0.0) {
        if constexpr (std::is_same_v<Shape, ConvexVector>) {
            if (object.size() == 1) {
                return add_obstacle(std::make_shared<Obstacle>(object.front(), origin, color, safety_margin));
            }
        }
        return add_obstacle(std::make_shared<Obstacle>(object, origin, color, safety_margin));
    }

    template <class Shape>
    requires is_shape<Shape> std::shared_ptr<Obstacle> add_obstacle(const std::string& name, const Shape& object,
                                                                    const Frame& origin = Frame::Identity(),
                                                                    const std::string& color = "000000",
                                                                    float safety_margin = 0.0) {
        if constexpr (std::is_same_v<Shape, ConvexVector>) {
            if (object.size() == 1) {
                return add_obstacle(std::make_shared<Obstacle>(name, object.front(), origin, color, safety_margin));
            }
        }
        return add_obstacle(std::make_shared<Obstacle>(name, object, origin, color, safety_margin));
    }

    //! Removes every entry of the object.
    void remove_obstacle(const std::shared_ptr<Obstacle>& obstacle);
    //! Removes every obstacle of the name; throws OrvaltError when there is none.
    void remove_obstacle(const std::string& name);
    //! Re-reads every obstacle's origin, shape, size and safety margin after obstacles were moved
    //! or changed.
    void update_fixed_obstacles();
    //! Gives an added depth-map obstacle its current depths.
    void update_depth_map(const std::shared_ptr<Obstacle>& obstacle);

    PointOrRegion get_waypoint(const std::string& name) const;
    //! In name order.
    std::vector<PointOrRegion> get_waypoints() const;
    //! The matching waypoint whose name sorts first.
    std::optional<PointOrRegion> get_waypoint_by_tag(const std::string& tag) const;
    std::vector<PointOrRegion> get_waypoints_by_tag(const std::string& tag) const;

    //! Whether the robot collides at the joint position; leaves it posed there. A null robot
    //! stands for the only robot. A robot the environment does not hold is checked as a plan of a
    //! motion that stays at that state would check it: in the place of the scene's only robot when
    //! a plan binds it there, else beside the scene's robots, each time with its own link objects;
    //! the environment is as it was afterwards. So are the overloads below and the nearby search.
    bool check_collision(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position);
    //! Also fills the detail on a hit.
    bool check_collision(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position,
                         CollisionDetail& detail);
    bool check_collision(const std::vector<double>& joint_position);

    //! True when no collision-free joint position reaches the tool pose. Without a reference, the
    //! middle of the joint limits.
    bool check_collision(const std::shared_ptr<Robot>& robot, const Frame& tcp,
                         const std::optional<std::vector<double>>& reference_config);
    bool check_collision(const std::shared_ptr<Robot>& robot, const CartesianWaypoint& waypoint);
    bool check_collision(const CartesianWaypoint& waypoint);
    bool check_collision(const Frame& tcp, const std::optional<std::vector<double>>& reference_config);

    //! Poses the robot for later checks and mirrors the position to the visualiser. Throws
    //! OrvaltError, changing nothing, for a robot that is neither one of the environment's robots
    //! nor a copy of one; so does update_robot.
    void update_joint_position(const std::shared_ptr<Robot>& robot, const std::vector<double>& joint_position);
    //! Rebuilds the robot's link objects after its links, end effector or item changed.
    void update_robot(const std::shared_ptr<Robot>& robot = nullptr);

    //! A collision-free joint position near the given one, which is returned itself when free.
    std::optional<std::vector<double>> get_collision_free_joint_position_nearby(
        const std::vector<double>& joint_position, const std::shared_ptr<Robot>& robot = nullptr);

private:
    friend class detail::EnvironmentCall;
    //! The thread in a call into the environment, told by the address of a variable of its own;
    //! null between calls. A copy of the environment starts between calls.
    struct CallMark {
        CallMark() = default;
        CallMark(const CallMark&) noexcept {}
        CallMark& operator=(const CallMark&) noexcept { return *this; }
        std::atomic<const void*> thread {nullptr};
    };
    mutable CallMark call_mark_;

    //! The robot, or the only one for a null robot.
    std::shared_ptr<Robot> robot_or_default(const std::shared_ptr<Robot>& robot) const;
    //! Throws unless the vector holds the robot's degrees of freedom.
    static void check_degrees_of_freedom(const std::shared_ptr<Robot>& robot,
                                         const std::vector<double>& joint_position);
};

}  // namespace orvalt
