// The program's own definition of Trajectory's move constructor, which counts its calls and then
// moves through the library's. Written without the library's headers, by its linker name, so
// that it takes the place of the copy the program's other file makes from the header.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#define TRAJECTORY_MOVE "_ZN6orvalt10TrajectoryC1EOS0_"

long trajectory_moves = 0;

extern "C" void counting_trajectory_move(void* self, void* other) __asm__(TRAJECTORY_MOVE);

extern "C" void counting_trajectory_move(void* self, void* other) {
    using Move = void (*)(void*, void*);
    static const auto library = reinterpret_cast<Move>(dlsym(RTLD_NEXT, TRAJECTORY_MOVE));
    if (library == nullptr) {
        std::fprintf(stderr, "the library does not define " TRAJECTORY_MOVE "\n");
        std::abort();
    }
    ++trajectory_moves;
    library(self, other);
}
