// Point sets that span no volume are refused in the library's own words, naming the file, on
// every way a hull is computed: the STL and OBJ readers and mesh references in JSON.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"

#include "mesh_files.hpp"

namespace orvalt {
namespace {

namespace fs = std::filesystem;

class FlatMeshes : public mesh_test::MeshFiles {};

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const OrvaltError& e) {
        return e.message;
    }
    return "no OrvaltError";
}

const std::string flat_square_stl =
    "solid square\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
    "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\n"
    "endsolid square\n";

TEST_F(FlatMeshes, AreRefusedInOwnWordsNamingTheFile) {
    struct Case {
        std::string name;
        std::string content;
        std::string reason;
    };
    const std::vector<Case> cases {
        {"square.stl", flat_square_stl, ""},
        {"line.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 3\nf 2 3 4\n", ""},
        {"triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ", got 3 points"},
        {"second.obj",
         "o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\no b\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 5 6 7\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(c.name, c.content);
        const std::string expected = "Could not compute the convex hull of '" + path.string() +
                                     "': a convex part needs at least 4 points not in one plane" + c.reason;
        EXPECT_EQ(message_of([&] { Convex::load_from_file(path, std::nullopt); }), expected);
        // A mesh reference in JSON reads the same file.
        const MeshBaseDirectory base(directory);
        std::vector<Convex> list;
        EXPECT_EQ(message_of([&] { from_json(nlohmann::json {{"file_path", c.name}}, list); }), expected);
        EXPECT_TRUE(list.empty());
    }
}

}  // namespace
}  // namespace orvalt
