#pragma once

// A small project directory per fuzzing process, removed at exit, so that file references in
// the inputs (meshes, robot descriptions) can resolve; and the filter of inputs naming special files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace fuzz {

inline std::filesystem::path project_directory(const char* harness) {
    return std::filesystem::temp_directory_path() /
           (std::string("orvalt_") + harness + "_" + std::to_string(::getpid()));
}

inline const char* small_stl = "solid a\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 0.1 0 0\n"
                               "vertex 0 0.1 0\nendloop\nendfacet\nfacet normal 0 0 0\nouter loop\n"
                               "vertex 0 0 0.1\nvertex 0.1 0 0\nvertex 0 0.1 0\nendloop\nendfacet\nendsolid\n";
inline const char* small_obj = "o x\nv 0 0 0\nv 0.1 0 0\nv 0 0.1 0\nv 0 0 0.1\nf 1 2 3\nf 1 2 4\n";

// Holds a.stl and b.obj and the given further files; returns the directory.
inline std::filesystem::path make_project(const char* harness,
                                          std::initializer_list<std::pair<const char*, const char*>> files = {}) {
    static std::filesystem::path directory;
    directory = project_directory(harness);
    std::filesystem::create_directories(directory);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
    std::ofstream(directory / "a.stl") << small_stl;
    std::ofstream(directory / "b.obj") << small_obj;
    for (const auto& [name, text] : files) {
        std::ofstream(directory / name) << text;
    }
    return directory;
}

#ifdef ORVALT_TEST_DATA
// The test data's meshes and robot descriptions under their relative names, as projects refer to them.
inline void copy_test_data(const std::filesystem::path& directory) {
    const std::filesystem::path data = ORVALT_TEST_DATA;
    for (const char* part : {"meshes", "urdf"}) {
        std::filesystem::copy(data / part, directory / part,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
}
#endif

// Inputs naming device or process files are left out: a reader asked to open /dev/stdin or
// /dev/zero does what it is told, and the fuzzer would only measure that.
inline bool names_special_files(std::string_view text) {
    for (const std::string_view prefix : {"/dev", "/proc", "/sys"}) {
        if (text.find(prefix) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace fuzz
