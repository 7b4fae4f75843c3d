#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvalt {

class Robot;

//! The client of the visualiser. Robots and environments mirror their changes through the
//! live client, `global_vizant`, while its `auto_sync` is on.
class Vizant {
public:
    //! A visualiser action: a key and commands, each with an optional value and element name.
    struct Action {
        struct Command {
            std::optional<nlohmann::json> value;
            std::optional<std::string> name;
        };

        std::string key;
        std::vector<Command> commands;

        explicit Action(std::string key) : key(std::move(key)) {}
        //! One command carrying the value and no element name.
        Action(std::string key, nlohmann::json value) : key(std::move(key)) {
            commands.push_back(Command {std::move(value), std::nullopt});
        }

        //! Appends one command with the value (when present) and the robot's name (when given).
        template <class R>
        Action& add(const std::optional<nlohmann::json>& value, const std::shared_ptr<R>& robot) {
            commands.push_back(Command {value, robot ? std::optional<std::string>(robot->name) : std::nullopt});
            return *this;
        }
    };

    //! Actions that mirror changes of robots.
    struct Events {
        //! "set-joint-position" with the joint vector, for the robot's name.
        static Action set_joint_position(const std::vector<double>& joint_position,
                                         const std::shared_ptr<Robot>& robot);
    };

    //! Whether robots and environments mirror their changes through this client.
    bool auto_sync {true};

    //! Sends every command of the action; false at once without a live connection.
    bool run_action(const Action& action);
};

//! The live client, null while none exists; not owned.
extern Vizant* global_vizant;

}  // namespace orvalt
