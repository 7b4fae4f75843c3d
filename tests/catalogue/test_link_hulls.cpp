// The generated link hulls: closed, convex, outward wound; they contain the reference hulls of the
// real links, or the whole stated box of a link without one; and every arm gets its own copy.

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "abb.hpp"
#include "fanuc.hpp"
#include "flexiv.hpp"
#include "franka.hpp"
#include "kinova.hpp"
#include "kuka.hpp"
#include "mecademic.hpp"
#include "models.hpp"
#include "ufactory.hpp"

using namespace orvalt;
using namespace orvalt::test;

namespace {

// Counts and bounds (to the millimetre) as the makers state them: the box is the hull of a link
// without a reference.
const std::map<std::string, std::vector<ExpectedLink>>& expected_links() {
    // Each part reads vertex count, lowest corner, highest corner. The hull test compares the
    // number and names of links for each arm, but compares the corners only where reference_of
    // finds nothing and the arm has no entry in joint_to_joint_siblings. A row such as
    // link_2_l_002 with two parts therefore does not by itself mean that the arm's link has two
    // hulls.
    static const std::map<std::string, std::vector<ExpectedLink>> table {
        {"universal_ur5e",
         {{"base", {{72, {-0.075, -0.075, 0.000}, {0.075, 0.075, 0.099}}}},
          {"shoulder", {{72, {-0.060, -0.060, -0.064}, {0.060, 0.074, 0.071}}}},
          {"upperarm", {{72, {-0.060, -0.078, -0.060}, {0.060, 0.072, 0.484}}}},
          {"forearm", {{72, {-0.058, -0.056, -0.058}, {0.058, 0.053, 0.430}}}},
          {"wrist1", {{72, {-0.039, 0.053, -0.056}, {0.039, 0.165, 0.054}}}},
          {"wrist2", {{72, {-0.039, -0.057, 0.054}, {0.039, 0.053, 0.139}}}},
          {"wrist3", {{72, {-0.037, 0.053, -0.038}, {0.038, 0.099, 0.044}}}}}},
        {"universal_ur10",
         {{"link_0", {{61, {-0.075, -0.092, 0.000}, {0.074, 0.074, 0.038}}}},
          {"link_1", {{87, {-0.075, -0.075, -0.089}, {0.075, 0.086, 0.088}}}},
          {"link_2", {{59, {-0.074, -0.135, -0.074}, {0.075, 0.037, 0.671}}}},
          {"link_3", {{53, {-0.057, -0.062, -0.057}, {0.057, 0.067, 0.618}}}},
          {"link_4", {{84, {-0.045, 0.061, -0.056}, {0.044, 0.160, 0.062}}}},
          {"link_5", {{97, {-0.045, -0.057, 0.062}, {0.045, 0.062, 0.161}}}},
          {"link_6", {{98, {-0.045, 0.062, -0.044}, {0.045, 0.092, 0.046}}}}}},
        {"universal_ur10e",
         {{"base", {{72, {-0.094, -0.095, 0.000}, {0.094, 0.094, 0.099}}}},
          {"shoulder", {{72, {-0.076, -0.076, -0.082}, {0.076, 0.095, 0.093}}}},
          {"upperarm", {{72, {-0.076, -0.081, -0.076}, {0.076, 0.093, 0.672}}}},
          {"forearm", {{72, {-0.058, -0.058, -0.058}, {0.058, 0.067, 0.617}}}},
          {"wrist1", {{72, {-0.047, 0.067, -0.057}, {0.047, 0.182, 0.066}}}},
          {"wrist2", {{72, {-0.047, -0.056, 0.067}, {0.047, 0.068, 0.166}}}},
          {"wrist3", {{71, {-0.044, 0.068, -0.046}, {0.044, 0.117, 0.052}}}}}},
        {"universal_ur20",
         {{"base", {{72, {-0.122, -0.124, 0.000}, {0.122, 0.121, 0.107}}}},
          {"shoulder", {{72, {-0.090, -0.090, -0.129}, {0.091, 0.134, 0.097}}}},
          {"upperarm", {{72, {-0.090, -0.129, -0.089}, {0.090, 0.093, 0.939}}}},
          {"forearm", {{72, {-0.076, -0.078, -0.077}, {0.076, 0.107, 0.780}}}},
          {"wrist1", {{72, {-0.050, 0.081, -0.052}, {0.050, 0.209, 0.083}}}},
          {"wrist2", {{72, {-0.050, -0.053, 0.083}, {0.050, 0.083, 0.209}}}},
          {"wrist3", {{72, {-0.050, 0.083, -0.050}, {0.050, 0.154, 0.050}}}}}},
        {"yaskawa_gp12",
         {{"base_link", {{72, {-0.285, -0.153, 0.000}, {0.153, 0.150, 0.175}}}},
          {"link_1_s", {{72, {-0.222, -0.185, -0.297}, {0.242, 0.186, 0.114}}}},
          {"link_2_l", {{72, {-0.106, -0.197, -0.091}, {0.090, -0.039, 0.690}}}},
          {"link_3_u", {{72, {-0.075, -0.188, -0.110}, {0.265, 0.147, 0.281}}}},
          {"link_4_r", {{72, {-0.375, -0.083, -0.078}, {0.065, 0.094, 0.078}}}},
          {"link_5_b", {{72, {-0.055, -0.064, -0.064}, {0.094, 0.064, 0.070}}}},
          {"link_6_t", {{72, {0.094, -0.031, -0.031}, {0.100, 0.031, 0.031}}}}}},
        {"yaskawa_gp50",
         {{"base_link", {{72, {-0.415, -0.230, 0.000}, {0.230, 0.225, 0.312}}}},
          {"link_1_s", {{72, {-0.289, -0.308, -0.276}, {0.315, 0.252, 0.214}}}},
          {"link_2_l", {{72, {-0.169, -0.340, -0.168}, {0.169, -0.045, 0.993}}}},
          {"link_3_u", {{72, {-0.130, -0.346, -0.164}, {0.338, 0.203, 0.401}}}},
          {"link_4_r", {{72, {-0.709, -0.117, -0.082}, {0.074, 0.074, 0.080}}}},
          {"link_5_b", {{72, {-0.091, -0.127, -0.091}, {0.163, 0.101, 0.091}}}},
          {"link_6_t", {{72, {0.159, -0.056, -0.051}, {0.175, 0.056, 0.056}}}}}},
        {"yaskawa_gp180",
         {{"base_link", {{72, {-0.482, -0.259, 0.000}, {0.299, 0.323, 0.377}}}},
          {"link_1", {{72, {-0.349, -0.301, -0.406}, {0.538, 0.360, 0.216}}}},
          {"link_2", {{82, {-0.225, -0.292, -0.209}, {0.143, 0.039, 1.369}}}},
          {"link_3", {{130, {-0.206, -0.275, -0.199}, {1.033, 0.344, 0.453}}}},
          {"link_4", {{71, {-0.210, -0.114, -0.111}, {0.110, 0.095, 0.111}}}},
          {"link_5", {{71, {-0.107, -0.140, -0.113}, {0.211, 0.112, 0.114}}}},
          {"link_6", {{72, {0.199, -0.080, -0.081}, {0.225, 0.080, 0.080}}}}}},
        {"yaskawa_gp180_120",
         {{"base_link", {{72, {-0.482, -0.259, 0.000}, {0.299, 0.323, 0.377}}}},
          {"link_1", {{72, {-0.349, -0.301, -0.406}, {0.538, 0.360, 0.216}}}},
          {"link_2", {{72, {-0.214, -0.290, -0.176}, {0.199, 0.113, 1.321}}}},
          {"link_3", {{122, {-0.206, -0.271, -0.187}, {1.407, 0.344, 0.453}}}},
          {"link_4", {{71, {-0.210, -0.114, -0.111}, {0.110, 0.095, 0.111}}}},
          {"link_5", {{71, {-0.107, -0.140, -0.113}, {0.211, 0.112, 0.114}}}},
          {"link_6", {{72, {0.199, -0.080, -0.081}, {0.225, 0.080, 0.080}}}}}},
        {"yaskawa_hc10",
         {{"base_link", {{72, {-0.152, -0.122, 0.000}, {0.116, 0.122, 0.161}}}},
          {"link_1_s", {{72, {-0.109, -0.158, -0.158}, {0.109, 0.103, 0.103}}}},
          {"link_2_l", {{72, {-0.096, -0.301, -0.094}, {0.096, -0.104, 0.777}}}},
          {"link_3_u", {{72, {-0.091, -0.140, -0.111}, {0.136, 0.090, 0.086}}}},
          {"link_4_r", {{72, {-0.385, -0.070, -0.064}, {0.064, 0.064, 0.064}}}},
          {"link_5_b", {{72, {-0.154, -0.127, -0.081}, {0.067, 0.077, 0.081}}}},
          {"link_6_t", {{72, {0.049, -0.069, -0.064}, {0.170, 0.066, 0.066}}}}}},
        {"yaskawa_hc20",
         {{"base_link", {{72, {-0.215, -0.158, 0.000}, {0.153, 0.158, 0.216}}}},
          {"link_1_s", {{72, {-0.158, -0.192, -0.183}, {0.160, 0.149, 0.149}}}},
          {"link_2_l_002",
           {{64, {-0.165, -0.375, 0.275}, {0.114, -0.165, 0.933}},
            {64, {-0.158, -0.381, -0.132}, {0.128, -0.171, 0.278}}}},
          {"link_3_u", {{72, {-0.131, -0.185, -0.123}, {0.168, 0.110, 0.123}}}},
          {"link_4_r", {{72, {-0.731, -0.217, -0.095}, {0.078, 0.094, 0.096}}}},
          {"link_5_b", {{72, {-0.129, -0.116, -0.111}, {0.088, 0.104, 0.106}}}},
          {"link_6_t", {{72, {0.074, -0.079, -0.079}, {0.200, 0.079, 0.078}}}}}},
    };
    // Built on the first call and kept until the program ends, so references into it that
    // expected_links_of hands out stay valid.
    return table;
}

// Looks the model up in the makers' tables first and falls back to the table above. The result
// refers into whichever table matched, so nothing is copied and the caller must not expect a list
// of its own.
const std::vector<ExpectedLink>& expected_links_of(const std::string& id) {
    for (const auto* maker : {&fanuc::links(), &flexiv::links(), &abb::links(), &franka::links(), &kinova::links(),
                              &kuka::links(), &mecademic::links(), &ufactory::links()}) {
        for (const auto& [model, links] : *maker) {
            if (model == id) {
                return links;
            }
        }
    }
    // at() throws for a model that no table knows, so an arm added to the catalogue without stated
    // links fails the test instead of passing with an empty list.
    return expected_links().at(id);
}

// Gives the tests one view of both forms of collision shape: a lone hull becomes a list of one.
// The pointers lead into the obstacle, so it has to outlive the result and must not have its shape
// replaced meanwhile.
std::vector<const Convex*> hulls_of(const Obstacle& obstacle) {
    if (const auto* single = std::get_if<Convex>(&obstacle.collision)) {
        return {single};
    }
    std::vector<const Convex*> parts;
    // std::get throws when the shape is neither a hull nor a list of hulls, so a link given a
    // primitive shape fails here.
    for (const auto& part : std::get<ConvexVector>(obstacle.collision)) {
        parts.push_back(&part);
    }
    return parts;
}

// Points this close to a hull's face plane count as on it: well above the float rounding of the
// vertices, far below anything a collision check resolves.
constexpr double hull_plane_tolerance = 1e-6;

// Largest distance of a point in front of any triangle plane of the hull (<= 0 when inside).
double height_above_hull(const Convex& hull, const Eigen::Vector3d& point) {
    // Starting at minus infinity lets a point deep inside keep its negative height; starting at
    // zero would lose how far inside it is.
    double worst = -std::numeric_limits<double>::infinity();
    for (const auto& t : hull.triangles) {
        const Eigen::Vector3d p = vec(hull.vertices[t[0]]);
        // The vertex order gives the normal its direction, so the sign of the result is right only
        // for outward winding, which expect_closed_convex_hull checks. Normalizing turns the dot
        // product below into metres.
        const Eigen::Vector3d normal = (vec(hull.vertices[t[1]]) - p).cross(vec(hull.vertices[t[2]]) - p).normalized();
        worst = std::max(worst, normal.dot(point - p));
    }
    // For an outside point this is the distance to the worst plane, which can be less than the
    // distance to the hull itself. A point 0.1 beyond a cube's corner along all three axes gives
    // 0.1, although the corner is about 0.173 away.
    return worst;
}

// Closed (every directed edge once, its reverse once), every vertex used, and convex with outward
// normals: no vertex lies in front of a triangle's plane (coplanar faces are allowed).
void expect_closed_convex_hull(const Convex& hull, const std::string& where) {
    // Adds the link and part to every failure message below. An ASSERT that fails in here leaves
    // only this function, so the calling test goes on to its next hull.
    SCOPED_TRACE(where);
    const std::size_t v = hull.vertices.size();
    // Euler's formula for a closed triangle surface without holes: V - E + F = 2 and 3F = 2E give
    // F = 2V - 4. A box with 8 vertices has 12 triangles, and a hull with 72 vertices has 140.
    ASSERT_EQ(hull.triangles.size(), 2 * v - 4);
    ASSERT_FALSE(hull.file_reference.has_value());

    // Edges are kept with their direction, because the direction is what shows whether
    // neighbouring triangles are wound the same way round.
    std::set<std::pair<std::uint64_t, std::uint64_t>> edges;
    std::set<std::uint64_t> used;
    for (const auto& t : hull.triangles) {
        for (int k = 0; k < 3; ++k) {
            // Must stop the function on failure, since the loops further down use these indices to
            // read the vertices.
            ASSERT_LT(t[k], v);
            used.insert(t[k]);
            // Triangle a, b, c contributes a-b, b-c and c-a; the remainder closes the loop at k =
            // 2. Two triangles that share an edge run along it in opposite directions, so the same
            // direction twice means that one is flipped or that more than two meet there.
            EXPECT_TRUE(edges.emplace(t[k], t[(k + 1) % 3]).second) << "edge listed twice";
        }
    }
    // All collected indices are below v, so a set of size v can only be the full range 0 to v - 1.
    EXPECT_EQ(used.size(), v);
    for (const auto& [a, b] : edges) {
        // An edge without its reverse borders one triangle only, which is a gap in the surface.
        EXPECT_TRUE(edges.contains({b, a})) << "open edge " << a << "-" << b;
    }

    double volume = 0.0;
    for (const auto& t : hull.triangles) {
        const Eigen::Vector3d p = vec(hull.vertices[t[0]]);
        const Eigen::Vector3d normal = (vec(hull.vertices[t[1]]) - p).cross(vec(hull.vertices[t[2]]) - p);
        // A triangle without area has no plane to test against, so it has to be ruled out before
        // its normal is normalized.
        ASSERT_GT(normal.norm(), 0.0);
        // Signed volume of the tetrahedron between the triangle and the frame's origin. Over a
        // closed surface the parts outside the hull cancel, so the sum holds even where the origin
        // lies outside, as for a last link whose box starts at x = 0.199.
        volume += p.dot(normal) / 6.0;
        // Checks every vertex against every plane, for instance 140 times 72 for a hull of 72
        // vertices. The triangle's own corners come out near zero, hence the tolerance instead of
        // a strict bound of zero.
        for (std::size_t i = 0; i < v; ++i) {
            ASSERT_LT(normal.normalized().dot(vec(hull.vertices[i]) - p), hull_plane_tolerance)
                << "vertex " << i << " is in front of triangle " << t[0] << "," << t[1] << "," << t[2];
        }
    }
    EXPECT_GT(volume, 0.0) << "wound inside out";
}

// The box rule: a link without a reference is its whole stated box, corners and all.
void expect_whole_box(const Convex& hull, const ExpectedPart& expected, const std::string& where) {
    SCOPED_TRACE(where);
    // The count is fixed at 8 and the one stored in expected is not read. Eight vertices, all
    // corners covered and matching bounds together pin the hull down to the box.
    EXPECT_EQ(hull.vertices.size(), 8u);
    for (int corner = 0; corner < 8; ++corner) {
        Eigen::Vector3d point;
        for (int k = 0; k < 3; ++k) {
            // Bit k of the corner number chooses the end of axis k: corner 5 is binary 101, so it
            // takes the highest x, the lowest y and the highest z.
            point[k] = ((corner >> k) & 1) ? expected.max[k] : expected.min[k];
        }
        // Stated bounds are rounded to the millimetre, so the real one may be half a millimetre
        // away: 0.075 can stand for 0.0745 to 0.0755. The extra 1e-7 absorbs rounding in the
        // arithmetic.
        EXPECT_LT(height_above_hull(hull, point), 0.0005 + 1e-7) << "corner " << corner;
    }
    // The corner check alone would accept a hull that is too large. Comparing the bounds from both
    // sides limits its size as well.
    const auto lo = hull.get_bounding_box_minimum();
    const auto hi = hull.get_bounding_box_maximum();
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(lo[k], expected.min[k], 0.0005 + 1e-7) << "axis " << k;
        EXPECT_NEAR(hi[k], expected.max[k], 0.0005 + 1e-7) << "axis " << k;
    }
}

// Reference vertices per model and link, in metres in our link frames.
using ReferenceHulls = std::map<std::string, std::map<std::string, std::vector<Eigen::Vector3d>>>;

const ReferenceHulls& reference_hulls() {
    // The lambda runs once, on first use, so the file is parsed a single time for all tests. If it
    // throws, the table counts as not built and the next call tries again.
    static const ReferenceHulls table = [] {
        std::ifstream in(std::string(ORVALT_TEST_DATA) + "/catalogue/reference_link_hulls.json");
        // A file that could not be opened reads as empty input, which the parser rejects with an
        // exception; the tests cannot pass on an empty table by accident. The parsed value is held
        // in a variable because items() below only refers to it.
        const auto data = nlohmann::json::parse(in);
        ReferenceHulls out;
        for (const auto& [model, item] : data.items()) {
            for (const auto& [link, entry] : item.at("links").items()) {
                // Creates the entry even when the list of vertices is empty;
                // TheReferenceFileNamesOnlyCatalogueModelsAndLinks demands at least four points
                // for each.
                auto& points = out[model][link];
                for (const auto& v : entry.at("vertices")) {
                    points.emplace_back(v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>());
                }
            }
        }
        return out;
    }();
    return table;
}

// Links that have no reference of their own but share the hull of a link that has one.
const std::map<std::pair<std::string, std::string>, std::string>& shared_reference_owners() {
    // The key is the model and link being asked about, the value is the model to look in; the link
    // name stays the same. Link 6 comes from the Rizon 4 while links 0 to 5 come from the Rizon
    // 10, and link 7 is not redirected.
    static const std::map<std::pair<std::string, std::string>, std::string> table {
        {{"flexiv_rizon10s", "link0"}, "flexiv_rizon10"}, {{"flexiv_rizon10s", "link1"}, "flexiv_rizon10"},
        {{"flexiv_rizon10s", "link2"}, "flexiv_rizon10"}, {{"flexiv_rizon10s", "link3"}, "flexiv_rizon10"},
        {{"flexiv_rizon10s", "link4"}, "flexiv_rizon10"}, {{"flexiv_rizon10s", "link5"}, "flexiv_rizon10"},
        {{"flexiv_rizon10s", "link6"}, "flexiv_rizon4"},
    };
    return table;
}

// Returns null when a link has no reference, which sends the caller to the box rules. For
// flexiv_rizon10s and link6 the owner table gives flexiv_rizon4, and link6 is then looked up
// there. The pointer leads into the static table and stays valid.
const std::vector<Eigen::Vector3d>* reference_of(const std::string& model, const std::string& link) {
    const auto& all = reference_hulls();
    const auto owner = shared_reference_owners().find({model, link});
    const auto& source = owner == shared_reference_owners().end() ? model : owner->second;
    const auto found = all.find(source);
    if (found == all.end()) {
        return nullptr;
    }
    const auto points = found->second.find(link);
    return points == found->second.end() ? nullptr : &points->second;
}

// ABB arms without a reference -> the sibling whose link cross-sections they borrow.
const std::map<std::string, std::string>& joint_to_joint_siblings() {
    // A sibling must have a reference for each of its links and as many links as the arm that
    // borrows from it, since the test pairs them by index and stops otherwise.
    static const std::map<std::string, std::string> table {
        {"abb_irb1300_7_14", "abb_irb1600_6_12"},      {"abb_irb1300_10_115", "abb_irb1600_6_12"},
        {"abb_gofa_crb15000_10", "abb_irb1600_6_12"},  {"abb_irb2600_12_185", "abb_irb4600_60_205"},
        {"abb_irb6700_150_320", "abb_irb4600_60_205"},
    };
    return table;
}

// Each link's joint-to-joint span in its own frame at zero: its origin and the next joint's (the
// flange for the last link), from the arm's own kinematics.
std::vector<Eigen::AlignedBox3d> joint_spans(RobotArm& arm) {
    // Posing the arm overwrites its link frames, so the function needs an arm that the caller does
    // not mind having moved.
    const std::vector<double> zero(arm.degrees_of_freedom, 0.0);
    arm.forward_position(zero.data());
    std::vector<Eigen::AlignedBox3d> spans;
    for (std::size_t i = 0; i < arm.link_obstacles.size(); ++i) {
        // Starts as a single point at the link's own origin, so an axis along which the next joint
        // does not move away keeps a span of zero.
        Eigen::AlignedBox3d span(Eigen::Vector3d::Zero());
        // Brings the next joint's origin into this link's frame. Reading i + 1 requires one more
        // frame than there are links; the extra one is the flange.
        span.extend(arm.link_frames[i].inverse() * arm.link_frames[i + 1].translation());
        spans.push_back(span);
    }
    return spans;
}

}  // namespace

// Rebuilds the expected box from two measurements, the arm's own joint spans and the overhang of
// the sibling's reference hull, and compares it with the box the arm carries.
TEST(LinkHulls, ABBArmsWithoutAReferenceSpanJointToJointWithTheirSiblingsCrossSection) {
    for (const auto& [id, sibling_id] : joint_to_joint_siblings()) {
        const auto arm = make_arm(id);
        const auto sibling = make_arm(sibling_id);
        const auto spans = joint_spans(*arm);
        const auto sibling_spans = joint_spans(*sibling);
        ASSERT_EQ(arm->link_obstacles.size(), sibling->link_obstacles.size()) << id;
        for (std::size_t i = 0; i < arm->link_obstacles.size(); ++i) {
            const std::string where = id + " link " + std::to_string(i);
            const auto* reference = reference_of(sibling_id, sibling->link_obstacles[i].name);
            ASSERT_NE(reference, nullptr) << where;
            // Starts empty, so after the loop it is exactly the bounds of the reference points and
            // does not take in the origin.
            Eigen::AlignedBox3d real;
            for (const auto& p : *reference) {
                real.extend(p);
            }
            // The sibling's link stands out beyond its own joints by as much as this box does.
            const Eigen::Vector3d lo = spans[i].min() + (real.min() - sibling_spans[i].min());
            // With spans along z of 0 to 0.5 here and 0 to 0.7 on the sibling, and a real sibling
            // link from -0.1 to 0.85, the overhangs are -0.1 and 0.15, so this box must run from
            // -0.1 to 0.65.
            const Eigen::Vector3d hi = spans[i].max() + (real.max() - sibling_spans[i].max());
            const auto& hull = std::get<Convex>(arm->link_obstacles[i].collision);
            expect_whole_box(hull, ExpectedPart {8, {lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}}, where);
        }
    }
}

TEST(LinkHulls, AreClosedConvexAndContainTheRealLinkOrTheWholeStatedBox) {
    // References are found by name, so a renamed link would simply drop to the box check. Counting
    // the matches and comparing the total at the end exposes that.
    std::size_t with_reference = 0;
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        const auto& links = expected_links_of(id);
        ASSERT_EQ(arm->link_obstacles.size(), links.size()) << id;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const Obstacle& obstacle = arm->link_obstacles[i];
            const std::string where = id + " link " + std::to_string(i);
            EXPECT_EQ(obstacle.name, links[i].name) << where;
            EXPECT_EQ(obstacle.color, "000000") << where;
            // A tolerance of zero asks for exact equality: the hull's vertices are already in the
            // link's frame, with no offset left to apply.
            EXPECT_TRUE(obstacle.origin.isApprox(Frame::Identity(), 0.0)) << where;
            EXPECT_EQ(obstacle.safety_margin, 0.0f) << where;
            EXPECT_TRUE(obstacle.for_visual && obstacle.for_collision) << where;
            // Each obstacle points back at the arm that holds it, so a pointer carried over from
            // the static list or from another arm fails.
            EXPECT_EQ(obstacle.robot, arm.get()) << where;
            const auto hulls = hulls_of(obstacle);
            for (std::size_t k = 0; k < hulls.size(); ++k) {
                expect_closed_convex_hull(*hulls[k], where + " part " + std::to_string(k));
            }
            // The reference takes precedence over both the stated box and the sibling rule; a link
            // that has one never reaches those checks.
            if (const auto* reference = reference_of(id, links[i].name)) {
                // A reference is one hull of the whole link; ours must hold every point of it.
                ++with_reference;
                ASSERT_EQ(hulls.size(), 1u) << where;
                for (std::size_t p = 0; p < reference->size(); ++p) {
                    EXPECT_LT(height_above_hull(*hulls[0], (*reference)[p]), hull_plane_tolerance)
                        << where << " reference vertex " << p;
                }
                continue;
            }
            if (joint_to_joint_siblings().contains(id)) {
                continue;  // their own test below
            }
            // Parts are compared by position, so the stated parts must be listed in the order in
            // which the arm holds them.
            ASSERT_EQ(hulls.size(), links[i].parts.size()) << where;
            for (std::size_t k = 0; k < hulls.size(); ++k) {
                expect_whole_box(*hulls[k], links[i].parts[k], where + " part " + std::to_string(k));
            }
        }
    }
    // 209 reference links, and the Rizon 10S borrows seven of them.
    EXPECT_EQ(with_reference, 216u);
}

// Covers the opposite direction to the hull test, which starts from the catalogue and so would
// never ask for a misspelt model or link in the file.
TEST(LinkHulls, TheReferenceFileNamesOnlyCatalogueModelsAndLinks) {
    const auto ids = catalogue_ids();
    for (const auto& [model, links] : reference_hulls()) {
        // Stops the test before make_arm is asked for a model outside the catalogue.
        ASSERT_NE(std::find(ids.begin(), ids.end(), model), ids.end()) << model;
        const auto arm = make_arm(model);
        for (const auto& [link, points] : links) {
            const auto named = std::find_if(arm->link_obstacles.begin(), arm->link_obstacles.end(),
                                            [&](const Obstacle& o) { return o.name == link; });
            EXPECT_NE(named, arm->link_obstacles.end()) << model << " " << link;
            // Four points are the fewest that can enclose a volume.
            EXPECT_GE(points.size(), 4u) << model << " " << link;
        }
    }
    EXPECT_EQ(reference_hulls().size(), 29u);
}

TEST(LinkHulls, EveryLinkIsOneHull) {
    // The HC20's two-part link 2 now has a reference: one hull of the whole link.
    for (const auto& id : catalogue_ids()) {
        const auto arm = make_arm(id);
        for (std::size_t i = 0; i < arm->link_obstacles.size(); ++i) {
            // Other tests here read the shape with std::get<Convex>, which throws for a list of
            // hulls, so they rely on this holding.
            EXPECT_TRUE(std::holds_alternative<Convex>(arm->link_obstacles[i].collision)) << id << " link " << i;
        }
    }
}

TEST(LinkHulls, GP180VariantsShareFourHullsVertexForVertex) {
    // Links 3 and 4 differ between the two real arms, so each has its own (link 2 is declared
    // separately but the real links match).
    const auto& a = robots::YaskawaGP180::default_link_obstacles;
    const auto& b = robots::YaskawaGP180120::default_link_obstacles;
    // Compares the static lists directly, without building an arm. The equality is exact and
    // includes the order of vertices and triangles.
    for (std::size_t i : {0, 1, 5, 6}) {
        const auto& ha = std::get<Convex>(a[i].collision);
        const auto& hb = std::get<Convex>(b[i].collision);
        EXPECT_EQ(ha.vertices, hb.vertices) << "link " << i;
        EXPECT_EQ(ha.triangles, hb.triangles) << "link " << i;
    }
    for (std::size_t i : {3, 4}) {
        // Link 4 has the same stated box in both rows of the table above, so only the vertices can
        // show that the two hulls are distinct.
        EXPECT_NE(std::get<Convex>(a[i].collision).vertices, std::get<Convex>(b[i].collision).vertices);
    }
}

TEST(LinkHulls, FlexivArmsShareTheirHulls) {
    using robots::FlexivRizon10, robots::FlexivRizon10S, robots::FlexivRizon4, robots::FlexivRizon4S;
    // Compares the stored data, not the geometry: the same shape with its vertices in another
    // order counts as different.
    const auto same = [](const Obstacle& a, const Obstacle& b) {
        const auto& ha = std::get<Convex>(a.collision);
        const auto& hb = std::get<Convex>(b.collision);
        return ha.vertices == hb.vertices && ha.triangles == hb.triangles;
    };
    // Indices 0 to 5 pair each model with its S variant; links 6 and 7 follow other rules and are
    // checked one by one below.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(same(FlexivRizon4::default_link_obstacles[i], FlexivRizon4S::default_link_obstacles[i])) << i;
        EXPECT_TRUE(same(FlexivRizon10::default_link_obstacles[i], FlexivRizon10S::default_link_obstacles[i])) << i;
    }
    // Link 6: the real 4, 4S and 10 links differ; the 10S, without a reference, keeps the 4's.
    EXPECT_FALSE(same(FlexivRizon4::default_link_obstacles[6], FlexivRizon4S::default_link_obstacles[6]));
    EXPECT_FALSE(same(FlexivRizon4::default_link_obstacles[6], FlexivRizon10::default_link_obstacles[6]));
    EXPECT_TRUE(same(FlexivRizon4::default_link_obstacles[6], FlexivRizon10S::default_link_obstacles[6]));
    // Shows that the pairs above are two separate sets of hulls and not one set common to all four
    // arms.
    EXPECT_FALSE(same(FlexivRizon4::default_link_obstacles[5], FlexivRizon10::default_link_obstacles[5]));
    // Link 7: the S variants' long flange hull is one, the short ones differ.
    EXPECT_TRUE(same(FlexivRizon4S::default_link_obstacles[7], FlexivRizon10S::default_link_obstacles[7]));
    EXPECT_FALSE(same(FlexivRizon4::default_link_obstacles[7], FlexivRizon10::default_link_obstacles[7]));
    EXPECT_FALSE(same(FlexivRizon4::default_link_obstacles[7], FlexivRizon4S::default_link_obstacles[7]));
}

TEST(LinkHulls, ArmsCopyTheStaticHullsAndOwnThem) {
    robots::UniversalUR5e first;
    robots::UniversalUR5e second;
    const auto& statics = robots::UniversalUR5e::default_link_obstacles;
    for (std::size_t i = 0; i < statics.size(); ++i) {
        // The static hulls belong to no arm; the back pointer is set only in an arm's own copies.
        EXPECT_EQ(statics[i].robot, nullptr);
        EXPECT_EQ(first.link_obstacles[i].name, statics[i].name);
        EXPECT_EQ(std::get<Convex>(first.link_obstacles[i].collision).vertices,
                  std::get<Convex>(statics[i].collision).vertices);
        EXPECT_EQ(first.link_obstacles[i].robot, &first);
        EXPECT_EQ(second.link_obstacles[i].robot, &second);
    }

    // Equal vertices would also result from shared storage, so the test changes one arm's copy and
    // looks for the change elsewhere. The value 9 lies far outside any link of this arm and is
    // exact in floating point, which makes the comparison reliable.
    std::get<Convex>(first.link_obstacles[3].collision).vertices[0] = {9.0, 9.0, 9.0};
    first.link_obstacles[3].safety_margin = 0.5f;
    EXPECT_NE(std::get<Convex>(second.link_obstacles[3].collision).vertices[0][0], 9.0);
    EXPECT_NE(std::get<Convex>(statics[3].collision).vertices[0][0], 9.0);
    EXPECT_EQ(second.link_obstacles[3].safety_margin, 0.0f);

    // The cast does no check at run time; it relies on the clone of an arm being an arm. Cloning
    // the second arm, which was not altered, keeps the changes to the first out of this part.
    const auto clone = std::static_pointer_cast<RobotArm>(second.clone());
    std::get<Convex>(clone->link_obstacles[1].collision).vertices[0] = {7.0, 7.0, 7.0};
    EXPECT_NE(std::get<Convex>(second.link_obstacles[1].collision).vertices[0][0], 7.0);
    // A plain copy of the obstacles would leave these pointers at the arm that was cloned, so this
    // shows they are set anew.
    for (const auto& obstacle : clone->link_obstacles) {
        EXPECT_EQ(obstacle.robot, clone.get());
    }
}

TEST(LinkHulls, ModelsCanBeBuiltOnSeveralThreadsAtOnce) {
    // All eight slots exist before the first thread starts. The outer list never grows, so each
    // thread's reference to its slot stays valid, and no lock is needed because no two threads
    // share a slot.
    std::vector<std::vector<std::shared_ptr<RobotArm>>> built(8);
    std::vector<std::thread> threads;
    for (auto& arms : built) {
        threads.emplace_back([&arms] {
            for (int round = 0; round < 5; ++round) {
                for (const auto& id : catalogue_ids()) {
                    arms.push_back(make_arm(id));
                }
            }
        });
    }
    // Joining ends all writes before the results are read, and a thread object destroyed without
    // it would terminate the program. The assertions run only afterwards, on the main thread.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& arms : built) {
        ASSERT_EQ(arms.size(), 5 * catalogue_ids().size());
        for (const auto& arm : arms) {
            // Built after the threads have finished, as a model to compare with that no concurrent
            // construction could have disturbed.
            const auto reference = make_arm(arm->model);
            for (std::size_t i = 0; i < arm->link_obstacles.size(); ++i) {
                EXPECT_EQ(arm->link_obstacles[i].robot, arm.get());
                // Looking at the first hull is enough because EveryLinkIsOneHull requires each
                // link to have exactly one.
                EXPECT_EQ(hulls_of(arm->link_obstacles[i])[0]->vertices,
                          hulls_of(reference->link_obstacles[i])[0]->vertices);
            }
        }
    }
}
