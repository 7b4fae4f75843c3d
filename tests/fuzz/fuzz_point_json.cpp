// Feeds parsed JSON to the readers of points and regions: each kind on its own, the multi-robot
// point and the two variant readers that pick the kind from "type" and "space". JSON library
// errors and OrvaltError are the answers for bad input; anything else escaping, a crash or a
// sanitizer report is a finding. Whatever reads is written back, and what was written must read
// back to the same text: a second write that differs from the first has lost or changed data.
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/exceptions.hpp"
#include "orvalt/motions/points.hpp"

namespace {

using nlohmann::json;

template <class Value>
bool read(const json& j, Value& value) {
    try {
        from_json(j, value);
        return true;
    } catch (const json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    return false;
}

template <class Value>
json write(const Value& value) {
    json j;
    to_json(j, value);
    return j;
}

void check_same(const json& first, const json& second, const char* kind) {
    if (first != second) {
        std::fprintf(stderr, "A %s read back from what was written is written differently:\n%s\n%s\n", kind,
                     first.dump(-1, ' ', false, json::error_handler_t::replace).c_str(),
                     second.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        std::abort();
    }
}

template <class Value>
void read_and_write(const json& j, const char* kind) {
    Value value {};
    if (!read(j, value)) {
        return;
    }
    const json written = write(value);
    Value again {};
    if (!read(written, again)) {
        std::fprintf(stderr, "A %s that was written does not read back.\n", kind);
        std::abort();
    }
    check_same(written, write(again), kind);
}

template <class Value>
void compare_with_itself(const Value& value) {
    if constexpr (requires { value.is_within(value); }) {
        (void)value.is_within(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto j = json::parse(data, data + size, nullptr, false);
    if (j.is_discarded()) {
        return 0;
    }
    using namespace orvalt;
    read_and_write<Waypoint>(j, "waypoint");
    read_and_write<CartesianWaypoint>(j, "Cartesian waypoint");
    read_and_write<Region>(j, "region");
    read_and_write<CartesianRegion>(j, "Cartesian region");
    read_and_write<MultiRobotPoint>(j, "multi-robot point");
    read_and_write<Point>(j, "point");
    read_and_write<PointOrRegion>(j, "point or region");

    PointOrRegion point;
    if (read(j, point)) {
        std::visit([](const auto& value) { compare_with_itself(value); }, point);
        if (const auto* region = std::get_if<Region>(&point)) {
            (void)region->is_within(Waypoint(region->min_position));
        }
        if (const auto* region = std::get_if<CartesianRegion>(&point)) {
            (void)region->is_within(CartesianWaypoint(region->origin));
        }
    }
    return 0;
}
