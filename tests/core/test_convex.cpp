/*
 * Checks how a convex mesh gets its geometry from one-based tables, from JSON and from mesh files,
 * and how it is written back to JSON. The tests on ConvexProject work in a temporary project
 * folder with two sample meshes, which Convex::base_path points to so that relative paths resolve
 * there. read_list is the way in for most JSON input; obstacle_message and json_error_id wrap it
 * and turn an expected exception into a value to compare. Because Convex::base_path is shared,
 * whatever changes it has to put the old value back.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "orvalt/core/obstacle.hpp"

using namespace orvalt;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path mesh_data = fs::path(ORVALT_TEST_DATA) / "meshes";

// base_path is process-wide: every test gets its own project directory and the old value back.
class ConvexProject : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, the counter the tests
        // within one process.
        static std::atomic<int> counter {0};
        saved_base = Convex::base_path;
        project = fs::temp_directory_path() /
                  ("orvalt_convex_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(project / "meshes");
        fs::copy_file(mesh_data / "cube_ascii.stl", project / "meshes" / "base.stl");
        fs::copy_file(mesh_data / "two_parts.obj", project / "meshes" / "parts.obj");
        Convex::base_path = project;
    }
    void TearDown() override {
        // Restored before the folder goes, so the base path does not name a deleted directory.
        Convex::base_path = saved_base;
        fs::remove_all(project);
    }

    fs::path saved_base;
    fs::path project;
};

// from_json appends to the list it is given, so starting from an empty one returns exactly the
// meshes of j.
std::vector<Convex> read_list(const json& j) {
    std::vector<Convex> list;
    from_json(j, list);
    return list;
}

std::string obstacle_message(const json& j) {
    try {
        read_list(j);
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "obstacle");
        return error.message;
    }
    // Reached only when read_list did not throw. ADD_FAILURE is used because FAIL returns without
    // a value and cannot stand in a function that returns one.
    ADD_FAILURE() << "no OrvaltError for " << j.dump();
    return {};
}

// The caller names the exact exception class: type_error and out_of_range are siblings in the JSON
// library, so the wrong one is not caught here and fails the test.
template <class Error>
int json_error_id(const json& j) {
    try {
        read_list(j);
    } catch (const Error& error) {
        return error.id;
    }
    ADD_FAILURE() << "no JSON library error for " << j.dump();
    return 0;
}

}  // namespace

TEST(ConvexTable, ShiftsOneBasedIndicesAndWidensFloats) {
    const Convex mesh({{0.1f, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}, {3, 2, 1}});
    // Widening a float to double is exact, so the error of 0.1f stays visible and can be compared
    // without a tolerance.
    EXPECT_EQ(mesh.vertices[0][0], 0.10000000149011612);
    EXPECT_EQ(mesh.triangles, (std::vector<std::array<std::uint64_t, 3>> {{0, 1, 2}, {2, 1, 0}}));
    EXPECT_FALSE(mesh.file_reference);
}

TEST(ConvexTable, RejectsIndicesOutsideTheOneBasedRange) {
    const std::vector<std::array<float, 3>> vertices {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // With three vertices the valid indices are 1 to 3. Zero would wrap round to a huge value if
    // one were subtracted first, 4 is just past the end, and the largest value would wrap to 0 if
    // one were added. The message quotes the index as given, before any shift.
    for (const std::uint64_t bad : {std::uint64_t {0}, std::uint64_t {4}, std::numeric_limits<std::uint64_t>::max()}) {
        try {
            Convex mesh(vertices, {{1, bad, 2}});
            FAIL() << bad;
        } catch (const OrvaltError& error) {
            EXPECT_EQ(error.message,
                      "Triangle index '" + std::to_string(bad) + "' is outside the 1-based range of 3 vertices");
        }
    }
}

TEST(ConvexBoundingBox, TakesPerAxisExtremes) {
    Convex mesh;
    // Without vertices the box is inverted, its minimum above its maximum, so callers must not
    // take it for a real extent.
    EXPECT_EQ(mesh.get_bounding_box_minimum()[0], std::numeric_limits<double>::max());
    EXPECT_EQ(mesh.get_bounding_box_maximum()[2], std::numeric_limits<double>::lowest());
    mesh.vertices = {{1, -5, -3}, {-2, 4, -1}};
    // The corners mix coordinates of both vertices: -2 comes from the second, -5 and -3 from the
    // first.
    EXPECT_EQ(mesh.get_bounding_box_minimum(), (std::array<double, 3> {-2, -5, -3}));
    EXPECT_EQ(mesh.get_bounding_box_maximum(), (std::array<double, 3> {1, 4, -1}));
}

TEST(ConvexJson, GeometryRoundTripKeepsZeroBasedTriangles) {
    // Unlike the table constructor, JSON counts vertices from zero, so [0, 1, 2] is valid for
    // three vertices and must not be shifted in either direction.
    const json written = read_list(json::parse(R"({"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
                                                   "triangles": [[0, 1, 2]]})"))
                             .at(0);
    // Integer coordinates come back as 0.0 and 1.0 because vertices are held as doubles; the keys
    // are in alphabetical order because the JSON library sorts them.
    EXPECT_EQ(written.dump(), R"({"triangles":[[0,1,2]],"vertices":[[0.0,0.0,0.0],[1.0,0.0,0.0],[0.0,1.0,0.0]]})");
    const auto again = read_list(written);
    EXPECT_EQ(again.at(0).triangles, (std::vector<std::array<std::uint64_t, 3>> {{0, 1, 2}}));
    EXPECT_FALSE(again.at(0).file_reference);
}

TEST(ConvexJson, ListsAreAppendedAndFlattened) {
    // The fourth number of the vertex is ignored, and an empty triangle list is accepted as long
    // as the key is there.
    const json mesh = {{"vertices", {{0, 0, 0, 9}}}, {"triangles", json::array()}};
    // The list starts with one mesh to show that reading keeps it: 1 + 2 gives 3, and the nested
    // arrays below add two more, the empty one none.
    std::vector<Convex> list(1);
    from_json(json::array({mesh, mesh}), list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].vertices, (std::vector<std::array<double, 3>> {{0, 0, 0}}));
    from_json(json::array({json::array({mesh, json::array({mesh})}), json::array()}), list);
    EXPECT_EQ(list.size(), 5u);

    // Nesting far deeper than any call stack would hold.
    json deep = mesh;
    for (int i = 0; i < 200000; ++i) {
        json outer = json::array();
        // Moved rather than copied, as a copy would go through the whole nesting built so far at
        // every level.
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_EQ(read_list(deep).size(), 1u);
}

TEST(ConvexJson, UnreadableMeshObjectsAreErrors) {
    EXPECT_EQ(obstacle_message(json::parse(R"({"vertices": [[0, 0, 0]]})")),
              "Mesh object with 'vertices' has no 'triangles'");
    EXPECT_EQ(obstacle_message(json::parse(R"({"scale": 2.0, "url": "a.stl"})")),
              "Mesh object has neither 'vertices' nor 'file_path'");
    // Two vertices allow only the indices 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(obstacle_message(json::parse(R"({"vertices": [[0, 0, 0], [1, 0, 0]], "triangles": [[0, 1, 2]]})")),
              "Triangle index '2' is outside the 2 vertices of the mesh");
    // The negative index is reported as written, not as the large number it would become when
    // unsigned.
    EXPECT_EQ(obstacle_message(json::parse(R"({"vertices": [[0, 0, 0]], "triangles": [[0, -1, 0]]})")),
              "Triangle index '-1' is outside the 1 vertices of the mesh");
    // 1e300 fits no integer type, so it must be refused before a conversion, with a text of its
    // own.
    EXPECT_EQ(obstacle_message(json::parse(R"({"vertices": [[0, 0, 0]], "triangles": [[0, 1e300, 0]]})")),
              "Triangle index '1e+300' is not a vertex index");
}

TEST(ConvexJson, WrongShapesRaiseTheJsonLibraryErrors) {
    using type_error = json::type_error;
    using out_of_range = json::out_of_range;
    // Two coordinates are too few, while a surplus one is dropped. The numbers compared here are
    // the JSON library's own error ids.
    EXPECT_EQ(json_error_id<out_of_range>(json::parse(R"({"vertices": [[0, 0]], "triangles": []})")), 401);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"vertices": [5], "triangles": []})")), 304);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"vertices": [[0, "a", 0]], "triangles": []})")), 302);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"vertices": {"a": 1}, "triangles": []})")), 303);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"vertices": [], "triangles": 3})")), 303);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"file_path": 3})")), 302);
    EXPECT_EQ(json_error_id<type_error>(json::parse(R"({"file_path": "a.stl", "scale": "big"})")), 302);
    EXPECT_EQ(json_error_id<type_error>(json::parse("[1]")), 304);
    EXPECT_EQ(json_error_id<type_error>(json::parse("null")), 304);
}

TEST_F(ConvexProject, VizantReferenceIsWrittenAsTheFile) {
    // Only the reference is made: no geometry is loaded, and the absolute path given is written
    // relative to the base path.
    const auto mesh = Convex::reference_vizant_file(project / "meshes" / "base.stl", 0.001f);
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(json(mesh).dump(), R"({"file_path":"meshes/base.stl","scale":0.0010000000474974513,"url":"base.stl"})");
}

TEST_F(ConvexProject, FileReferencesReadThroughTheBasePath) {
    const auto list = read_list(json::parse(R"([{"file_path": "meshes/base.stl", "url": "ignored"},
                                                {"file_path": "meshes/parts.obj", "scale": 2.0}])"));
    // One mesh from the first file and two from the second: each part becomes an entry with its
    // own reference.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].vertices.size(), 8u);
    EXPECT_EQ(list[0].triangles.size(), 12u);
    for (const auto& mesh : list) {
        EXPECT_TRUE(mesh.file_reference->is_project_file);
    }
    // Without "scale" nothing is written back; with one it is.
    EXPECT_EQ(json(list[0]).dump(), R"({"file_path":"meshes/base.stl","url":"base.stl"})");
    EXPECT_EQ(json(list[2]).dump(), R"({"file_path":"meshes/parts.obj","scale":2.0,"url":"parts.obj"})");
    EXPECT_EQ(list[2].get_bounding_box_maximum()[0], 12.0);
    // Read directly, the same file is no project file and is written as its geometry.
    const json direct = Convex::load_from_file(project / "meshes" / "base.stl", std::nullopt).at(0);
    EXPECT_EQ(direct.at("vertices").size(), 8u);
    EXPECT_EQ(direct.at("triangles").size(), 12u);
    EXPECT_FALSE(direct.contains("file_path"));

    // An absolute path replaces the base, and load errors pass through.
    const auto absolute = read_list({{"file_path", (project / "meshes" / "base.stl").string()}});
    // The file lies under the base path, so its reference is stored relative to it even though it
    // was given as absolute.
    EXPECT_EQ(absolute.at(0).file_reference->path, fs::path("meshes/base.stl"));
    try {
        read_list({{"file_path", "meshes/missing.stl"}});
        FAIL();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "file");
        EXPECT_EQ(error.message,
                  "Could not find an object file at '" + (project / "meshes/missing.stl").string() + "'");
    }
}

// A referenced mesh stands for a body; a file without faces gave an obstacle that never collides.
TEST_F(ConvexProject, FileReferencesWithoutFacesAreRefused) {
    for (const char* text : {"", "v 0 0 0\nv 1 0 0\nv 0 1 0\n# no faces\n"}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // it is read; the second round overwrites the first.
        std::ofstream(project / "meshes" / "empty.obj") << text;
        try {
            read_list({{"file_path", "meshes/empty.obj"}});
            ADD_FAILURE() << "no error";
        } catch (const OrvaltError& error) {
            EXPECT_EQ(error.type, "obstacle");
            EXPECT_EQ(error.message, "The mesh file '" + (project / "meshes/empty.obj").string() + "' holds no faces.");
        }
    }
    // The refusal must also get through when the mesh is read as part of an obstacle.
    EXPECT_THROW(json::parse(R"({"type": "convex", "origin": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],
                                 "visual": {"file_path": "meshes/empty.obj"}})")
                     .get<Obstacle>(),
                 OrvaltError);
}

TEST(ConvexPath, WithoutBasePathTheReferenceKeepsTheGivenPath) {
    const auto saved = Convex::base_path;
    Convex::base_path.clear();
    const auto file = mesh_data / "cube_ascii.stl";
    EXPECT_EQ(Convex(file, std::nullopt).file_reference->path, file);
    EXPECT_EQ(Convex::load_from_file(file, std::nullopt).at(0).file_reference->path, file);
    // A plain TEST has no TearDown, so the shared value is put back by hand.
    Convex::base_path = saved;
}

TEST(FileReferenceJson, ReadsPathAndScaleWithDefaults) {
    // Starts with a path and a flag that differ from the defaults, which shows what reading
    // replaces and what it leaves alone.
    FileReference reference {"old.stl", std::nullopt, true};
    from_json(json::parse(R"({"file_path": "meshes/a.stl", "url": "x"})"), reference);
    EXPECT_EQ(reference.path, fs::path("meshes/a.stl"));
    // A missing scale becomes 1.0 here and is therefore written back, whereas a mesh read without
    // one writes none.
    EXPECT_EQ(reference.scale, 1.0f);
    EXPECT_TRUE(reference.is_project_file);
    EXPECT_EQ(json(reference).dump(), R"({"file_path":"meshes/a.stl","scale":1.0,"url":"a.stl"})");

    from_json(json::object(), reference);
    // A missing path clears the earlier one instead of keeping it.
    EXPECT_EQ(reference.path, fs::path());
    // A path ending in a slash has no file name, hence the empty url.
    EXPECT_EQ(json(FileReference {"meshes/", std::nullopt, false}).dump(), R"({"file_path":"meshes/","url":""})");
}

TEST(FileReferenceJson, WrongTypesRaiseTheJsonLibraryErrors) {
    FileReference reference;
    const auto error_id = [&](const json& j) {
        try {
            from_json(j, reference);
        } catch (const json::type_error& error) {
            return error.id;
        }
        // Zero means that nothing was thrown, and it matches none of the ids expected below.
        return 0;
    };
    EXPECT_EQ(error_id(json::array()), 306);
    EXPECT_EQ(error_id("meshes/a.stl"), 306);
    EXPECT_EQ(error_id({{"file_path", 1}}), 302);
    EXPECT_EQ(error_id({{"scale", "1"}}), 302);
}
