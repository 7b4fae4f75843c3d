// The elements of a project's environment (obstacles, named points and cameras, with their nested
// children), uid look-ups, and the check that keeps file references inside a project directory.

#include <orvalt/io/projects.hpp>

#include <utility>
#include <vector>

#include <orvalt/core/camera.hpp>
#include <orvalt/core/obstacle.hpp>
#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/points.hpp>

#include "project_loading.hpp"

namespace orvalt {

using nlohmann::json;

// Turns one JSON element and everything nested under it into entries of an Environment, and finds
// which entry of a list carries a uid. add_element_to_environment goes through add_element_tree,
// which walks the children and gives each element to add_single_element, where the class picks
// what is built. UidIndex scans a list once and keeps a pointer to it, so the list must outlive
// the index unchanged. find_uid scans anew on each call and serves get_by_uid, which throws this
// error, with the uid as its message, on a miss.
OrvaltMissingUUIDError::OrvaltMissingUUIDError(const std::string& uid) : std::runtime_error(uid), uid(uid) {}

namespace projects {

// Works on malformed entries too, since it runs while errors are reported: kind "robot" with
// {"name": 5} at "robots[2]" gives "robot at robots[2]".
std::string describe_entry(const std::string& kind, const json& entry, const std::string& position) {
    if (entry.is_object()) {
        const auto name = entry.find("name");
        if (name != entry.end() && name->is_string()) {
            return kind + " '" + name->get<std::string>() + "'";
        }
    }
    return kind + " at " + position;
}

namespace {

// One element without its children; `what` describes it for a message.
template <class What>
void add_single_element(Environment& environment, const json& element, const std::string& element_class,
                        const What& what) {
    if (element_class == "obstacle") {
        // Leaves out only this obstacle. The walk in add_element_tree still goes on to its
        // children.
        if (element.contains("for_collision") &&
            !json_input::read_key("for_collision", [&] { return element.at("for_collision").get<bool>(); })) {
            return;
        }
        Obstacle obstacle;
        from_json(element, obstacle);
        check_project_values(obstacle, what());
        environment.add_obstacle(obstacle);
    } else if (element_class == "point") {
        PointOrRegion point;
        from_json(element, point);
        const json& name = element.at("name");
        environment.waypoints.emplace(json_input::read_key("name", [&] { return name.get<std::string>(); }),
                                      std::move(point));
    } else if (element_class == "camera") {
        Camera camera;
        from_json(element, camera);
        check_project_values(camera, what());
        // An existing camera of the same name stays.
        environment.cameras.emplace(camera.name, std::make_shared<Camera>(camera));
    } else {
        // Also reached with an empty class, by a nested element that states none.
        throw OrvaltLoadProjectError("Unknown element class '" + element_class + "'.");
    }
}

}  // namespace

void add_element_tree(Environment& environment, const json& element, const std::optional<std::string>& default_class,
                      const std::string& position) {
    // Depth first with an explicit stack: deep nesting in a file must not exhaust the call stack.
    // Every visited element keeps its parent, so that its position is written out only for a message.
    struct Visit {
        const json* element;
        // An index rather than a pointer, because visits may reallocate as it grows.
        std::size_t parent;
        std::size_t child_index;
    };
    constexpr std::size_t root = static_cast<std::size_t>(-1);
    std::vector<Visit> visits {{&element, root, 0}};
    std::vector<std::size_t> stack {0};
    // Climbs from the element to the root, so the indices come out innermost first and are written
    // in reverse: path {0, 1} under "obstacles[2]" gives "obstacles[2].children[1].children[0]".
    const auto position_of = [&](std::size_t visit) {
        std::vector<std::size_t> path;
        for (; visits[visit].parent != root; visit = visits[visit].parent) {
            path.push_back(visits[visit].child_index);
        }
        std::string text = position;
        for (auto index = path.rbegin(); index != path.rend(); ++index) {
            text += ".children[" + std::to_string(*index) + "]";
        }
        return text;
    };
    while (!stack.empty()) {
        const std::size_t visit = stack.back();
        stack.pop_back();
        const json& current = *visits[visit].element;
        // Only the top element takes the caller's default class; nested ones must state their own.
        const auto own_default = visit == 0 ? default_class.value_or(std::string {}) : std::string {};
        const std::string element_class = read_project_part([&] { return "the element at " + position_of(visit); },
                                                            [&] { return current.value("class", own_default); });
        const auto what = [&] {
            return describe_entry(element_class.empty() ? "element" : element_class, current, position_of(visit));
        };
        read_project_part(what, [&] { add_single_element(environment, current, element_class, what); });
        if (!current.contains("children")) {
            continue;
        }
        const json& children = current.at("children");
        if (!children.is_array()) {
            throw OrvaltLoadProjectError("The \"children\" of the " + what() + " must be a list, not " +
                                         children.type_name() + ".");
        }
        // Pushed last to first, so that child 0 is popped next and elements are added in document
        // order, which decides which of two cameras of one name stays. The test comes before the
        // decrement: three children give 2, 1, 0, and an empty list gives no round.
        for (std::size_t i = children.size(); i-- > 0;) {
            visits.push_back({&children[i], visit, i});
            stack.push_back(visits.size() - 1);
        }
    }
}

namespace {

// Raises the JSON library's own exception type, so callers handle it like any other wrong type in
// the document.
[[noreturn]] void refuse_uid_entry(const json& entry) {
    throw json::type_error::create(
        302, "type must be object, but is " + std::string(entry.type_name()) + " (an entry searched by uid)", nullptr);
}

}  // namespace

UidIndex::UidIndex(const json& elements) : elements(&elements) {
    // Anything but a list leaves the index empty, and every find then returns nullopt.
    if (!elements.is_array()) {
        return;
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const json& entry = elements[i];
        if (!entry.is_object()) {
            // Only noted here: the entry becomes an error when a look-up would have to pass it, so
            // a list that is never searched is not refused.
            first_non_object = first_non_object.value_or(i);
            continue;
        }
        const auto found = entry.find("uid");
        if (found != entry.end() && found->is_string()) {
            // The first entry of a uid is the one found.
            positions.emplace(found->get_ref<const std::string&>(), i);
        }
    }
}

std::optional<std::size_t> UidIndex::find(const std::string& uid) const {
    const auto found = positions.find(uid);
    // Gives the result of a front-to-back scan such as find_uid. With a non-object at 2, a uid
    // first found at 1 returns 1, while one at 4, or one that is absent, throws.
    if (first_non_object && (found == positions.end() || *first_non_object < found->second)) {
        refuse_uid_entry((*elements)[*first_non_object]);
    }
    if (found == positions.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::size_t> find_uid(const std::string& uid, const json& elements) {
    if (!elements.is_array()) {
        return std::nullopt;
    }
    // Compared as JSON values, so a uid that is not a string is merely unequal and raises no type
    // error.
    const json wanted = uid;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const json& entry = elements[i];
        if (!entry.is_object()) {
            refuse_uid_entry(entry);
        }
        const auto found = entry.find("uid");
        if (found != entry.end() && *found == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

// Looks at every object at any depth, and compares paths as text only, so the files need not
// exist. A "file_path" that is not a string is passed over.
void check_file_references(const json& project, const std::filesystem::path& base_path) {
    const auto base = base_path.lexically_normal();
    std::vector<const json*> stack {&project};
    while (!stack.empty()) {
        const json& current = *stack.back();
        stack.pop_back();
        if (current.is_object()) {
            const auto file = current.find("file_path");
            if (file != current.end() && file->is_string()) {
                const std::filesystem::path reference = file->get<std::string>();
                // With base /p/a, "m/../x.stl" becomes /p/a/x.stl, relative "x.stl", and passes;
                // "../b/x.stl" becomes /p/b/x.stl, relative "../b/x.stl", and is refused.
                const auto resolved = (base / reference).lexically_normal();
                const auto inside = resolved.lexically_relative(base);
                // An absolute reference is refused even if it points inside the base. The empty
                // check must precede the dereference of begin().
                if (reference.is_absolute() || inside.empty() || *inside.begin() == "..") {
                    throw OrvaltLoadProjectError("The file reference '" + reference.string() +
                                                 "' leads out of the project directory '" + base.string() + "'.");
                }
            }
        }
        if (current.is_structured()) {
            for (const auto& child : current) {
                stack.push_back(&child);
            }
        }
    }
}

}  // namespace projects

void add_element_to_environment(std::shared_ptr<Environment>& environment, const json& element,
                                const std::optional<std::string>& default_class) {
    // The pointer must not be null. Messages place nested elements from "element", as in
    // "element.children[0]".
    projects::add_element_tree(*environment, element, default_class, "element");
}

json get_by_uid(const std::string& uid, const json& elements) {
    const auto index = projects::find_uid(uid, elements);
    if (!index) {
        throw OrvaltMissingUUIDError(uid);
    }
    // Returns a copy, so changing it leaves the list as it was.
    return elements[*index];
}

}  // namespace orvalt
