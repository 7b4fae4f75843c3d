#pragma once

// Included first by every public header that needs C++23 (std::expected is in the interface), so
// that a compiler or language level without it is refused here with a message that says so, not by
// errors deep inside the headers that follow. The few headers without it (the log, the task queue,
// the text helpers) compile as C++17, as the library's own websocket programs use them.
//
// The test is for std::expected itself, not for the language level: clang 14 to 18 accept
// -std=c++23, but libstdc++ 12 leaves <expected> empty for them (it asks for the concepts of
// C++20 as they finally stood, which clang announces from version 19 on).
#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if !defined(__cpp_lib_expected) || __cpp_lib_expected < 202202L
#error "orvalt needs C++23 with std::expected: -std=c++23 and g++ 12 or newer or clang++ 19 or newer"
// #error lets the compiler go on into the headers; a missing include stops it here.
#include <orvalt needs C++23 with std::expected>
#endif
