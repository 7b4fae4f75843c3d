#pragma once

// Shared by the project tests: the cell fixture and archives written with libzip at run time.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orvalt/core/exceptions.hpp>

#include "project_error.hpp"

namespace orvalt::test {

namespace fs = std::filesystem;

inline const fs::path data_directory = ORVALT_TEST_DATA;

//! The cell project: every element kind, with files referenced relative to the test data directory.
inline nlohmann::json cell_project() {
    std::ifstream stream(data_directory / "projects" / "cell.json");
    return nlohmann::json::parse(stream);
}

//! The files the cell project references, relative to the test data directory.
inline const std::vector<std::string> cell_files {"meshes/cube_ascii.stl", "meshes/two_parts.obj", "urdf/arm6.urdf",
                                                  "urdf/meshes/upper_arm.stl", "urdf/meshes/flange.obj"};

inline std::string read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

struct ZipEntry {
    enum class Kind { File, Directory, Link };
    std::string name;
    std::string data;
    Kind kind {Kind::File};
};

//! Writes the entries, uncompressed, in order. libzip does not write an archive without entries.
inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << path;
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::Kind::Directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        if (entry.kind == ZipEntry::Kind::Link) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

//! project.json and the files the cell project references, under the same relative names.
inline std::vector<ZipEntry> cell_archive_entries(const nlohmann::json& project = cell_project()) {
    std::vector<ZipEntry> entries {{"project.json", project.dump()}, {"meshes/", "", ZipEntry::Kind::Directory}};
    for (const auto& file : cell_files) {
        entries.push_back({file, read_file(data_directory / file)});
    }
    return entries;
}

//! Rewrites the uncompressed size that the archive declares for the entry, in its local and its
//! central header, leaving the data as it is.
inline void patch_declared_size(const fs::path& path, const std::string& name, std::uint32_t size) {
    std::string bytes = read_file(path);
    const auto patch = [&](const char* signature, std::size_t size_offset, std::size_t name_offset) {
        std::size_t at = 0;
        while ((at = bytes.find(std::string(signature, 4), at)) != std::string::npos) {
            if (bytes.compare(at + name_offset, name.size(), name) == 0) {
                for (int i = 0; i < 4; ++i) {
                    bytes[at + size_offset + i] = static_cast<char>((size >> (8 * i)) & 0xff);
                }
            }
            at += 4;
        }
    };
    patch("PK\x03\x04", 22, 30);
    patch("PK\x01\x02", 24, 46);
    write_file(path, bytes);
}

//! The names in the directory, recursively, relative to it.
inline std::set<std::string> listing(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        names.insert(fs::relative(entry.path(), directory).string());
    }
    return names;
}

}  // namespace orvalt::test
