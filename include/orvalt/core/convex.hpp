#pragma once

#include <orvalt/core/cxx_standard.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvalt {

//! A mesh file, relative to the project's base directory, with the scale it was loaded with.
struct FileReference {
    std::filesystem::path path;
    std::optional<float> scale;
    //! Written to JSON as this reference instead of the geometry.
    bool is_project_file {false};
};

//! A convex polyhedron: vertices and 0-based index triangles, optionally from a mesh file.
struct Convex {
    //! The polygon type of the collision library's convex shape: three vertex indices.
    struct Triangle {
        using size_type = std::size_t;
        using index_type = std::size_t;
        static constexpr std::size_t vertex_count = 3;

        std::array<std::size_t, 3> indices {0, 0, 0};

        Triangle() = default;
        Triangle(std::size_t a, std::size_t b, std::size_t c) : indices {a, b, c} {}
        std::size_t operator[](std::size_t i) const { return indices[i]; }
        std::size_t& operator[](std::size_t i) { return indices[i]; }
        static constexpr std::size_t size() { return vertex_count; }
    };

    //! Mesh references made or read on a thread without a `MeshBaseDirectory` are relative to this
    //! directory; empty unless a caller sets it. Project loading neither reads nor changes it.
    static std::filesystem::path base_path;

    std::optional<FileReference> file_reference;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<std::uint64_t, 3>> triangles;

    Convex() = default;

    //! A reference to a mesh file without geometry; the path is stored relative to base_path.
    Convex(const std::filesystem::path& path, std::optional<float> scale);

    //! From compiled-in tables: float vertices and 1-based index triangles.
    //! Throws OrvaltError for an index of 0 or past the vertex count.
    Convex(const std::vector<std::array<float, 3>>& vertices,
           const std::vector<std::array<std::uint64_t, 3>>& triangles);

    //! A reference to a mesh file of a project, written to JSON as that reference.
    static Convex reference_vizant_file(const std::filesystem::path& path, std::optional<float> scale);

    //! Reads an STL or OBJ file into convex hulls: one for an STL file, one per OBJ part.
    static std::vector<Convex> load_from_file(const std::filesystem::path& path, std::optional<float> scale);

    std::array<double, 3> get_bounding_box_minimum() const;
    std::array<double, 3> get_bounding_box_maximum() const;

    //! The same polyhedron: vertices and triangles; where it was read from is left out.
    friend bool operator==(const Convex& a, const Convex& b) {
        return a.vertices == b.vertices && a.triangles == b.triangles;
    }
};

using ConvexVector = std::vector<Convex>;

//! While alive, mesh references made or read on this thread (the path constructor, the readers and
//! the JSON reader) are relative to the directory instead of `Convex::base_path`. Each project load
//! holds one for its own directory, so that loads on several threads never share the process-wide
//! value; scopes nest, and the previous directory is back when one ends.
class MeshBaseDirectory {
public:
    explicit MeshBaseDirectory(std::filesystem::path directory);
    ~MeshBaseDirectory();
    MeshBaseDirectory(const MeshBaseDirectory&) = delete;
    MeshBaseDirectory& operator=(const MeshBaseDirectory&) = delete;

    //! The directory mesh references on this thread are relative to now.
    static const std::filesystem::path& current();

private:
    std::filesystem::path directory;
    const std::filesystem::path* saved;
};

//! While alive, load_from_file on this thread reads mesh files only from inside the directory and
//! throws OrvaltLoadProjectError for any other: a project from outside (an archive or a download) must
//! not make the library read files elsewhere, also through the mesh names of its robot files.
class MeshConfinement {
public:
    explicit MeshConfinement(const std::filesystem::path& directory);
    ~MeshConfinement();
    MeshConfinement(const MeshConfinement&) = delete;
    MeshConfinement& operator=(const MeshConfinement&) = delete;

private:
    std::optional<std::filesystem::path> saved;
};

void to_json(nlohmann::json& j, const FileReference& reference);
void from_json(const nlohmann::json& j, FileReference& reference);
void to_json(nlohmann::json& j, const Convex& convex);
//! Appends the meshes of j (a mesh object, a file reference or arrays of them) to the list.
void from_json(const nlohmann::json& j, std::vector<Convex>& list);

//! One point read from an STL file with its position in reading order.
struct CoordWithIndex {
    float x, y, z;
    std::uint64_t index;

    bool operator<(const CoordWithIndex& other) const;
};

bool is_stl_file_ascii(std::istream& stream);
Convex load_stl_ascii(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale);
Convex load_stl_binary(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale);
std::vector<Convex> load_obj(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale);

//! Merges coinciding points: fills vertices (3 floats each) and rewrites indices through the
//! merge, dropping triangles that collapse.
void stl_remove_doubles(std::vector<float>& vertices, std::vector<std::uint64_t>& indices,
                        std::vector<CoordWithIndex>& coords);

//! Checks the indices of an OBJ part, then replaces its triangles by the convex hull.
void finalize_object_part(Convex& part);

//! Replaces the triangles by the convex hull of the vertices (kept, in order).
void convexify(Convex& mesh);

}  // namespace orvalt
