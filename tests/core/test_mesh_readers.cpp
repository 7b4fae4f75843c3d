/*
 * Loads small STL and OBJ meshes through Convex::load_from_file and checks the parts, hull
 * triangles and error texts that come back. Inputs are sample files from mesh_directory or bytes
 * and text built here and saved with write, so a test can spoil one spot of an otherwise good
 * file. The loaded parts then go to expect_outward_hull, while failing loads have their message
 * compared through obstacle_message. Further tests call the steps underneath directly:
 * is_stl_file_ascii, stl_remove_doubles and convexify, the last also from several threads at once.
 */
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvalt/core/convex.hpp"
#include "orvalt/core/exceptions.hpp"
#include "mesh_files.hpp"

using namespace orvalt;
using namespace orvalt::mesh_test;

namespace {

// The count is given apart from the triangles so that a test can write a file whose count and
// contents disagree. The layout is an 80-byte header, a 4-byte count, then 50 bytes per triangle,
// so four triangles make 84 + 200 = 284 bytes.
std::string binary_stl(const std::vector<std::array<float, 9>>& triangles, std::uint32_t count,
                       std::string header = {}) {
    // Pads a short header with blanks and cuts a long one; the count must start at byte 80
    // whatever text a test passes.
    header.resize(80, ' ');
    std::string data = header;
    data.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : triangles) {
        const std::array<float, 3> normal {0, 0, 0};
        data.append(reinterpret_cast<const char*>(normal.data()), 12);
        data.append(reinterpret_cast<const char*>(t.data()), 36);
        // The two attribute bytes close each record: 12 + 36 + 2 = 50. The offsets in the
        // short-file test rely on this size.
        data.append(2, '\0');
    }
    return data;
}

// Each of the four corners occurs in three triangles, so the twelve corners written to a file must
// merge to four vertices.
const std::vector<std::array<float, 9>> tetrahedron {
    {0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};

// Every facet gets the same normal, which is the outward one of no face here, so outward triangles
// in a loaded part cannot come from the file's normals. The line end is a parameter so that the
// same mesh can be written with CRLF.
std::string ascii_tetrahedron(const std::string& line_end = "\n") {
    std::string text = "solid t" + line_end;
    for (const auto& t : tetrahedron) {
        text += "facet normal 0 0 1" + line_end + " outer loop" + line_end;
        for (int v = 0; v < 3; ++v) {
            std::ostringstream line;
            line << "  vertex " << t[3 * v] << " " << t[3 * v + 1] << " " << t[3 * v + 2];
            text += line.str() + line_end;
        }
        text += " endloop" + line_end + "endfacet" + line_end;
    }
    return text + "endsolid t" + line_end;
}

}  // namespace

// STL has no shared vertices, every facet spells out its own corners, so eight vertices show that
// equal corners were merged. Six square faces of two triangles each give the twelve.
TEST_F(MeshFiles, AsciiStlCubeMergesToEightVerticesAndTwelveHullTriangles) {
    const auto parts = Convex::load_from_file(mesh_directory / "cube_ascii.stl", std::nullopt);
    ASSERT_EQ(parts.size(), 1u);
    const auto& cube = parts[0];
    EXPECT_EQ(cube.vertices.size(), 8u);
    EXPECT_EQ(cube.triangles.size(), 12u);
    expect_outward_hull(cube);
    ASSERT_TRUE(cube.file_reference);
    EXPECT_FALSE(cube.file_reference->is_project_file);
    // No scale was passed, and the reference records that as an empty optional rather than as 1.
    EXPECT_FALSE(cube.file_reference->scale);
    // Merged vertices come in sorted order, lexicographically by x, y, z.
    EXPECT_EQ(cube.vertices.front(), (std::array<double, 3> {0, 0, 0}));
    // z varies fastest in this order, so (0,0,1) comes directly after the origin.
    EXPECT_EQ(cube.vertices[1], (std::array<double, 3> {0, 0, 1}));
    EXPECT_EQ(cube.vertices.back(), (std::array<double, 3> {1, 1, 1}));
}

TEST_F(MeshFiles, ExtensionsAreMatchedWithoutCase) {
    std::ifstream cube(mesh_directory / "cube_ascii.stl");
    const std::string stl((std::istreambuf_iterator<char>(cube)), {});
    EXPECT_EQ(Convex::load_from_file(write("part.STL", stl), 1.0f).size(), 1u);
    // The one face uses three vertices only. The fourth, which no face names, still belongs to the
    // part and gives the hull its volume; without it there would be three points and an error.
    EXPECT_EQ(Convex::load_from_file(write("part.Obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n"), 1.0f).size(),
              1u);
}

// A path that cannot be read as a file raises an OrvaltError of type "file", while an unknown
// extension is reported as an obstacle. Both messages must hold the path exactly as the caller
// passed it.
TEST_F(MeshFiles, OpenAndFormatErrorsQuoteThePathAsGiven) {
    const auto missing = directory / "missing.stl";
    try {
        Convex::load_from_file(missing, std::nullopt);
        FAIL();
    } catch (const OrvaltError& error) {
        EXPECT_EQ(error.type, "file");
        EXPECT_EQ(error.message, "Could not find an object file at '" + missing.string() + "'");
    }
    // The file is really there, so a missing file cannot be the reason for the error.
    const auto ply = write("mesh.ply", "ply\n");
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(ply, std::nullopt); }),
              "Unknown file format of '" + ply.string() + "'.");
    // A directory opens as a stream here and read as an empty file: no parts, no error.
    for (const char* name : {"folder.obj", "folder.stl"}) {
        // The folders carry supported extensions, so the format check cannot be what turns them
        // away.
        const auto folder = directory / name;
        fs::create_directories(folder);
        try {
            Convex::load_from_file(folder, std::nullopt);
            // Records the failure and goes on to the next name, where FAIL would leave the test.
            ADD_FAILURE() << name;
        } catch (const OrvaltError& error) {
            EXPECT_EQ(error.type, "file");
            EXPECT_EQ(error.message, "Could not find an object file at '" + folder.string() + "'");
        }
    }
}

// Sections of an STL file do not split it into parts, unlike the "o" lines of an OBJ file. All
// sixteen vertices stay in the list, though the hull is a plain box.
TEST_F(MeshFiles, TwoSolidSectionsGiveOneHullOfBoth) {
    const auto parts = Convex::load_from_file(mesh_directory / "two_solids.stl", std::nullopt);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].vertices.size(), 16u);
    expect_outward_hull(parts[0]);
    // The hull bridges the gap between the two cubes, so the inner faces are gone.
    EXPECT_EQ(parts[0].get_bounding_box_maximum()[0], 4.0);
    // A box needs 6 * 2 = 12 triangles, so the eight vertices on the facing sides of the cubes are
    // corners of none.
    EXPECT_EQ(parts[0].triangles.size(), 12u);
}

TEST_F(MeshFiles, CarriageReturnsAndBlankLinesReadLikePlainLines) {
    const auto plain = Convex::load_from_file(write("plain.stl", ascii_tetrahedron()), std::nullopt);
    const auto crlf = Convex::load_from_file(write("crlf.stl", ascii_tetrahedron("\r\n")), std::nullopt);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(crlf.size(), 1u);
    // Equal vertices and equal triangles mean that the carriage returns changed neither a number
    // nor the order of the indices.
    EXPECT_EQ(plain[0].vertices, crlf[0].vertices);
    EXPECT_EQ(plain[0].triangles, crlf[0].triangles);
    expect_outward_hull(plain[0]);

    // Blank lines still count: the bad vertex line is line 5.
    const auto path = write("blank.stl", "solid x\n \t \n\nfacet normal 0 0 1\n  vertex 1 2\n");
    // Counted from 1: the solid line, a line of white space, an empty line, the facet line, and
    // then the vertex line with only two numbers.
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
              "vertex not specified correctly in line 5 in file '" + path.string() + "'");
}

TEST_F(MeshFiles, AsciiStlErrorsNameLineAndFile) {
    struct Case {
        std::string line;
        std::string message;
    };
    const std::vector<Case> cases {
        {"facet normal 0 0", "triangle not specified correctly in line 2"},
        {"facet nrml 0 0 1", "missing normal specifier in line 2"},
        {"outer lop", "expecting outer loop in line 2"},
        {"outer", "expecting outer loop in line 2"},
        {"vertex 1 2", "vertex not specified correctly in line 2"},
        {"vertex 0 0 0\nendfacet", "bad number of vertices specified for face in line 3"},
        {"vertex 1 x 3", "invalid number 'x' in line 2"},
        {"facet normal 0 0 zz", "invalid number 'zz' in line 2"},
        {"vertex 1 1e99 3", "number '1e99' out of range in line 2"},
        {"vertex 1 nan 3", "non-finite vertex in line 2"},
        {"vertex inf 0 3", "non-finite vertex in line 2"},
    };
    for (const auto& c : cases) {
        // The closing facet line keeps "solid" and "facet normal" on separate lines in each file,
        // the pattern that is_stl_file_ascii accepts, even where the case itself spoils those
        // words.
        const auto path = write("bad.stl", "solid bad\n" + c.line + "\nfacet normal 0 0 0\n");
        EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
                  c.message + " in file '" + path.string() + "'")
            << c.line;
    }
}

TEST_F(MeshFiles, AsciiVertexTakesItsFirstThreeNumbersAndNumericPrefixes) {
    std::string text = ascii_tetrahedron();
    // Only the first occurrence changes, and 12 is the length of the text replaced. The other
    // facets keep the plain spelling of the same corner, so four vertices in the result prove that
    // the changed lines gave exactly the same points.
    text.replace(text.find("vertex 0 0 0"), 12, "vertex 0 0 0 7");
    text.replace(text.find("vertex 1 0 0"), 12, "vertex 1.0abc 0 0");
    const auto parts = Convex::load_from_file(write("extra.stl", text), std::nullopt);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].vertices.size(), 4u);
    EXPECT_EQ(parts[0].get_bounding_box_maximum(), (std::array<double, 3> {1, 1, 1}));
}

TEST_F(MeshFiles, StlWithoutPointsOrWithoutVolumeIsAnError) {
    // Upper-case keywords pass the case-blind ASCII test but are no keywords.
    const auto upper = write("upper.stl", "SOLID X\nFACET NORMAL 0 0 1\nVERTEX 0 0 0\nENDFACET\n");
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(upper, std::nullopt); }),
              "no points in .stl file '" + upper.string() + "'");
    // A count of zero is a complete binary file of 84 bytes: reading succeeds, and the error comes
    // from having no points.
    const auto empty = write("empty.stl", binary_stl({}, 0));
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(empty, std::nullopt); }),
              "no points in .stl file '" + empty.string() + "'");

    // The two triangles share two corners, which leaves four distinct points, all with z = 0. That
    // is enough points by number, so this reaches the hull computation and fails there for lack of
    // volume.
    const auto flat = write("flat.stl", binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 1, 0, 1, 0, 0, 0, 1, 0}}, 2));
    EXPECT_NE(obstacle_message([&] {
                  Convex::load_from_file(flat, std::nullopt);
              }).find("Could not compute the convex hull of '" + flat.string() + "'"),
              std::string::npos);
    // Three points are refused by their number alone, so here the whole message is fixed and can
    // be compared.
    const auto triangle = write("triangle.stl", binary_stl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1));
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(triangle, std::nullopt); }),
              "Could not compute the convex hull of '" + triangle.string() +
                  "': a convex part needs at least 4 points not in one plane, got 3 points");
}

// Exactly as many records are read as the count says, and whatever follows them is left alone. The
// scale of 2 takes the largest corner from 1 to 2 on each axis.
TEST_F(MeshFiles, BinaryStlIsReadRecordByRecord) {
    auto data = binary_stl(tetrahedron, 4);
    data += "trailing bytes are ignored";
    const auto parts = Convex::load_from_file(write("tetra.stl", data), 2.0f);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].vertices.size(), 4u);
    EXPECT_EQ(parts[0].triangles.size(), 4u);
    EXPECT_EQ(parts[0].get_bounding_box_maximum(), (std::array<double, 3> {2, 2, 2}));
    expect_outward_hull(parts[0]);
}

TEST_F(MeshFiles, ShortBinaryStlNamesTheReadThatFailed) {
    const auto full = binary_stl(tetrahedron, 4);
    struct Case {
        std::string data;
        std::string message;
    };
    // Each case stops inside a different read. 79 bytes miss the 80 of the header, and 82 leave
    // two of the four count bytes. Cutting 10 bytes leaves 40 in the last record, fewer than the
    // 48 of normal and corners. Cutting 1 leaves 49, so the corners are complete and only the two
    // bytes after them fall short.
    const std::vector<Case> cases {
        {std::string(79, 'x'), "Error while parsing binary .stl header in file '"},
        {std::string(82, 'x'), "Couldn't determine number of triangles in binary .stl file '"},
        {binary_stl(tetrahedron, 5), "Error while parsing triangle in binary .stl file '"},
        {full.substr(0, full.size() - 10), "Error while parsing triangle in binary .stl file '"},
        {full.substr(0, full.size() - 1), "Could not parse additional triangle data in file '"},
        // A count far beyond the file fails on the first short record without reserving for it.
        {binary_stl(tetrahedron, 0xFFFFFFFFu), "Error while parsing triangle in binary .stl file '"},
    };
    for (const auto& c : cases) {
        const auto path = write("short.stl", c.data);
        EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
                  c.message + path.string() + "'");
    }
    auto nan_data = full;
    const float nan = std::nanf("");
    // Skips header and count (84), the whole of triangle 0 (50), the normal of triangle 1 (12) and
    // one float (4), which lands on the y of its first corner. The message therefore counts
    // triangles from 0.
    std::memcpy(nan_data.data() + 84 + 50 + 12 + 4, &nan, 4);
    const auto path = write("nan.stl", nan_data);
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
              "non-finite vertex in triangle 1 of binary .stl file '" + path.string() + "'");
}

TEST_F(MeshFiles, BinaryHeaderThatLooksLikeTextIsReadAsAscii) {
    const auto path = write("header.stl", binary_stl(tetrahedron, 4, "solid x\nfacet normal"));
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
              "triangle not specified correctly in line 2 in file '" + path.string() + "'");
}

TEST(StlAsciiTest, LeavesTheStreamWhereItWas) {
    std::istringstream text("xx solid\nFACET Normal");
    // Starts away from 0 so that putting the position back can be told from a rewind to the
    // beginning. tellg gives -1 on a stream left in a failed state, so the check also covers the
    // flags.
    text.seekg(3);
    EXPECT_TRUE(is_stl_file_ascii(text));
    EXPECT_EQ(text.tellg(), 3);
    // Has all the keywords but no line break, and that alone makes it count as binary.
    std::istringstream binary("solid facet normal without newline");
    EXPECT_FALSE(is_stl_file_ascii(binary));
    EXPECT_EQ(binary.tellg(), 0);
}

TEST(StlRemoveDoubles, MergesExactlyAndDropsCollapsedTriangles) {
    const float next_to_one = std::nextafter(1.0f, 2.0f);
    // The fourth member is the corner's number, to which the index list refers. Corners 0 and 4
    // are the same point, and so are 1 and 2, apart from the sign of zero.
    std::vector<CoordWithIndex> coords {
        {1, 0, 0, 0}, {0.0f, 0, 0, 1}, {-0.0f, 0, 0, 2}, {next_to_one, 0, 0, 3}, {1, 0, 0, 4}, {0, 1, 0, 5},
    };
    // Three triangles. The middle one, 1 2 5, has two corners on the merged origin and is dropped.
    // The first, 0 3 5, becomes 2 3 1, and the last, 4 1 5, becomes 2 0 1.
    std::vector<std::uint64_t> indices {0, 3, 5, 1, 2, 5, 4, 1, 5};
    std::vector<float> vertices;
    stl_remove_doubles(vertices, indices, coords);
    // 0 and -0 merge; 1 and the next float up do not.
    EXPECT_EQ(vertices.size(), 12u);
    // The output is flat, three floats to a point, so this is the x of point 3.
    EXPECT_EQ(vertices[3 * 3], next_to_one);
    // Distinct points in sorted order: (0,0,0) 0, (0,1,0) 1, (1,0,0) 2, (1+,0,0) 3.
    EXPECT_EQ(indices, (std::vector<std::uint64_t> {2, 3, 1, 2, 0, 1}));
}

// A NaN compares false with everything, so sorting could not place it. The second call has a
// finite value in its stead but an index of 3, one past the last of three points.
TEST(StlRemoveDoubles, RefusesPointsItCannotOrder) {
    std::vector<CoordWithIndex> coords {{0, 0, 0, 0}, {std::nanf(""), 0, 0, 1}, {1, 0, 0, 2}};
    std::vector<std::uint64_t> indices {0, 1, 2};
    std::vector<float> vertices;
    EXPECT_THROW(stl_remove_doubles(vertices, indices, coords), OrvaltError);
    coords[1].x = 2;
    indices[2] = 3;
    EXPECT_THROW(stl_remove_doubles(vertices, indices, coords), OrvaltError);
}

// STL coordinates are scaled as floats, where 1000 * 0.001f rounds to exactly 1. OBJ coordinates
// are scaled as doubles, which keeps the small excess of 0.001f over 0.001 visible. A change of
// type in either reader would shift these exact values.
TEST_F(MeshFiles, ScaleIsAppliedInEachFormatsPrecision) {
    const auto stl =
        write("big.stl", binary_stl({{0, 0, 0, 1000, 0, 0, 0, 1000, 0}, {0, 0, 1000, 0, 0, 0, 0, 1, 0}}, 2));
    const auto from_stl = Convex::load_from_file(stl, 0.001f);
    EXPECT_EQ(from_stl.at(0).get_bounding_box_maximum()[0], 1.0);
    EXPECT_EQ(from_stl.at(0).file_reference->scale, 0.001f);

    const auto obj = write("big.obj", "v 0 0 0\nv 1000 0 0\nv 0 1000 0\nv 0 0 1000\nf 1 2 3\n");
    const auto from_obj = Convex::load_from_file(obj, 0.001f);
    EXPECT_EQ(from_obj.at(0).get_bounding_box_maximum()[0], 1.0000000474974513);
}

// Triangle indices count within their own part from 0, so index 4 in the second part is its inner
// point and not a vertex of the first part.
TEST_F(MeshFiles, ObjPartsFollowObjectLines) {
    const auto parts = Convex::load_from_file(mesh_directory / "two_parts.obj", std::nullopt);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].vertices.size(), 4u);
    EXPECT_EQ(parts[0].vertices[1], (std::array<double, 3> {1, 0, 0}));
    // The inner point stays in the vertex list but no hull triangle uses it.
    ASSERT_EQ(parts[1].vertices.size(), 5u);
    EXPECT_EQ(parts[1].vertices[4], (std::array<double, 3> {5.2, 0.2, 0.2}));
    for (const auto& part : parts) {
        EXPECT_EQ(part.triangles.size(), 4u);
        expect_outward_hull(part);
        EXPECT_FALSE(part.file_reference->is_project_file);
    }
    for (const auto& t : parts[1].triangles) {
        EXPECT_NE(t[0], 4u);
        EXPECT_NE(t[1], 4u);
        EXPECT_NE(t[2], 4u);
    }
}

TEST_F(MeshFiles, ObjFaceLines) {
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
    struct Case {
        std::string faces;
        std::size_t parts;
    };
    // The numbers after a slash are not vertex indices: 5 to 9 would lie outside these four
    // vertices and make the file illformed. A file that yields no face gives an empty list without
    // an error.
    const std::vector<Case> cases {
        {"f 1 2 3 4\n", 1},
        {"f 1/4/7 2/5/8 3/6/9\n", 1},
        {"f 1//1 2//2 3//3\n", 1},
        {"f 1 2 3 4 1\n", 1},          // five indices: a fan of three triangles
        {"f 1 2\n", 0},                // two indices: ignored
        {"\tf 1 2 3\n", 1},            // leading white space is skipped
        {"f\t1\t2\t3\n", 1},           // tabs separate as blanks do
        {"# f 1 2 3\nfx 1 2 3\n", 0},  // comments and other keywords are no faces
        {"", 0},                       // no faces, no parts
    };
    for (const auto& c : cases) {
        const auto path = write("faces.obj", vertices + c.faces);
        EXPECT_EQ(Convex::load_from_file(path, std::nullopt).size(), c.parts) << c.faces;
    }
}

// Indices start at 1 and must not pass the last vertex of the file, so 0 is refused, and negative
// ones are not taken as counting back from the latest vertex. One bad index fails the whole load,
// even when an earlier part was good.
TEST_F(MeshFiles, ObjIndicesOutsideTheFileAreIllformed) {
    const std::vector<std::string> files {
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf -1 -2 -3\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 0 1 2\n",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 5\n",
        // Indices over the whole file, but one past its last vertex.
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\no a\nf 1 2 3\nf 1 2 4\n"
        "v 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\no b\nf 5 6 7\nf 5 6 9\n",
    };
    for (const auto& file : files) {
        const auto path = write("bad.obj", file);
        EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(path, std::nullopt); }),
                  "illformed *.obj data in file '" + path.string() + "'")
            << file;
    }
}

TEST_F(MeshFiles, ObjFaceIndicesCountOverTheWholeFile) {
    const std::string first = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";
    const std::string second = "v 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\n";
    const std::string far = "v 9 9 9\n";
    const std::string faces_a = "f 1 2 3\nf 1 2 4\nf 1 3 4\nf 2 3 4\n";
    // The same four faces as faces_a, moved up by the four vertices of the first tetrahedron.
    const std::string faces_b = "f 5 6 7\nf 5 6 8\nf 5 7 8\nf 6 7 8\n";
    const std::vector<std::array<double, 3>> a {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<std::array<double, 3>> b {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}};
    auto both = a;
    both.insert(both.end(), b.begin(), b.end());
    struct Case {
        std::string name, file;
        std::vector<std::vector<std::array<double, 3>>> parts;
    };
    // Parts list their vertices in file order. When a face reaches back, its part gets its own
    // copy: in "a vertex of an earlier part", b uses vertex 1 and so starts with (0,0,0), which a
    // keeps as well, while vertex 5 at (9,9,9) stays with a. The "l 9 1" line names a vertex
    // without making it used, since only faces count.
    const std::vector<Case> cases {
        {"vertices before their part's o line", first + "o a\n" + faces_a + second + "o b\n" + faces_b, {a, b}},
        {"all vertices first", first + second + "o a\n" + faces_a + "o b\n" + faces_b, {a, b}},
        // Listed ahead of every part, a vertex that no face uses belongs to none; one after an "o"
        // line, or ahead of it among faces that make a part there, stays with that part.
        {"all vertices first, one unused",
         first + second + "v 50 0 0\no a\n" + faces_a + "o b\n" + faces_b + "l 9 1\n",
         {a, b}},
        {"vertices before their part's o line, one unused",
         first + "v 50 0 0\no a\n" + faces_a + second + "o b\nf 6 7 8\nf 6 7 9\nf 6 8 9\nf 7 8 9\n",
         {a, b}},
        {"faces before the first o line",
         first + second + "v 50 0 0\n" + faces_a + "o b\n" + faces_b,
         {{a[0], a[1], a[2], a[3], {50, 0, 0}}, b}},
        // A vertex that no face uses stays with the part it was read in, also beside a part that
        // reaches into it.
        {"a vertex of an earlier part",
         first + "o a\n" + faces_a + far + "v 6 0 0\nv 5 1 0\nv 5 0 1\n" + "o b\nf 1 6 7\nf 1 6 8\nf 1 7 8\nf 6 7 8\n",
         {{a[0], a[1], a[2], a[3], {9, 9, 9}}, {{0, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}}}},
        {"a part beside others that reach across",
         "o a\n" + first + faces_a + "o b\n" + second + far + faces_b + "o c\nv 0 0 2\nv 1 0 2\nv 0 1 2\n" +
             "f 1 10 11\nf 1 10 12\nf 1 11 12\nf 10 11 12\n",
         {a, {b[0], b[1], b[2], b[3], {9, 9, 9}}, {{0, 0, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}}}},
        // Files that stay within their parts keep every vertex read while the part was current,
        // also those after its faces that no face uses.
        {"one part, later vertices unused", first + "o a\n" + faces_a + second, {both}},
        {"parts after each other",
         "o a\n" + first + faces_a + "o b\n" + second + far + faces_b,
         {a, {b[0], b[1], b[2], b[3], {9, 9, 9}}}},
    };
    for (const auto& c : cases) {
        const auto path = write("parts.obj", c.file);
        const auto parts = Convex::load_from_file(path, std::nullopt);
        // Must stop the test on a mismatch, because the loop below indexes the expected parts by
        // the loaded ones.
        ASSERT_EQ(parts.size(), c.parts.size()) << c.name;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].vertices, c.parts[i]) << c.name << ", part " << i;
            expect_outward_hull(parts[i]);
        }
    }
}

TEST_F(MeshFiles, ObjNumberAndHullErrorsNameTheFile) {
    const auto letters = write("letters.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 x 3\n");
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(letters, std::nullopt); }),
              "invalid face index 'x' in line 4 in file '" + letters.string() + "'");
    // The number is too large for 64 bits. It gets its own message instead of the one for an index
    // outside the file.
    const auto huge = write("huge.obj", "v 0 0 0\nf 1 2 99999999999999999999999\n");
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(huge, std::nullopt); }),
              "face index '99999999999999999999999' out of range in line 2 in file '" + huge.string() + "'");

    // Four distinct points pass the minimum number but lie on one line, so the hull has no volume.
    const auto collinear = write("line.obj", "v 0 0 0\nv 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 3\nf 2 3 4\n");
    EXPECT_NE(obstacle_message([&] {
                  Convex::load_from_file(collinear, std::nullopt);
              }).find("Could not compute the convex hull of '" + collinear.string() + "': "),
              std::string::npos);
    // 1e308 fits a double and is read without complaint; multiplied by 1000 it becomes infinite.
    // Points are counted from 0 here, and point 3 is checked although no face uses it.
    const auto overflow = write("overflow.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1e308\nf 1 2 3\n");
    EXPECT_EQ(obstacle_message([&] { Convex::load_from_file(overflow, 1000.0f); }),
              "Could not compute the convex hull of '" + overflow.string() + "': point 3 has a non-finite coordinate");
}

TEST(ConvexifyTest, KeepsEveryPointInOrderAndTriangulatesFlatFaces) {
    Convex cube;
    // The three low bits of i are x, y and z, so i = 5 gives (1,0,1).
    for (int i = 0; i < 8; ++i) {
        cube.vertices.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
    }
    // The inner point takes index 3 and moves the later corners up by one, so the corners are 0,
    // 1, 2 and 4 to 8. The two points added next get 9 and 10; none of 3, 9 and 10 may appear in a
    // triangle.
    cube.vertices.insert(cube.vertices.begin() + 3, {0.5, 0.5, 0.5});
    // Extra points on faces and edges must not add triangles beyond the corners' twelve.
    cube.vertices.push_back({0.5, 0.5, 1.0});
    cube.vertices.push_back({0.5, 0.0, 0.0});
    const auto before = cube.vertices;
    // An old triangle that must be replaced: if convexify added to the list, there would be 13.
    cube.triangles = {{0, 0, 0}};
    convexify(cube);
    EXPECT_EQ(cube.vertices, before);
    EXPECT_EQ(cube.triangles.size(), 12u);
    expect_outward_hull(cube);
    std::set<std::uint64_t> used;
    for (const auto& t : cube.triangles) {
        used.insert(t.begin(), t.end());
    }
    EXPECT_EQ(used, (std::set<std::uint64_t> {0, 1, 2, 4, 5, 6, 7, 8}));
}

TEST(ConvexifyTest, DegenerateInputIsAnError) {
    // In order: no points, too few, all in one plane, all on one line, all the same, and one that
    // is not finite.
    const std::vector<std::vector<std::array<double, 3>>> cases {
        {},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 5, 0}},
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, std::nan("")}},
    };
    for (const auto& points : cases) {
        Convex mesh;
        mesh.vertices = points;
        const auto message = obstacle_message([&] { convexify(mesh); });
        // The meshes are built in memory with no file to name, so the message says 'mesh' instead
        // of a path. The check below makes sure that a reason follows the colon.
        EXPECT_EQ(message.rfind("Could not compute the convex hull of 'mesh': ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("Could not compute the convex hull of 'mesh': ").size());
    }
}

TEST(ConvexifyTest, ConcurrentHullsAreIndependent) {
    std::vector<Convex> meshes(8);
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        for (int i = 0; i < 2000; ++i) {
            // Adding m turns each mesh by another m radians about z, so the threads work on
            // different points and a mix-up between them would show.
            const double t = i * 0.37 + static_cast<double>(m);
            // fmod keeps z from -1 up to but not including 1, so the root below never gets a
            // negative value and every point lies on the unit sphere.
            const double z = std::fmod(i * 0.618, 2.0) - 1.0;
            const double r = std::sqrt(1.0 - z * z);
            meshes[m].vertices.push_back({r * std::cos(t), r * std::sin(t), z});
        }
    }
    // The reference hulls are computed one after another from copies, before any thread starts.
    auto expected = meshes;
    for (auto& mesh : expected) {
        convexify(mesh);
    }
    std::vector<std::thread> threads;
    for (auto& mesh : meshes) {
        // Each thread changes only its own mesh, held by reference, so the vector must neither
        // grow nor go away before the joins.
        threads.emplace_back([&mesh] {
            // convexify keeps the vertices and replaces the triangles, so every repeat solves the
            // same problem again and gives the threads more time to overlap.
            for (int repeat = 0; repeat < 5; ++repeat) {
                convexify(mesh);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t m = 0; m < meshes.size(); ++m) {
        // Compares the triangles in their exact order, so the result must be the same on each run
        // and not merely an equivalent hull.
        EXPECT_EQ(meshes[m].triangles, expected[m].triangles);
    }
}
