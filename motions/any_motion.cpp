#include <orvalt/motions/any_motion.hpp>

#include <utility>

#include <nlohmann/json.hpp>

namespace orvalt::motions {

namespace {

// The motion is read into a local value first, so a failing reader leaves the variant as it was.
template <class Kind>
void read_as(const nlohmann::json& j, AnyMotion& motion) {
    Kind read {};
    orvalt::from_json(j, read);
    if (auto* held = std::get_if<Kind>(&motion)) {
        *held = std::move(read);
    } else {
        motion.emplace<Kind>(std::move(read));
    }
}

}  // namespace

void from_json(const nlohmann::json& j, AnyMotion& motion) {
    // at() refuses a value that is not an object and reports a missing "type" by name.
    const nlohmann::json& type = j.at("type");
    if (type == "linear") {
        read_as<LinearMotion>(j, motion);
    } else if (type == "low-level") {
        read_as<LowLevelMotion>(j, motion);
    } else {
        read_as<Motion>(j, motion);
    }
}

}  // namespace orvalt::motions
