// Runs a fuzz harness over files instead of under the fuzzer: `fuzz_replay <harness> <path>...` passes
// every regular file of every directory given (in name order), and every file given by name, once
// through the harness. The regular build compiles every harness into this program, so the harnesses
// keep compiling and their seeds, crash reproducers among them, run as tests. A harness that finds a
// fault aborts, as it does under the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ReplayHarness {
    const char* name;
    int (*test_one_input)(const std::uint8_t* data, std::size_t size);
    int (*initialize)(int* argc, char*** argv);
};

}  // namespace

// Declarations of every harness's entry points and the table of them, made by CMake.
#include "replay_harnesses.inc"

namespace {

std::vector<std::filesystem::path> replayed_files(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path given = argv[i];
        if (!std::filesystem::is_directory(given)) {
            files.push_back(given);
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(given)) {
            if (entry.is_regular_file()) {
                found.push_back(entry.path());
            }
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const ReplayHarness* harness = nullptr;
    for (const auto& candidate : replay_harnesses) {
        if (argc > 1 && std::strcmp(candidate.name, argv[1]) == 0) {
            harness = &candidate;
        }
    }
    if (harness == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: %s <harness> <seed directory or file>...\nharnesses:", argv[0]);
        for (const auto& candidate : replay_harnesses) {
            std::fprintf(stderr, " %s", candidate.name);
        }
        std::fprintf(stderr, "\n");
        return 2;
    }
    if (harness->initialize != nullptr) {
        harness->initialize(&argc, &argv);
    }
    const auto files = replayed_files(argc, argv);
    for (const auto& file : files) {
        std::ifstream stream(file, std::ios::binary);
        if (!stream) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const std::vector<char> bytes {std::istreambuf_iterator<char>(stream), {}};
        std::printf("%s\n", file.c_str());
        std::fflush(stdout);
        harness->test_one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
