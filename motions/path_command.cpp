/*
 * Turns a trajectory into a command that starts at the first position of its filtered path and has
 * one segment for each later position.
 */
#include <orvalt/motions/path_command.hpp>

#include <orvalt/core/exceptions.hpp>

namespace orvalt {

PathCommand PathCommand::from_trajectory(const Trajectory& trajectory, const std::vector<double>& max_distance) {
    auto positions = trajectory.filter_path(max_distance);
    if (positions.empty()) {
        throw OrvaltError("trajectory", "The trajectory has no samples, so a path command has no start.");
    }
    PathCommand command;
    command.start = std::move(positions.front());
    // At least one position exists here; with none, size() - 1 would wrap round.
    command.segments.reserve(positions.size() - 1);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        command.segments.push_back(SegmentCommand {std::move(positions[i])});
    }
    return command;
}

}  // namespace orvalt
