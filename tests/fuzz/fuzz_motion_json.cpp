// Feeds parsed JSON to the motion readers: the reader of every motion kind that picks the kind from
// "type" (point-to-point, linear, low-level), and the path-following reader. JSON library errors and
// OrvaltError are the answers for bad input; anything else escaping, a crash or a sanitizer report is
// a finding. A motion that reads is written back, read again from what was written, and planned on
// a small scene with a bounded planner, so that planning's own checks of its request are fuzzed too.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "orvalt/motions/any_motion.hpp"
#include "orvalt/motions/path_following_motion.hpp"
#include "fuzz_planning.hpp"
#include "fuzz_project.hpp"

namespace {

using nlohmann::json;

template <class Read>
bool motion_reads(Read read) {
    try {
        read();
        return true;
    } catch (const json::exception&) {
    } catch (const orvalt::OrvaltError&) {
    }
    return false;
}

// What was written must read again: a motion that cannot be read back from its own JSON form has
// lost or changed data on the way.
template <class Kind, class Read>
void write_and_read_back(const Kind& motion, Read read, const char* kind) {
    json written;
    to_json(written, motion);
    try {
        (void)written.dump();
    } catch (const json::exception&) {
        return;  // names that are not UTF-8 cannot be written as JSON text
    }
    Kind again = motion;
    if (!motion_reads([&] { read(written, again); })) {
        std::fprintf(stderr, "A %s motion that was written does not read back:\n%s\n", kind,
                     written.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto directory = fuzz::make_project("motion_json");
    fuzz::keep_to_scratch(directory.native());
    orvalt::Convex::base_path = directory;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto j = json::parse(data, data + size, nullptr, false);
    if (j.is_discarded() || fuzz::names_special_files(j.dump(-1, ' ', false, json::error_handler_t::replace))) {
        return 0;
    }
    using namespace orvalt;
    std::optional<std::shared_ptr<Planner>> planner;
    const auto scene = [&]() -> Planner& {
        if (!planner) {
            planner = fuzz::small_scene();
        }
        return **planner;
    };

    AnyMotion motion {Motion {}};
    if (motion_reads([&] { motions::from_json(j, motion); })) {
        std::visit(
            [&]<class Kind>(const Kind& held) {
                if constexpr (!std::is_same_v<Kind, BimanualMotion>) {  // never read from JSON
                    write_and_read_back(
                        held, [](const json& in, Kind& out) { from_json(in, out); }, "read");
                }
            },
            motion);
        fuzz::plan_bounded(scene(), motion);
    }

    PathFollowingMotion following("", nullptr, Path(), 0.0);
    if (motion_reads([&] { from_json(j, following); })) {
        write_and_read_back(
            following, [](const json& in, PathFollowingMotion& out) { from_json(in, out); }, "path-following");
        fuzz::plan_bounded(scene(), following);
    }
    return 0;
}
