// The requests of the collision world's pairs: their margins and contact thresholds, made for new
// fixed objects, dropped with removed ones, remade for all when a margin or the self-collision
// distance changes; and their prepared tests, which a check makes where it first reaches a pair.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "collision_world.hpp"

namespace orvalt {

namespace {

//! The solver stops once its distance estimate is within its tolerance of the true distance, so a
//! pair whose estimate lies within the tolerance of its margin may still come closer than the
//! margin. The library's own threshold is far below the tolerance: without contact computation a
//! pair without margin would have overlaps of up to millimetres called free. The threshold makes
//! up what the margin leaves of the tolerance; a margin of at least the tolerance needs none.
double contact_threshold(const coal::CollisionRequest& request, double margin) {
    static const double library_threshold = coal::CollisionRequest().collision_distance_threshold;
    return std::max(library_threshold, request.gjk_tolerance - margin);
}

void set_thresholds(coal::CollisionRequest& request) {
    request.gjk_initial_guess = coal::GJKInitialGuess::CachedGuess;
    request.collision_distance_threshold = contact_threshold(request, request.security_margin);
}

coal::CollisionRequest new_request() {
    coal::CollisionRequest request;
    // Contacts are computed only while a minimum-distance query asks for them.
    request.enable_contact = false;
    set_thresholds(request);
    return request;
}

template <class Requests>
void resize_requests(Requests& requests, std::size_t size) {
    requests.resize(size, new_request());
    for (std::size_t k = 0; k < size; ++k) {
        set_thresholds(requests[k]);
    }
}

//! One test per object, none made yet.
template <class Tests>
void reset_tests(Tests& tests, std::size_t size) {
    tests.clear();
    tests.resize(size);
}

//! The margin of every link's request against fixed object j: its obstacle's own plus the global
//! one, added in single precision.
double fixed_margin(const Collision::World& world, float global_safety_margin, std::size_t j) {
    return double(obstacle_of(world.fixed_objects[j])->safety_margin + global_safety_margin);
}

//! The margins of the fixed objects from `first` on, which their requests take, and their boxes.
void set_fixed_margins(Collision::World& world, float global_safety_margin, std::size_t first) {
    const auto& fixed_objects = world.fixed_objects;
    auto& boxes = world.fixed_boxes;
    boxes.resize(fixed_objects.size());
    for (std::size_t j = first; j < fixed_objects.size(); ++j) {
        boxes.margin[j] = fixed_margin(world, global_safety_margin, j);
        boxes.store_box(j, fixed_objects[j]);
    }
}

void set_margin(coal::CollisionRequest& request, double margin) {
    request.security_margin = margin;
    request.collision_distance_threshold = contact_threshold(request, margin);
    // The solver may give up on a pair once it is proven farther apart than this; a pair within
    // the contact threshold beyond the margin counts as contact, so it must not give up on it
    // there (the height-field test would then work on witness points it never computed).
    request.distance_upper_bound = margin + request.collision_distance_threshold;
}

}  // namespace

void Collision::append_fixed_requests(std::size_t first) {
    const auto& fixed_objects = world->fixed_objects;
    if (world->fixed_boxes.size() != first) {
        rebuild_requests();
        return;
    }
    set_fixed_margins(*world, global_safety_margin, first);
    const auto& margins = world->fixed_boxes.margin;
    const std::size_t slots = fixed_objects.slot_count();
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            if (link.fixed_requests.size() > slots || link.fixed_tests.size() != link.fixed_requests.size()) {
                rebuild_requests();
                return;
            }
            link.fixed_requests.resize(slots, new_request());
            link.fixed_tests.resize(slots);
            // A slot freed by a removal starts afresh, as a new one does.
            for (std::size_t j = first; j < fixed_objects.size(); ++j) {
                const std::size_t slot = fixed_objects.slot(j);
                set_margin(link.fixed_requests[slot] = new_request(), margins[j]);
                link.fixed_tests[slot].reset();
            }
        }
    }
}

void Collision::renew_fixed_requests(std::size_t j) {
    const double margin = fixed_margin(*world, global_safety_margin, j);
    world->fixed_boxes.margin[j] = margin;
    const std::size_t slot = world->fixed_objects.slot(j);
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            set_margin(link.fixed_requests[slot] = new_request(), margin);
            link.fixed_tests[slot].reset();
        }
    }
}

void Collision::take_fixed_margin(std::size_t j) {
    auto& margins = world->fixed_boxes.margin;
    const double margin = fixed_margin(*world, global_safety_margin, j);
    if (margin == margins[j]) {
        return;
    }
    margins[j] = margin;
    world->fixed_boxes.store_box(j, world->fixed_objects[j]);
    // The prepared tests do not depend on the margin: only the requests change, and each keeps
    // its solver's guess.
    const std::size_t slot = world->fixed_objects.slot(j);
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            set_margin(link.fixed_requests[slot], margin);
        }
    }
}

void Collision::remove_fixed_objects(const std::vector<std::size_t>& positions) {
    if (positions.empty()) {
        return;
    }
    auto& fixed_objects = world->fixed_objects;
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            for (const std::size_t j : positions) {
                const std::size_t slot = fixed_objects.slot(j);
                if (slot < link.fixed_tests.size()) {
                    link.fixed_tests[slot].reset();  // its solver's memory goes with it
                }
            }
        }
    }
    fixed_objects.erase(positions);
    world->fixed_boxes.erase(positions);
    const std::size_t slots = fixed_objects.slot_count();
    for (auto& [key, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            if (link.fixed_requests.size() > slots) {
                link.fixed_requests.resize(slots);
            }
            if (link.fixed_tests.size() > slots) {
                link.fixed_tests.resize(slots);
            }
        }
    }
}

void Collision::reset_requests() {
    // Every margin is taken again: one written on an obstacle since it was added is checked first.
    check_fixed_obstacles(*world);
    rebuild_requests();
}

void Collision::rebuild_requests() {
    auto& fixed_objects = world->fixed_objects;
    auto& robot_links = world->robot_links;
    set_fixed_margins(*world, global_safety_margin, 0);
    const auto& margins = world->fixed_boxes.margin;
    const std::size_t slots = fixed_objects.slot_count();
    for (auto& [key, entry] : robot_links) {
        prepare_self_pairs(entry);
        // A plain copy: lambdas below cannot capture a structured binding with every compiler.
        const auto id = key;
        for (auto& link : entry.links) {
            resize_requests(link.fixed_requests, slots);
            reset_tests(link.fixed_tests, slots);
            for (std::size_t j = 0; j < fixed_objects.size(); ++j) {
                set_margin(link.fixed_requests[fixed_objects.slot(j)], margins[j]);
            }

            // Lists of arms that left the world would only hold memory.
            const auto stale = [&](const auto& item) { return item.first == id || !robot_links.contains(item.first); };
            std::erase_if(link.robot_requests, stale);
            std::erase_if(link.robot_tests, stale);
            for (const auto& [other_id, other] : robot_links) {
                if (other_id == id) {
                    continue;
                }
                auto& requests = link.robot_requests[other_id];
                resize_requests(requests, other.links.size());
                for (auto& request : requests) {
                    set_margin(request, double(global_safety_margin));
                }
                reset_tests(link.robot_tests[other_id], other.links.size());
            }
        }
    }
}

void Collision::prepare_self_pairs(RobotLinks& entry) const {
    const std::size_t distance = static_cast<std::size_t>(std::max(self_collision_distance, 0));
    auto& links = entry.links;
    for (std::size_t p = 0; p < links.size(); ++p) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < p; ++i) {
            if (is_self_pair(links, p, i, distance)) {
                count = i + 1;
            }
        }
        auto& link = links[p];
        resize_requests(link.link_requests, count);
        link.link_requests.shrink_to_fit();
        reset_tests(link.link_tests, count);
    }
    entry.self_pair_distance = distance;
}

void Collision::enable_distance(bool enable) {
    world->contact_enabled = enable;
    for (auto& [id, entry] : world->robot_links) {
        for (auto& link : entry.links) {
            link.fixed_requests.for_each([&](auto& request) { request.enable_contact = enable; });
            for (auto& request : link.link_requests) {
                request.enable_contact = enable;
            }
            for (auto& [other_id, requests] : link.robot_requests) {
                for (auto& request : requests) {
                    request.enable_contact = enable;
                }
            }
        }
    }
}

void Collision::update_global_safety_margin(float margin) {
    check_fixed_obstacles(*world);  // before the margin changes, so that a refusal keeps it
    global_safety_margin = margin;
    rebuild_requests();
}

void Collision::restore_global_safety_margin(float margin) {
    global_safety_margin = margin;
    rebuild_requests();
}

}  // namespace orvalt
