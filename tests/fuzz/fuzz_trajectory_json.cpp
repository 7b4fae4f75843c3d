// Feeds arbitrary text to the trajectory JSON reader, the way a trajectory file or string reaches
// it. JSON library errors and OrvaltError are the answers for bad input; anything else escaping,
// a crash or a sanitizer report is a finding. A trajectory that reads is queried with the
// operations that rely on what the reader checked, and written back.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/motions/trajectory.hpp"
#include "fuzz_project.hpp"

namespace {

// Each query on its own: OrvaltError is a fine answer for a trajectory the query cannot serve.
template <class Query>
void attempt(Query query) {
    try {
        query();
    } catch (const orvalt::OrvaltError&) {
    }
}

void query(const orvalt::Trajectory& trajectory) {
    std::vector<double> p, v, a;
    attempt([&] { (void)trajectory.front(); });
    attempt([&] { (void)trajectory.back(); });
    attempt([&] { trajectory.at_time(trajectory.duration / 2, p, v, a); });
    attempt([&] { trajectory.at_time(trajectory.times.empty() ? 0.0 : trajectory.times.back() / 3, p); });
    attempt([&] { (void)trajectory.get_step_closest_to(p); });
    attempt([&] { (void)trajectory.get_min_position(); });
    attempt([&] { (void)trajectory.get_max_acceleration(); });
    attempt([&] { (void)trajectory.as_table(); });
    attempt([&] { (void)trajectory.reverse(); });
    attempt([&] { (void)trajectory.slice(1, 2); });
    attempt([&] { (void)trajectory.scale(0.5); });
    attempt([&] { (void)trajectory.scale(2.0, false); });
    attempt([&] { (void)trajectory.filter_path(std::vector<double>(trajectory.degrees_of_freedom, 0.01)); });
    // Ids that are not UTF-8 cannot be written as JSON text.
    attempt([&] { (void)trajectory.to_json(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvalt::Trajectory trajectory;
    try {
        trajectory = orvalt::Trajectory::from_json(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const orvalt::OrvaltError&) {
        return 0;
    }
    query(trajectory);
    return 0;
}
