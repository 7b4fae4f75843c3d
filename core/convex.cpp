/*
 * Holds convex meshes either as geometry or as a reference to a file, and moves both forms through
 * JSON. Reading walks arbitrarily nested arrays and turns each leaf into one mesh from inline
 * vertices, or into the one or more parts loaded from a referenced file. File paths are resolved,
 * and on construction shortened, against the directory of the innermost MeshBaseDirectory on the
 * thread, or the shared base path when there is none, so such a scope must be open before meshes
 * are built or read. Indices are checked before they enter a mesh, since later code uses them to
 * address vertices.
 */
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"

namespace orvalt {

std::filesystem::path Convex::base_path;

namespace {

//! The directory of the innermost MeshBaseDirectory of this thread; none outside of one.
thread_local const std::filesystem::path* scoped_mesh_base = nullptr;

}  // namespace

MeshBaseDirectory::MeshBaseDirectory(std::filesystem::path directory)
    : directory(std::move(directory)), saved(scoped_mesh_base) {
    // Points into this object, so it must stay in place while the scope is open. Scopes on a
    // thread have to end in reverse order of creation, because each destructor restores the
    // pointer its constructor found.
    scoped_mesh_base = &this->directory;
}

MeshBaseDirectory::~MeshBaseDirectory() { scoped_mesh_base = saved; }

const std::filesystem::path& MeshBaseDirectory::current() {
    return scoped_mesh_base != nullptr ? *scoped_mesh_base : Convex::base_path;
}

namespace {

// relative() answers an empty path when it finds no relation (an absolute path against an
// empty base, an unreadable directory); keeping the path as given loses no reference.
std::filesystem::path relative_to_base(const std::filesystem::path& path) {
    std::error_code error;
    auto relative = std::filesystem::relative(path, MeshBaseDirectory::current(), error);
    if (error || relative.empty()) {
        return path;
    }
    return relative;
}

}  // namespace

// The path is made relative once, against the base in force now. With base /data,
// /data/parts/a.stl is kept as parts/a.stl; changing the base later does not update it.
Convex::Convex(const std::filesystem::path& path, std::optional<float> scale)
    : file_reference(FileReference {relative_to_base(path), scale, false}) {}

Convex::Convex(const std::vector<std::array<float, 3>>& vertices,
               const std::vector<std::array<std::uint64_t, 3>>& triangles) {
    this->vertices.reserve(vertices.size());
    for (const auto& v : vertices) {
        this->vertices.push_back({v[0], v[1], v[2]});
    }
    this->triangles.reserve(triangles.size());
    for (const auto& triangle : triangles) {
        for (const auto index : triangle) {
            // The tables count from 1, so 0 is as wrong as an index past the end.
            if (index == 0 || index > vertices.size()) {
                throw OrvaltError("obstacle", "Triangle index '" + std::to_string(index) +
                                                  "' is outside the 1-based range of " +
                                                  std::to_string(vertices.size()) + " vertices");
            }
        }
        // Stored indices count from 0, so the input triangle (1, 2, 3) becomes (0, 1, 2). The
        // check above excludes 0, which would otherwise wrap round to a huge unsigned value here.
        this->triangles.push_back({triangle[0] - 1, triangle[1] - 1, triangle[2] - 1});
    }
}

Convex Convex::reference_vizant_file(const std::filesystem::path& path, std::optional<float> scale) {
    Convex mesh(path, scale);
    mesh.file_reference->is_project_file = true;
    return mesh;
}

std::array<double, 3> Convex::get_bounding_box_minimum() const {
    std::array<double, 3> minimum;
    // Starting from the largest double lets the first vertex replace it on each axis. A mesh
    // without vertices keeps the start values, so its minimum lies above its maximum.
    minimum.fill(std::numeric_limits<double>::max());
    for (const auto& v : vertices) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            minimum[axis] = std::min(minimum[axis], v[axis]);
        }
    }
    return minimum;
}

std::array<double, 3> Convex::get_bounding_box_maximum() const {
    std::array<double, 3> maximum;
    maximum.fill(std::numeric_limits<double>::lowest());
    for (const auto& v : vertices) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            maximum[axis] = std::max(maximum[axis], v[axis]);
        }
    }
    return maximum;
}

void to_json(nlohmann::json& j, const FileReference& reference) {
    j = nlohmann::json::object();
    j["file_path"] = reference.path.string();
    j["url"] = reference.path.filename().string();
    if (reference.scale) {
        j["scale"] = static_cast<double>(*reference.scale);
    }
}

void from_json(const nlohmann::json& j, FileReference& reference) {
    // value() on a non-object raises the library's own type error, which callers expect.
    reference.path = j.value("file_path", std::string {});
    // A missing scale is read as 1, so the optional holds a value after reading and is written out
    // again.
    reference.scale = j.value("scale", 1.0f);
}

void to_json(nlohmann::json& j, const Convex& convex) {
    // Only project files are written as references. A mesh that merely remembers its source path
    // is written with its full geometry.
    if (convex.file_reference && convex.file_reference->is_project_file) {
        j = *convex.file_reference;
        return;
    }
    j = nlohmann::json::object();
    j["vertices"] = convex.vertices;
    j["triangles"] = convex.triangles;
}

namespace {

std::uint64_t read_index(const nlohmann::json& value, std::size_t vertex_count) {
    // A float too large for the integer type would make the conversion undefined.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Written as a negated range so that NaN, which fails every comparison, is rejected too.
        // The upper bound is 2^64, the first double too large for the integer; a fraction that
        // passes is cut, so 2.7 becomes 2.
        if (!(number >= 0.0 && number < 18446744073709551616.0)) {
            throw OrvaltError("obstacle", "Triangle index '" + value.dump() + "' is not a vertex index");
        }
    }
    const auto index = value.get<std::uint64_t>();
    // Indices in JSON count from 0, unlike those given to the constructor. A negative integer has
    // wrapped to a huge value by now, so -1 is caught here as well.
    if (index >= vertex_count) {
        throw OrvaltError("obstacle", "Triangle index '" + value.dump() + "' is outside the " +
                                          std::to_string(vertex_count) + " vertices of the mesh");
    }
    return index;
}

Convex read_geometry(const nlohmann::json& j) {
    if (!j.contains("triangles")) {
        throw OrvaltError("obstacle", "Mesh object with 'vertices' has no 'triangles'");
    }
    Convex mesh;
    for (const auto& v : j.at("vertices").get_ref<const nlohmann::json::array_t&>()) {
        mesh.vertices.push_back({v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>()});
    }
    // The vertices must be read before the triangles, as their count is the limit for each index.
    const auto vertex_count = mesh.vertices.size();
    for (const auto& t : j.at("triangles").get_ref<const nlohmann::json::array_t&>()) {
        mesh.triangles.push_back(
            {read_index(t.at(0), vertex_count), read_index(t.at(1), vertex_count), read_index(t.at(2), vertex_count)});
    }
    return mesh;
}

void read_file_reference(const nlohmann::json& j, std::vector<Convex>& list) {
    std::optional<float> scale;
    if (j.contains("scale")) {
        scale = j.at("scale").get<float>();
    }
    // Only objects get this message; a bare string or number goes on to at(), which raises the
    // library's type error.
    if (j.is_object() && !j.contains("file_path")) {
        throw OrvaltError("obstacle", "Mesh object has neither 'vertices' nor 'file_path'");
    }
    // Joining keeps an absolute file_path as it is; only a relative one is placed under the base.
    const auto file = MeshBaseDirectory::current() / j.at("file_path").get<std::string>();
    auto parts = Convex::load_from_file(file, scale);
    // A referenced mesh stands for a body: one without faces would never collide.
    if (parts.empty()) {
        throw OrvaltError("obstacle", "The mesh file '" + file.string() + "' holds no faces.");
    }
    for (auto& part : parts) {
        // Marks each part so that to_json writes the reference back instead of the loaded
        // geometry.
        part.file_reference->is_project_file = true;
        list.push_back(std::move(part));
    }
}

void read_mesh(const nlohmann::json& j, std::vector<Convex>& list) {
    if (j.contains("vertices")) {
        list.push_back(read_geometry(j));
    } else {
        read_file_reference(j, list);
    }
}

}  // namespace

// Meshes are appended in document order and the list is not cleared first: [[a, b], c] adds a, b,
// c. If an element throws, those before it stay in the list.
void from_json(const nlohmann::json& j, std::vector<Convex>& list) {
    // Nested arrays are walked with an explicit stack: deep nesting in a file must not
    // exhaust the call stack.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> stack;
    if (!j.is_array()) {
        read_mesh(j, list);
        return;
    }
    stack.emplace_back(&j, 0);
    while (!stack.empty()) {
        auto& [array, next] = stack.back();
        if (next == array->size()) {
            stack.pop_back();
            continue;
        }
        // The position is advanced before anything is pushed, because emplace_back may move the
        // stack's storage and leave array and next dangling. The element itself lives in the JSON
        // document and stays valid.
        const auto& element = (*array)[next++];
        if (element.is_array()) {
            stack.emplace_back(&element, 0);
        } else {
            read_mesh(element, list);
        }
    }
}

}  // namespace orvalt
