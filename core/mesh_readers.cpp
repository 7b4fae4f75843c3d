#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "mesh_hull.hpp"

namespace orvalt {

namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string at_line(std::size_t line, const std::filesystem::path& path) {
    return std::to_string(line) + " in file " + quoted(path);
}

std::vector<std::string_view> split_tokens(std::string_view line) {
    constexpr std::string_view separators = " \t\r\n";
    std::vector<std::string_view> tokens;
    std::size_t start = line.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        const auto end = line.find_first_of(separators, start);
        tokens.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        start = line.find_first_not_of(separators, end);
    }
    return tokens;
}

// The text formats take the longest numeric prefix of a token, as stof does; a token that is
// no number at all is a malformed file, reported with its place in the file.
float to_float(std::string_view token, std::size_t line, const std::filesystem::path& path) {
    try {
        return std::stof(std::string(token));
    } catch (const std::invalid_argument&) {
        throw OrvaltError("obstacle", "invalid number '" + std::string(token) + "' in line " + at_line(line, path));
    } catch (const std::out_of_range&) {
        throw OrvaltError("obstacle",
                          "number '" + std::string(token) + "' out of range in line " + at_line(line, path));
    }
}

std::uint64_t to_index(const std::string& token, std::size_t line, const std::filesystem::path& path) {
    try {
        return std::stoul(token);
    } catch (const std::invalid_argument&) {
        throw OrvaltError("obstacle", "invalid face index '" + token + "' in line " + at_line(line, path));
    } catch (const std::out_of_range&) {
        throw OrvaltError("obstacle", "face index '" + token + "' out of range in line " + at_line(line, path));
    }
}

// The point order, visible to the compiler: the member operator is exported from the library and
// would be called through the symbol table on every comparison of the sort.
bool point_less(const CoordWithIndex& a, const CoordWithIndex& b) {
    if (a.x != b.x) {
        return a.x < b.x;
    }
    if (a.y != b.y) {
        return a.y < b.y;
    }
    return a.z < b.z;
}

bool is_finite_point(const CoordWithIndex& point) {
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

//! The lists an STL reader fills before the common tail turns them into a hull.
struct StlPoints {
    std::vector<CoordWithIndex> points;
    std::vector<std::uint64_t> indices;

    void add_point(float x, float y, float z) { points.push_back({x, y, z, points.size()}); }

    void add_triangle() {
        const auto n = points.size();
        indices.insert(indices.end(), {n - 3, n - 2, n - 1});
    }
};

Convex finish_stl(const std::filesystem::path& path, StlPoints& stl, std::optional<float> scale) {
    if (stl.points.empty()) {
        throw OrvaltError("obstacle", "no points in .stl file " + quoted(path));
    }
    std::vector<float> merged;
    stl_remove_doubles(merged, stl.indices, stl.points);

    Convex mesh(path, scale);
    const float s = scale.value_or(1.0f);
    mesh.vertices.reserve(merged.size() / 3);
    for (std::size_t i = 0; i + 2 < merged.size(); i += 3) {
        const float x = merged[i] * s;
        const float y = merged[i + 1] * s;
        const float z = merged[i + 2] * s;
        mesh.vertices.push_back({x, y, z});
    }
    mesh.triangles.reserve(stl.indices.size() / 3);
    for (std::size_t i = 0; i + 2 < stl.indices.size(); i += 3) {
        mesh.triangles.push_back({stl.indices[i], stl.indices[i + 1], stl.indices[i + 2]});
    }
    convexify_mesh(mesh, path.string());
    return mesh;
}

template <class T>
T from_little_endian(const char* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
        std::reverse(raw.begin(), raw.end());
        value = std::bit_cast<T>(raw);
    }
    return value;
}

bool read_exactly(std::istream& stream, char* buffer, std::size_t size) {
    stream.read(buffer, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(stream.gcount()) == size;
}

// Face indices count from 1, so 0 and negative ones wrap past any vertex count; the reader maps
// every other index its part does not hold past the part's vertex count too.
void check_part_indices(const Convex& part, const std::string& where) {
    for (const auto& triangle : part.triangles) {
        for (const auto index : triangle) {
            if (index >= part.vertices.size()) {
                throw OrvaltError("obstacle", "illformed *.obj data" + where);
            }
        }
    }
}

//! One object part as read: its triangles index the file's vertices from 0, and the vertices from
//! `first` to `end` were read while it was the current part.
struct ObjPart {
    std::uint64_t first {0};
    std::uint64_t end {0};
    std::vector<std::array<std::uint64_t, 3>> triangles;
};

// Face indices count over the whole file. A vertex that faces use belongs to the parts whose faces
// use it; one that no face uses, to the part that was current when it was read, except ahead of a
// first "o" line that no face precedes: vertices listed before every part are a pool the faces
// share out, and one they leave out widens no part. So files written part after part keep every
// vertex of a part, also those no face uses; files that list vertices before their part's "o"
// line, or all of them first, give each part the vertices its faces use; and a part keeps its
// unused vertices whatever the faces of other parts refer to.
struct ObjReader {
    const std::filesystem::path& path;
    std::optional<float> scale;
    std::vector<std::array<double, 3>> vertices;
    std::vector<ObjPart> parts;
    ObjPart current;
    bool object_line_read {false};

    void read_vertex(std::istringstream& values) {
        const double s = static_cast<double>(scale.value_or(1.0f));
        double x = 0.0, y = 0.0, z = 0.0;
        if (values >> x >> y >> z) {
            vertices.push_back({x * s, y * s, z * s});
        }
    }

    // A face of more than three corners becomes a fan of triangles: the hull needs only its
    // corners, and the triangles only have to reach all of them.
    void read_face(std::istringstream& values, std::size_t line) {
        std::vector<std::uint64_t> face;
        std::string token;
        while (values >> token) {
            face.push_back(to_index(token.substr(0, token.find('/')), line, path) - 1);
        }
        for (std::size_t k = 2; k < face.size(); ++k) {
            current.triangles.push_back({face[0], face[k - 1], face[k]});
        }
    }

    void read_object_line() {
        if (!object_line_read && current.triangles.empty()) {
            current.first = vertices.size();
        }
        object_line_read = true;
        finish_part();
    }

    void finish_part() {
        if (current.triangles.empty()) {
            return;
        }
        current.end = vertices.size();
        parts.push_back(std::move(current));
        current = ObjPart {vertices.size(), 0, {}};
    }

    std::vector<Convex> hulls() const {
        std::vector<bool> used(vertices.size(), false);
        for (const auto& part : parts) {
            for (const auto& triangle : part.triangles) {
                for (const auto index : triangle) {
                    if (index < used.size()) {
                        used[index] = true;
                    }
                }
            }
        }
        std::vector<Convex> result;
        result.reserve(parts.size());
        for (const auto& part : parts) {
            auto mesh = part_mesh(part, kept_indices(part, used));
            // As finalize_object_part, but the messages name the file as the caller gave it.
            check_part_indices(mesh, " in file " + quoted(path));
            convexify_mesh(mesh, path.string());
            result.push_back(std::move(mesh));
        }
        return result;
    }

    //! The part's vertices, ascending: those its faces use and those read while it was current
    //! that no face uses.
    std::vector<std::uint64_t> kept_indices(const ObjPart& part, const std::vector<bool>& used) const {
        std::vector<std::uint64_t> kept;
        for (const auto& triangle : part.triangles) {
            for (const auto index : triangle) {
                if (index < vertices.size()) {
                    kept.push_back(index);
                }
            }
        }
        for (auto index = part.first; index < part.end; ++index) {
            if (!used[index]) {
                kept.push_back(index);
            }
        }
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        return kept;
    }

    //! The file's vertices of the ascending indices `kept`, and the part's triangles over them; an
    //! index not kept ends up past the part's vertices, for check_part_indices to refuse.
    Convex part_mesh(const ObjPart& part, const std::vector<std::uint64_t>& kept) const {
        Convex mesh(path, scale);
        mesh.vertices.reserve(kept.size());
        for (const auto index : kept) {
            mesh.vertices.push_back(vertices[index]);
        }
        mesh.triangles = part.triangles;
        for (auto& triangle : mesh.triangles) {
            for (auto& index : triangle) {
                const auto found = std::lower_bound(kept.begin(), kept.end(), index);
                index = found != kept.end() && *found == index ? std::uint64_t(found - kept.begin())
                                                               : std::numeric_limits<std::uint64_t>::max();
            }
        }
        return mesh;
    }
};

}  // namespace

bool CoordWithIndex::operator<(const CoordWithIndex& other) const { return point_less(*this, other); }

namespace {

thread_local std::optional<std::filesystem::path> mesh_confinement_directory;

void check_mesh_confinement(const std::filesystem::path& path) {
    if (!mesh_confinement_directory) {
        return;
    }
    const auto& directory = *mesh_confinement_directory;
    const auto inside = path.lexically_normal().lexically_relative(directory);
    if (inside.empty() || *inside.begin() == "..") {
        throw OrvaltLoadProjectError("The mesh file " + quoted(path) + " lies outside the project directory " +
                                     quoted(directory) + ".");
    }
}

}  // namespace

MeshConfinement::MeshConfinement(const std::filesystem::path& directory) : saved(mesh_confinement_directory) {
    mesh_confinement_directory = directory.lexically_normal();
}

MeshConfinement::~MeshConfinement() { mesh_confinement_directory = saved; }

std::vector<Convex> Convex::load_from_file(const std::filesystem::path& path, std::optional<float> scale) {
    check_mesh_confinement(path);
    // A directory opens as a stream on this platform and then reads as an empty file.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) {
        throw OrvaltError("file", "Could not find an object file at " + quoted(path));
    }
    // Opening a FIFO would wait for a writer for ever; devices and sockets hold no mesh either.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw OrvaltError("file", "The object file at " + quoted(path) + " is not a regular file.");
    }
    std::ifstream stream(path);
    if (!stream.is_open()) {
        throw OrvaltError("file", "Could not find an object file at " + quoted(path));
    }
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    if (extension == ".obj") {
        return load_obj(path, stream, scale);
    }
    if (extension == ".stl") {
        if (is_stl_file_ascii(stream)) {
            return {load_stl_ascii(path, stream, scale)};
        }
        std::ifstream binary(path, std::ios::binary);
        if (!binary.is_open()) {
            throw OrvaltError("file", "Could not find an object file at " + quoted(path));
        }
        return {load_stl_binary(path, binary, scale)};
    }
    throw OrvaltError("obstacle", "Unknown file format of " + quoted(path) + ".");
}

bool is_stl_file_ascii(std::istream& stream) {
    const auto start = stream.tellg();
    std::string text(256, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    const bool ascii = text.find("solid") != std::string::npos && text.find('\n') != std::string::npos &&
                       text.find("facet") != std::string::npos && text.find("normal") != std::string::npos;
    stream.clear();
    stream.seekg(start);
    return ascii;
}

Convex load_stl_ascii(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale) {
    StlPoints stl;
    std::size_t facet_vertices = 0;
    std::size_t line_number = 0;
    std::string line;
    while (std::getline(stream, line)) {
        ++line_number;
        const auto tokens = split_tokens(line);
        if (tokens.empty()) {
            continue;
        }
        const auto keyword = tokens[0];
        if (keyword == "facet") {
            if (tokens.size() < 5) {
                throw OrvaltError("obstacle", "triangle not specified correctly in line " + at_line(line_number, path));
            }
            if (tokens[1] != "normal") {
                throw OrvaltError("obstacle", "missing normal specifier in line " + at_line(line_number, path));
            }
            // The normal is not used, but a malformed one still makes the file malformed.
            for (std::size_t i = 2; i < 5; ++i) {
                to_float(tokens[i], line_number, path);
            }
            facet_vertices = 0;
        } else if (keyword == "outer") {
            if (tokens.size() < 2 || tokens[1] != "loop") {
                throw OrvaltError("obstacle", "expecting outer loop in line " + at_line(line_number, path));
            }
        } else if (keyword == "vertex") {
            if (tokens.size() < 4) {
                throw OrvaltError("obstacle", "vertex not specified correctly in line " + at_line(line_number, path));
            }
            stl.add_point(to_float(tokens[1], line_number, path), to_float(tokens[2], line_number, path),
                          to_float(tokens[3], line_number, path));
            if (!is_finite_point(stl.points.back())) {
                throw OrvaltError("obstacle", "non-finite vertex in line " + at_line(line_number, path));
            }
            ++facet_vertices;
        } else if (keyword == "endfacet") {
            if (facet_vertices != 3) {
                throw OrvaltError("obstacle",
                                  "bad number of vertices specified for face in line " + at_line(line_number, path));
            }
            stl.add_triangle();
        }
    }
    return finish_stl(path, stl, scale);
}

Convex load_stl_binary(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale) {
    constexpr std::size_t header_size = 80;
    constexpr std::size_t geometry_size = 48;
    constexpr std::size_t record_size = 50;

    std::array<char, header_size> header {};
    if (!read_exactly(stream, header.data(), header.size())) {
        throw OrvaltError("obstacle", "Error while parsing binary .stl header in file " + quoted(path));
    }
    std::array<char, 4> count_bytes {};
    if (!read_exactly(stream, count_bytes.data(), count_bytes.size())) {
        throw OrvaltError("obstacle", "Couldn't determine number of triangles in binary .stl file " + quoted(path));
    }
    const auto count = from_little_endian<std::uint32_t>(count_bytes.data());

    // Records are read in fixed chunks, so a count larger than the file costs nothing before
    // the short read is noticed.
    constexpr std::size_t chunk_records = 4096;
    std::vector<char> chunk(chunk_records * record_size);
    StlPoints stl;
    std::size_t remaining = count;
    while (remaining > 0) {
        const auto wanted = std::min(remaining, chunk_records);
        stream.read(chunk.data(), static_cast<std::streamsize>(wanted * record_size));
        const auto got = static_cast<std::size_t>(stream.gcount());
        for (std::size_t r = 0; r < got / record_size; ++r) {
            const char* record = chunk.data() + r * record_size + 12;
            for (std::size_t v = 0; v < 3; ++v) {
                stl.add_point(from_little_endian<float>(record + 12 * v),
                              from_little_endian<float>(record + 12 * v + 4),
                              from_little_endian<float>(record + 12 * v + 8));
                if (!is_finite_point(stl.points.back())) {
                    throw OrvaltError("obstacle", "non-finite vertex in triangle " +
                                                      std::to_string(count - remaining + r) + " of binary .stl file " +
                                                      quoted(path));
                }
            }
            stl.add_triangle();
        }
        if (got < wanted * record_size) {
            if (got % record_size < geometry_size) {
                throw OrvaltError("obstacle", "Error while parsing triangle in binary .stl file " + quoted(path));
            }
            throw OrvaltError("obstacle", "Could not parse additional triangle data in file " + quoted(path));
        }
        remaining -= wanted;
    }
    return finish_stl(path, stl, scale);
}

void stl_remove_doubles(std::vector<float>& vertices, std::vector<std::uint64_t>& indices,
                        std::vector<CoordWithIndex>& coords) {
    // Sorting needs a strict order, which NaN breaks; the readers already refuse such points.
    for (const auto& point : coords) {
        if (!is_finite_point(point) || point.index >= coords.size()) {
            throw OrvaltError("obstacle", "Cannot merge point " + std::to_string(point.index) +
                                              ": non-finite coordinate or index past the " +
                                              std::to_string(coords.size()) + " points");
        }
    }
    for (const auto index : indices) {
        if (index >= coords.size()) {
            throw OrvaltError("obstacle", "Triangle index '" + std::to_string(index) + "' is past the " +
                                              std::to_string(coords.size()) + " points");
        }
    }
    std::sort(coords.begin(), coords.end(), [](const auto& a, const auto& b) { return point_less(a, b); });

    std::vector<std::uint64_t> merged_index(coords.size());
    vertices.clear();
    for (std::size_t i = 0; i < coords.size(); ++i) {
        const auto& point = coords[i];
        const bool is_new =
            i == 0 || point.x != coords[i - 1].x || point.y != coords[i - 1].y || point.z != coords[i - 1].z;
        if (is_new) {
            vertices.insert(vertices.end(), {point.x, point.y, point.z});
        }
        merged_index[point.index] = vertices.size() / 3 - 1;
    }

    std::size_t kept = 0;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const auto a = merged_index[indices[i]];
        const auto b = merged_index[indices[i + 1]];
        const auto c = merged_index[indices[i + 2]];
        if (a == b || b == c || a == c) {
            continue;
        }
        indices[kept++] = a;
        indices[kept++] = b;
        indices[kept++] = c;
    }
    indices.resize(kept);
}

std::vector<Convex> load_obj(const std::filesystem::path& path, std::istream& stream, std::optional<float> scale) {
    ObjReader reader {path, scale, {}, {}, {}, false};
    std::size_t line_number = 0;
    std::string line;
    while (std::getline(stream, line)) {
        ++line_number;
        const auto start = line.find_first_not_of(" \t\n\v\f\r");
        if (start == std::string::npos || line.size() - start < 2 || line[start] == '#') {
            continue;
        }
        // A keyword of one letter, then white space of any kind: tabs separate as blanks do.
        if (std::isspace(static_cast<unsigned char>(line[start + 1])) == 0) {
            continue;
        }
        const char kind = line[start];
        std::istringstream values(line.substr(start + 2));
        if (kind == 'v') {
            reader.read_vertex(values);
        } else if (kind == 'f') {
            reader.read_face(values, line_number);
        } else if (kind == 'o') {
            reader.read_object_line();
        }
    }
    reader.finish_part();
    return reader.hulls();
}

void finalize_object_part(Convex& part) {
    check_part_indices(part, "");
    convexify(part);
}

}  // namespace orvalt
