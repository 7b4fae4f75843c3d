#include <orvalt/vizant/vizant.hpp>

#include <orvalt/robots/robot.hpp>

namespace orvalt {

Vizant* global_vizant = nullptr;

Vizant::Action Vizant::Events::set_joint_position(const std::vector<double>& joint_position,
                                                 const std::shared_ptr<Robot>& robot) {
    Action action("set-joint-position");
    action.add(std::optional<nlohmann::json>(joint_position), robot);
    return action;
}

bool Vizant::run_action(const Action&) {
    // No connection is ever open yet: nothing reaches a visualiser.
    return false;
}

}  // namespace orvalt
