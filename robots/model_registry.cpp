#include <orvalt/robots/model_registry.hpp>

#include <map>

namespace orvalt::robots {

namespace {

// Function-local tables: model files register from static initialisers of their own, which
// may run before any initialiser of this file.
template <class Factory>
std::map<std::string, Factory>& table() {
    static std::map<std::string, Factory> models;
    return models;
}

template <class Factory>
bool add(const std::string& id, Factory factory) {
    // No logging here: this runs during static initialisation, possibly before the logger exists.
    return factory != nullptr && table<Factory>().emplace(id, factory).second;
}

template <class Factory>
Factory find(const std::string& id) {
    const auto& models = table<Factory>();
    const auto found = models.find(id);
    return found == models.end() ? nullptr : found->second;
}

template <class Factory>
std::vector<std::string> ids() {
    std::vector<std::string> result;
    for (const auto& [id, factory] : table<Factory>()) {
        result.push_back(id);
    }
    return result;
}

}  // namespace

bool register_arm_model(const std::string& id, ArmModelFactory factory) { return add(id, factory); }
bool register_dual_arm_model(const std::string& id, DualArmModelFactory factory) { return add(id, factory); }
ArmModelFactory find_arm_model(const std::string& id) { return find<ArmModelFactory>(id); }
DualArmModelFactory find_dual_arm_model(const std::string& id) { return find<DualArmModelFactory>(id); }
std::vector<std::string> arm_model_ids() { return ids<ArmModelFactory>(); }
std::vector<std::string> dual_arm_model_ids() { return ids<DualArmModelFactory>(); }

}  // namespace orvalt::robots
