#pragma once

// Included first by every public header that needs C++23 (std::expected is in the interface), so
// that an older language level is refused here with a message that says so, not by errors deep
// inside the headers that follow. The few headers without it (the log, the task queue, the text
// helpers) compile as C++17, as the library's own websocket programs use them. g++ 12 gives
// 202100 for -std=c++23.
#if !defined(__cplusplus) || __cplusplus < 202100L
#error "orvalt needs C++23: compile with -std=c++23 (g++ 12 or newer); in CMake, orvalt::motion asks for it"
// #error lets the compiler go on into the headers; a missing include stops it here.
#include <orvalt needs C++23>
#endif
