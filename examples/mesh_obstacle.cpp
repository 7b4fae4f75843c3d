// Reads a mesh file, hulls each part, and prints the obstacle built from it as JSON.
//
//   mesh_obstacle <file.stl|file.obj> [scale]

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include <orvalt/core/convex.hpp>
#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/obstacle.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <file.stl|file.obj> [scale]\n";
        return 2;
    }
    try {
        const std::optional<float> scale = argc > 2 ? std::optional<float>(std::stof(argv[2])) : std::nullopt;
        const auto parts = orvalt::Convex::load_from_file(argv[1], scale);
        if (parts.empty()) {
            std::cerr << "The file holds no mesh part.\n";
            return 1;
        }

        for (const auto& part : parts) {
            const auto low = part.get_bounding_box_minimum();
            const auto high = part.get_bounding_box_maximum();
            std::cerr << "part: " << part.vertices.size() << " points, hull of " << part.triangles.size()
                      << " triangles, box [" << low[0] << ", " << low[1] << ", " << low[2] << "] to [" << high[0]
                      << ", " << high[1] << ", " << high[2] << "]\n";
        }

        // Place the obstacle 0.5 m in front of the robot, turned by 90 degrees about z.
        const auto origin = orvalt::Frame::from_euler(0.5, 0.0, 0.0, 0.0, 0.0, M_PI / 2);
        const orvalt::Obstacle obstacle = parts.size() == 1 ? orvalt::Obstacle(parts.front(), origin, "3b82f6", 0.01f)
                                                            : orvalt::Obstacle(parts, origin, "3b82f6", 0.01f);
        std::cout << nlohmann::json(obstacle).dump(2) << '\n';
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
