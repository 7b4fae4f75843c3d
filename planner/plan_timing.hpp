#pragma once

#include <chrono>
#include <string>

namespace orvalt::detail {

//! Milliseconds since t0, counted in whole microseconds, as every plan call records its time.
inline double elapsed_ms(std::chrono::steady_clock::time_point t0) {
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) / 1000.0;
}

//! The number with six decimals, as the planner's log lines write times and losses.
std::string fixed6(double value);

}  // namespace orvalt::detail
