#include <orvalt/vizant/vizant.hpp>

namespace orvalt {

Vizant* global_vizant = nullptr;

bool Vizant::run_action(const Action&) {
    // No connection is ever open yet: nothing reaches a visualiser.
    return false;
}

}  // namespace orvalt
