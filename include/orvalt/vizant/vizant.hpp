#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvalt/motions/trajectory.hpp>

namespace orvalt {

class Robot;

namespace detail {
class VizantSocket;
}

//! The image stream of a camera that a query asks for.
enum class CameraStream : std::int32_t {
    Color = 0,
    Depth = 1,
};

//! The client of the Vizant Live visualiser. It talks to the local relay on the path "/library",
//! starts the relay when none answers on the local host, sends actions and timed events, and waits
//! for replies to queries. Robots and environments mirror their changes through the live client,
//! `global_vizant`, while its `auto_sync` is on.
//!
//! A client serves one caller at a time; its connection thread only carries frames.
class Vizant {
public:
    //! A visualiser action: a key and commands, each with an optional value and element name.
    struct Action {
        struct Command {
            //! Sent as "value" when present, also when it holds a JSON null.
            std::optional<nlohmann::json> value;
            //! The robot, camera or other element the command is for; sent as "robot" and "element".
            std::optional<std::string> name;
        };

        std::string key;
        std::vector<Command> commands;

        //! An action without commands.
        explicit Action(std::string action_key) : key(std::move(action_key)) {}
        //! One command carrying the value and no element name.
        Action(std::string action_key, nlohmann::json value) : key(std::move(action_key)) {
            commands.push_back(Command {std::move(value), std::nullopt});
        }

        //! Appends one command with the value (when present) and the element's name (when given).
        template <class E>
        Action& add(const std::optional<nlohmann::json>& value, const std::shared_ptr<E>& element) {
            commands.push_back(Command {value, element ? std::optional<std::string>(element->name) : std::nullopt});
            return *this;
        }
    };

    //! Actions keyed by time in seconds from the start of a playback; equal times keep their
    //! insertion order.
    struct Events : std::multimap<double, Action> {
        using std::multimap<double, Action>::multimap;

        //! "set-joint-position": without a robot one command with the whole vector and no name;
        //! with a robot one command per arm, each with the arm's share of the vector and its name.
        //! Throws `OrvaltError` when the vector is shorter than the robot's degrees of freedom.
        static Action set_joint_position(const std::vector<double>& joint_position,
                                         const std::shared_ptr<Robot>& robot);
    };

    //! The socket of one connection attempt (private to the library).
    using WebSocket = detail::VizantSocket;

    //! Makes the new client the global one and installs the interrupt handler; with `auto_connect`
    //! connects, and throws `OrvaltError` when no connection comes up within `timeout` seconds.
    Vizant(bool auto_sync, bool auto_connect, double timeout);
    //! Closes the connection, joins the connection thread and withdraws the global client.
    ~Vizant();

    Vizant(const Vizant&) = delete;
    Vizant& operator=(const Vizant&) = delete;
    Vizant(Vizant&&) = delete;
    Vizant& operator=(Vizant&&) = delete;

    //! Closes any connection and connects anew to `host`:`port` (overwritten by
    //! ORVALT_VIZANT_HOST and ORVALT_VIZANT_PORT when set), starting the relay program for a local
    //! host. Retries five times per second of `timeout`. True when a connection opened. When the
    //! relay had to be started and its program was found nowhere, it still retries for the whole
    //! timeout (another process may start a relay meanwhile), then throws the timeout's
    //! `OrvaltError`, naming the program and where it was looked for. An interrupt or `stop` ends
    //! the retries early with false.
    bool reconnect(double timeout);
    //! Whether a connection is open.
    bool is_connected() const;

    //! Sends every command of the action as one text frame each; false at once without a
    //! connection (commands sent before stay sent), true also for an action without commands.
    //! Throws `OrvaltError` when the connection refuses a frame.
    bool run_action(const Action& action) const;
    //! Sends the query and returns the reply object whose "key" equals `reply_key`; throws
    //! `OrvaltError` "Connection timed out." when none arrives within 4 s.
    nlohmann::json get_from_action(const Action& action, const std::string& reply_key);

    //! Plays the timed actions at their times, paced by `speedup`; false when one was not sent.
    //! An interrupt ends it early.
    bool run_events(const Events& events) const;
    //! Plays the trajectories side by side at the playback `step`, sending each robot's joint
    //! position and the events that fall due; with `loop_forever` starts again at the end until
    //! `stop` is set or an interrupt arrives. False when an action was not sent.
    bool run_trajectories(const std::vector<std::pair<Trajectory, std::shared_ptr<Robot>>>& trajectories,
                          const Events& events, bool loop_forever) const;
    //! `run_trajectories` with the one trajectory and robot (may be null: no robot name is sent).
    bool run_trajectory(const Trajectory& trajectory, const Events& events, bool loop_forever,
                        const std::shared_ptr<Robot>& robot) const;

    //! Request to end running playbacks and connection retries.
    std::atomic<bool> stop {false};
    //! Wall-clock seconds between two sends of trajectory positions.
    double step {0.01667};
    //! Receivers of incoming objects that answer no waiting query, called on the connection thread.
    //! Change them only while not connected.
    std::vector<std::function<void(const nlohmann::json&)>> listeners;
    //! Host of the relay.
    std::string host {"localhost"};
    //! Port of the relay.
    int port {8768};
    //! The file in the user directory's "logs" that a relay started by a client writes its output to.
    static constexpr const char* relay_log_name {"vizant-relay.log"};
    //! Seconds of trajectory and event time per second of wall-clock time.
    double speedup {1.0};
    //! Whether robots and environments mirror their changes through this client.
    bool auto_sync {false};

private:
    //! One waiting query: its reply is taken once.
    struct Pending {
        std::promise<nlohmann::json> reply;
        bool answered {false};
    };

    //! One connection attempt on a new connection thread; true when it opened within 0.4 s.
    bool attempt();
    //! Starts the relay program; empty when it was started, else why not.
    std::string start_relay() const;
    void close_connection(std::uint16_t code, const std::string& reason);
    void join_connection_thread();
    void on_open();
    void on_ended();
    void on_message(const std::string& payload);
    //! A copy of the current socket, taken under the lock.
    std::shared_ptr<WebSocket> current_socket() const;
    //! Whether a playback or retry loop must end: `stop` or an interrupt since `interrupts_seen`.
    bool ending(std::uint64_t interrupts_seen) const;

    mutable std::mutex mutex;
    std::shared_ptr<WebSocket> socket;
    std::promise<bool> connected;
    std::thread serve_thread;
    std::unordered_map<std::string, Pending> pending;
};

//! The client constructed last, null while none exists; it owns nothing.
extern Vizant* global_vizant;

namespace detail {
//! Sends the action that `build` makes through the global client when it mirrors changes. A change
//! has been made by then, so nothing is thrown: a failure is logged.
void mirror(const std::function<Vizant::Action()>& build) noexcept;
}  // namespace detail

}  // namespace orvalt
