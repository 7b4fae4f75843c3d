#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/element.hpp>
#include <orvalt/core/frame.hpp>
#include <orvalt/core/shapes.hpp>

namespace orvalt {

class Robot;

//! The alternative order is part of the JSON and Python interfaces.
using Geometry = std::variant<Box, Capsule, Convex, ConvexVector, Cylinder, DepthMap, Sphere>;

template <class Shape>
concept is_shape = std::is_same_v<Shape, Box> || std::is_same_v<Shape, Capsule> || std::is_same_v<Shape, Convex> ||
    std::is_same_v<Shape, ConvexVector> || std::is_same_v<Shape, Cylinder> || std::is_same_v<Shape, DepthMap> ||
    std::is_same_v<Shape, Sphere>;

std::string default_obstacle_name(const Box&);
std::string default_obstacle_name(const Capsule&);
std::string default_obstacle_name(const Convex&);
//! The name of the first mesh; throws std::out_of_range for an empty list.
std::string default_obstacle_name(const ConvexVector&);
std::string default_obstacle_name(const Cylinder&);
std::string default_obstacle_name(const DepthMap&);
std::string default_obstacle_name(const Sphere&);

//! A rigid body with a name, a pose, a colour and one geometry.
class Obstacle : public Element {
public:
    //! Hexadecimal colour text without "#".
    std::string color;
    //! The mesh file that shows a multi-part convex obstacle.
    std::optional<FileReference> visual;
    Geometry collision {Box {}};
    bool for_visual {true};
    bool for_collision {true};
    //! Extra clearance in metres on top of the environment's safety margin.
    float safety_margin {0.0};
    //! The robot whose link, end effector or item this is; not owned.
    Robot* robot {nullptr};

    Obstacle() = default;

    template <class Shape>
    requires is_shape<Shape> Obstacle(const std::string& obstacle_name, const Shape& shape,
                                      const Frame& obstacle_origin = Frame::Identity(),
                                      const std::string& hex_color = "000000", float margin = 0.0)
        : color(hex_color), collision(std::in_place_type<Shape>, shape), safety_margin(margin) {
        name = obstacle_name;
        origin = obstacle_origin;
    }

    //! Named after the shape ("box", ...; a mesh after the stem of its file).
    template <class Shape>
    requires is_shape<Shape>
    explicit Obstacle(const Shape& shape, const Frame& obstacle_origin = Frame::Identity(),
                      const std::string& hex_color = "000000", float margin = 0.0)
        : Obstacle(default_obstacle_name(shape), shape, obstacle_origin, hex_color, margin) {}

    Obstacle with_name(const std::string& name) const;
    //! Whether the two take the same part in collision checks and their messages: name, origin,
    //! margin and geometry. Colour, visual mesh, display flags, tags and the owning robot are left
    //! out.
    friend bool operator==(const Obstacle& a, const Obstacle& b);
    Obstacle with_origin(const Frame& origin) const;
};

void to_json(nlohmann::json& j, const Obstacle& obstacle);
void from_json(const nlohmann::json& j, Obstacle& obstacle);

}  // namespace orvalt
