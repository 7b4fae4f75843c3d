#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// The first input byte picks the scale, so overflow, zero and mirroring reach the readers too.
inline std::optional<float> fuzz_scale(std::uint8_t selector) {
    switch (selector % 6) {
    case 0:
        return std::nullopt;
    case 1:
        return 1.0f;
    case 2:
        return 0.001f;
    case 3:
        return -2.0f;
    case 4:
        return 0.0f;
    default:
        return std::numeric_limits<float>::max();
    }
}
