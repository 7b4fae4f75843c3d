/*
 * Turns actions into JSON frames for the visualiser and sorts the frames that come back.
 * run_action sends one frame per command over the current socket. get_from_action also files a
 * promise in pending under the reply's key, which on_message fulfils; frames that no query waits
 * for go to the listeners. The mutex guards pending and the socket pointer, but is not held while
 * frames are sent or listeners run. mirror wraps run_action for changes made elsewhere and turns
 * its failures into log lines.
 */
#include <set>
#include <string>
#include <vector>

#include <orvalt/core/exceptions.hpp>
#include <orvalt/core/json_input.hpp>
#include <orvalt/core/log.hpp>
#include <orvalt/core/utils.hpp>
#include <orvalt/robots/robot.hpp>
#include <orvalt/vizant/vizant.hpp>

#include "frames.hpp"
#include "websocket.hpp"

namespace orvalt {

namespace {

using nlohmann::json;

constexpr auto reply_wait = std::chrono::seconds(4);

//! Stops the parse of a frame that nests too deep, before its tree is built.
struct FrameTooDeep {};

json frame(const Vizant::Action& action, const Vizant::Action::Command& command) {
    json object = json::object();
    if (command.name) {
        object["element"] = *command.name;
        object["robot"] = *command.name;
    }
    object["key"] = action.key;
    // An absent value leaves the field out, whereas a value holding JSON null is sent as null, so
    // the two stay distinct for the receiver.
    if (command.value) {
        object["value"] = *command.value;
    }
    return object;
}

}  // namespace

namespace detail {

std::optional<json> parse_vizant_frame(const std::string& payload) {
    // One set per object still open, innermost last, so a key may recur at another level:
    // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        // The depth given is that of the enclosing value.
        if (opens && static_cast<std::size_t>(depth) >= json_input::max_depth) {
            throw FrameTooDeep {};
        }
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    json object;
    try {
        // With exceptions off, invalid JSON yields a discarded value, which fails the is_object
        // test below; FrameTooDeep still passes through the parser.
        object = json::parse(payload, note_keys, false);
    } catch (const FrameTooDeep&) {
        return std::nullopt;
    }
    if (repeated || !object.is_object()) {
        return std::nullopt;
    }
    return object;
}

}  // namespace detail

Vizant::Action Vizant::Events::set_joint_position(const std::vector<double>& joint_position,
                                                  const std::shared_ptr<Robot>& robot) {
    Action action("set-joint-position");
    if (!robot) {
        action.add(json(joint_position), robot);
        return action;
    }
    const auto degrees_of_freedom = robot->get_degrees_of_freedom();
    if (joint_position.size() < degrees_of_freedom) {
        throw OrvaltError("vizant", "The joint position [" + join(joint_position, 4) + "] has " +
                                        std::to_string(joint_position.size()) + " values, fewer than the " +
                                        std::to_string(degrees_of_freedom) + " joints of robot '" + robot->name + "'.");
    }
    // Cuts the position into consecutive shares in the order of get_next_arm: with two arms of 7
    // joints, values 0 to 6 go to the first and 7 to 13 to the second. Values left over after the
    // last arm are not sent.
    std::size_t begin = 0;
    for (auto arm = robot->get_next_arm(std::shared_ptr<RobotArm> {}); arm; arm = robot->get_next_arm(arm)) {
        const auto end = begin + arm->get_degrees_of_freedom();
        if (end > joint_position.size()) {
            break;
        }
        const std::vector<double> share(joint_position.begin() + static_cast<std::ptrdiff_t>(begin),
                                        joint_position.begin() + static_cast<std::ptrdiff_t>(end));
        action.add(json(share), std::static_pointer_cast<Robot>(arm));
        begin = end;
    }
    return action;
}

// False means there was no open connection. The socket is fetched anew for each command, so
// earlier commands may already be queued by then. An action without commands returns true without
// looking at the socket.
bool Vizant::run_action(const Action& action) const {
    for (const auto& command : action.commands) {
        std::string text;
        try {
            // A string that is not valid UTF-8 makes dump throw; as this precedes the socket
            // check, such an action fails even when disconnected.
            text = frame(action, command).dump();
        } catch (const json::type_error& error) {
            throw OrvaltError("vizant", "The action '" + action.key + "' cannot be sent: " + error.what());
        }
        const auto current = current_socket();
        if (!current || !current->is_open()) {
            return false;
        }
        std::string error;
        switch (current->send(text, error)) {
        case detail::VizantSocket::Sent::queued:
            break;
        case detail::VizantSocket::Sent::closed:
            // Closed on the way, as when the relay ends or refuses a client while no visualiser is there.
            return false;
        case detail::VizantSocket::Sent::refused:
            throw OrvaltError("vizant",
                              "Could not send the action '" + action.key + "' to Vizant Live: " + error + ".");
        }
    }
    return true;
}

json Vizant::get_from_action(const Action& action, const std::string& reply_key) {
    std::future<json> reply;
    {
        // Registered before sending, so that a reply arriving at once finds its entry. The block
        // releases the lock before run_action, which takes the same mutex through current_socket.
        std::lock_guard lock {mutex};
        auto [entry, inserted] = pending.try_emplace(reply_key);
        if (!inserted) {
            throw OrvaltError("vizant", "A query for the reply '" + reply_key + "' is already waiting.");
        }
        reply = entry->second.reply.get_future();
    }
    // Removes the entry on every way out, exceptions included, so the key can be queried again. It
    // is created only after the insertion succeeded; otherwise a rejected duplicate would erase
    // the entry of the query still waiting.
    struct Withdraw {
        Vizant& client;
        const std::string& key;
        ~Withdraw() {
            std::lock_guard lock {client.mutex};
            client.pending.erase(key);
        }
    } withdraw {*this, reply_key};

    run_action(action);
    if (reply.wait_for(reply_wait) != std::future_status::ready) {
        throw OrvaltError("vizant", "Connection timed out.");
    }
    try {
        return reply.get();
    } catch (const std::future_error&) {
        throw OrvaltError("vizant", "Could not get data from Vizant Live connection.");
    }
}

void Vizant::on_message(const std::string& payload) {
    auto object = detail::parse_vizant_frame(payload);
    if (!object) {
        log::debug("vizant", "Ignored a frame that is not a JSON object with distinct keys and at most " +
                                 std::to_string(json_input::max_depth) + " levels of nesting.");
        return;
    }
    std::string key;
    if (const auto found = object->find("key"); found != object->end()) {
        if (!found->is_string()) {
            log::debug("vizant", "Ignored a frame whose key is not a string.");
            return;
        }
        key = found->get<std::string>();
    }
    {
        std::lock_guard lock {mutex};
        // A second frame with the same key can come before the query withdraws its entry. Setting
        // the promise twice would throw, so that frame goes to the listeners, as does a reply that
        // comes after the timeout.
        if (const auto entry = pending.find(key); entry != pending.end() && !entry->second.answered) {
            entry->second.answered = true;
            entry->second.reply.set_value(std::move(*object));
            return;
        }
    }
    // Runs without the lock, so a listener may call methods that take the mutex, such as
    // is_connected. Each call has its own try, so one failing listener does not keep the frame
    // from the next.
    for (const auto& listener : listeners) {
        try {
            listener(*object);
        } catch (const std::exception& error) {
            log::warn("vizant", std::string("A listener failed: ") + error.what());
        } catch (...) {
            log::warn("vizant", "A listener failed.");
        }
    }
}

namespace detail {

void mirror(const std::function<Vizant::Action()>& build) noexcept {
    if (global_vizant == nullptr || !global_vizant->auto_sync) {
        return;
    }
    try {
        // The action is built only once a client is known to want it, and inside the try, because
        // an exception leaving this noexcept function would end the process.
        if (!global_vizant->run_action(build())) {
            log::debug("vizant", "A change was not mirrored: Vizant Live is not connected.");
        }
    } catch (const OrvaltError& error) {
        log::warn("vizant", "A change was not mirrored: " + error.message);
    } catch (const std::exception& error) {
        log::warn("vizant", std::string("A change was not mirrored: ") + error.what());
    } catch (...) {
        log::warn("vizant", "A change was not mirrored.");
    }
}

}  // namespace detail

}  // namespace orvalt
