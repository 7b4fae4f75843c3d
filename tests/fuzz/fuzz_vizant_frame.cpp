// Feeds arbitrary text to the reader of the frames the visualiser's relay sends to the client, the way
// a frame's payload reaches it on the connection thread. The reader answers with an object or with
// none; an exception escaping it, a crash or a sanitizer report is a finding, and so is an answer
// that is not an object, nests deeper than outside JSON may, or does not survive being written and
// read again. The reply key is then taken from the object as the client takes it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "orvalt/core/json_input.hpp"
#include "vizant/frames.hpp"

namespace {

std::size_t depth_of(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& element : value) {
            deepest = std::max(deepest, depth_of(element));
        }
        return deepest + 1;
    }
    return 0;
}

[[noreturn]] void frame_fault(const char* what, const std::string& payload) {
    std::fprintf(stderr, "%s: %s\n", what, payload.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string payload(reinterpret_cast<const char*>(data), size);
    const auto object = orvalt::detail::parse_vizant_frame(payload);
    if (!object) {
        return 0;
    }
    if (!object->is_object()) {
        frame_fault("A frame that is no object was taken", payload);
    }
    if (depth_of(*object) > orvalt::json_input::max_depth) {
        frame_fault("A frame nesting deeper than outside JSON may was taken", payload);
    }
    std::string text;
    try {
        text = object->dump();
    } catch (const nlohmann::json::exception&) {
        return 0;  // strings that are not UTF-8 cannot be written as JSON text
    }
    if (orvalt::detail::parse_vizant_frame(text) != object) {
        frame_fault("A frame written again reads differently", payload);
    }
    if (const auto found = object->find("key"); found != object->end() && found->is_string()) {
        (void)found->get<std::string>();
    }
    return 0;
}
