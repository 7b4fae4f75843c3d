// Every motion kind judged from its samples, as a controller fed the positions sees them: point-
// to-point motions, linear motions, bimanual motions and sequences, without sections, with an
// approach, a retraction or both, at rest and smooth, by either method, with and without the
// tool's speed cutoff, on a six-axis arm, a seven-axis arm and the dual-arm YuMi. Each row plans
// a few draws: the cases that once broke it, then free draws. Every returned trajectory keeps
// the velocity, acceleration and jerk limits measured from its positions, moves no joint while
// reporting that it stands (or stands while reporting a speed), keeps the cutoff at every sample
// where one is set, and keeps each section's tool within its envelope: no further from the span
// between the section's ends than the same section at rest plus a tenth of its length, and, by the
// joint-space method, never further than its own length. Beside the table: an arm of a bimanual
// motion that has no section of its own stands still while the other arm's runs, so it must start
// (before a retraction) or end (after an approach) at rest, or the motion is refused, naming it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "controller_view.hpp"
#include "temporary_home.hpp"

#include <orvalt/environment/environment.hpp>
#include <orvalt/motions/any_motion.hpp>
#include <orvalt/motions/bimanual_motion.hpp>
#include <orvalt/motions/linear_motion.hpp>
#include <orvalt/motions/motion.hpp>
#include <orvalt/planner/planner.hpp>
#include <orvalt/planner/sections/linear_section.hpp>
#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/flexiv.hpp>
#include <orvalt/robots/models/ufactory.hpp>

using namespace orvalt;

namespace {

enum class Kind { Point, Linear, Bimanual, Sequence };
enum class ArmKind { SixAxis, SevenAxis, YuMi };
enum class Sections { None, Approach, Retraction, Both };
using Method = LinearSection::Approximation;

struct Row {
    Kind kind;
    ArmKind arm;
    Sections sections;
    Method method;
    bool smooth;
    bool cutoff;
};

//! The cap on the tool's speed of the rows that set one, m/s.
constexpr double cutoff = 0.05;
//! Free draws of each row, after the cases that once broke it.
constexpr int free_draws = 2;

bool has_retraction(const Row& row) { return row.sections == Sections::Retraction || row.sections == Sections::Both; }
bool has_approach(const Row& row) { return row.sections == Sections::Approach || row.sections == Sections::Both; }

std::vector<Row> table() {
    std::vector<Row> rows;
    const auto with_sections = [&rows](Kind kind, ArmKind arm, bool cutoffs) {
        for (const bool cut : {false, true}) {
            if (cut && !cutoffs) {
                continue;
            }
            rows.push_back({kind, arm, Sections::None, Method::Never, false, cut});
            for (const auto sections : {Sections::Approach, Sections::Retraction, Sections::Both}) {
                for (const auto method : {Method::Never, Method::Always}) {
                    for (const bool smooth : {false, true}) {
                        rows.push_back({kind, arm, sections, method, smooth, cut});
                    }
                }
            }
        }
    };
    for (const auto arm : {ArmKind::SixAxis, ArmKind::SevenAxis}) {
        with_sections(Kind::Point, arm, true);
        rows.push_back({Kind::Linear, arm, Sections::None, Method::Never, false, false});
        with_sections(Kind::Sequence, arm, true);
    }
    with_sections(Kind::Bimanual, ArmKind::YuMi, false);
    return rows;
}

std::string row_text(const Row& row) {
    const char* kinds[] = {"Motion", "LinearMotion", "Bimanual", "Sequence"};
    const char* arms[] = {"SixAxis", "SevenAxis", "YuMi"};
    const char* sections[] = {"NoSections", "Approach", "Retraction", "Both"};
    std::string name = std::string(kinds[static_cast<int>(row.kind)]) + "_" + arms[static_cast<int>(row.arm)] + "_" +
                       sections[static_cast<int>(row.sections)];
    if (row.sections != Sections::None) {
        name += row.method == Method::Always ? "_JointSpace" : "_Cartesian";
        name += row.smooth ? "_Smooth" : "_AtRest";
    }
    return name + (row.cutoff ? "_Cutoff" : "");
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return row_text(info.param); }

//! A failing row is printed by its name rather than as bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row_text(row); }

//! A start, a goal and the offset of every section.
struct Draw {
    std::vector<double> start;
    std::vector<double> goal;
    Frame offset;
};

//! The cases that once broke the rows of each arm: a retraction that handed on a state the generator
//! ran past a velocity limit from (six-axis), a smooth joint-space retraction that drove the tool
//! back behind its start (seven-axis), arms whose smooth sections ended at different times (YuMi),
//! and a smooth Cartesian approach that handed the rest of the motion the Jacobian's state where
//! the solver had also moved the arm along its self-motion, past the jerk limit at the junction
//! (YuMi).
std::vector<Draw> known_cases(ArmKind arm) {
    switch (arm) {
    case ArmKind::SixAxis:
        return {{{0.4546051812577754, 0.542897233699841, 0.17752728363399006, -0.8516454677661396, -0.09919184262341751,
                  0.4742438194426595},
                 {1.2330263691086634, 1.7190887657606593, -0.5609829433212399, 0.9587313404990003, 0.3340776552449536,
                  -1.398624370632131},
                 Frame::from_translation(-0.05395701154271015, -0.003251805002485258, 0.08413124668995259)}};
    case ArmKind::SevenAxis: {
        const std::vector<double> start {-1.5226584330622057,  -1.1449518779504149,  0.46217759159101118,
                                         0.057141328475828743, -0.29775904089228367, 0.95259691218771592,
                                         -0.4332837543716041};
        std::vector<double> goal = start;
        goal[0] += 0.6;
        return {{start, goal, Frame::from_translation(0, 0, -0.002)}};
    }
    case ArmKind::YuMi:
        break;
    }
    return {{{-0.6382541795107004, -0.9272761364126747, 0.6027404246751908, 0.28119965605920205, 1.34372643914846,
              0.9645203523232582, 0.4587615176712023, -0.01869546991501192, -0.5651620097678334, 0.8825713030986222,
              0.1395322325604531, -0.014402806606314655, -0.04190484115774984, -1.5618509647908918},
             {0.8223522499433487, -0.259979508242695, -0.3863038608081282, -0.918325263387473, 0.6627270391578843,
              -0.1715933512396901, -0.9794160830210883, -1.0415176249081384, -1.3169633216716479, 0.6204029128961239,
              -0.4685581244418726, -0.46623102917892467, 1.0476797792148325, 0.18644001582173653},
             Frame::from_translation(0, 0, -0.002)},
            {{0.7722471339421444, -0.13085119828371075, 0.7556800780226229, 0.5177949485146434, -0.6379712767802816,
              1.1485107882907395, -0.2656062758115838, 1.537220387832991, -0.13074572839284024, -1.4206159446149558,
              -1.1553794814035585, -1.7189647163381703, 1.5380018447303765, -0.30617790175618875},
             {0.4469519503322205, -1.262284477719207, 0.025561069371457367, -0.622828133100805, -0.9055398733076802,
              0.6376948899962737, 0.40408507937194915, 1.4264603854634659, -0.5162889403986757, 1.513783342282956,
              0.37991811903679806, 2.9821729050042096, 0.8417030922360316, -1.615828117087234},
             Frame::from_translation(0, 0, -0.01)}};
}

//! Collision-free starts and goals in the middle of the joint ranges, sections of 1 cm and 5 cm
//! leaving the tool backwards and a little sideways; the same for every row of an arm.
std::vector<Draw> draws(ArmKind arm, const std::shared_ptr<Robot>& robot, Environment& environment) {
    std::vector<Draw> result = known_cases(arm);
    std::mt19937 generator(17 + static_cast<std::uint32_t>(arm));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto low = robot->get_min_position();
    const auto high = robot->get_max_position();
    const auto free_joints = [&] {
        std::vector<double> q(low.size());
        for (int attempt = 0; attempt < 50; ++attempt) {
            for (std::size_t j = 0; j < q.size(); ++j) {
                q[j] = low[j] + (0.15 + 0.7 * unit(generator)) * (high[j] - low[j]);
            }
            if (!environment.check_collision(robot, q)) {
                break;
            }
        }
        return q;
    };
    for (int k = 0; k < free_draws; ++k) {
        const double length = k == 0 ? 0.01 : 0.05;
        Draw draw {free_joints(), free_joints(), Frame::Identity()};
        draw.offset =
            Frame::from_translation((unit(generator) - 0.5) * length, (unit(generator) - 0.5) * length, -length);
        result.push_back(std::move(draw));
    }
    return result;
}

//! Where one section lies in a planned trajectory, and which arm's joints it moves.
struct SectionSpan {
    std::shared_ptr<RobotArm> arm;
    std::size_t first_joint;
    bool retraction;
    std::size_t begin;
    std::size_t end;
};

double distance_from_span(const Eigen::Vector3d& point, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    const Eigen::Vector3d ab = b - a;
    const double along = ab.squaredNorm() > 0.0 ? std::clamp((point - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0) : 0.0;
    return (point - (a + along * ab)).norm();
}

std::vector<double> slice(const std::vector<double>& values, std::size_t first, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(first),
            values.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

//! How far the tool of the trajectory's samples [begin, end] strays from the span between the
//! near end's and the far end's tool positions.
double largest_stray(const SectionSpan& span, const Trajectory& trajectory, const Eigen::Vector3d& near,
                     const Eigen::Vector3d& far) {
    const std::size_t count = span.arm->get_degrees_of_freedom();
    double largest = 0.0;
    for (std::size_t i = span.begin; i <= span.end; ++i) {
        const Frame tcp = span.arm->calculate_tcp(slice(trajectory.positions[i], span.first_joint, count));
        largest = std::max(largest, distance_from_span(tcp.translation(), near, far));
    }
    return largest;
}

//! The section's envelope, against the same section planned at rest from the same near end.
std::optional<std::string> envelope_fault(const SectionSpan& span, const Trajectory& trajectory,
                                          const LinearSection& section, const std::shared_ptr<Environment>& environment,
                                          double delta_time) {
    const std::size_t count = span.arm->get_degrees_of_freedom();
    const auto near_joints =
        slice(trajectory.positions[span.retraction ? span.begin : span.end], span.first_joint, count);
    const Frame near_tcp = span.arm->calculate_tcp(near_joints);
    const Eigen::Vector3d near = near_tcp.translation();
    const Eigen::Vector3d far = (near_tcp * section.offset).translation();
    const double length = (far - near).norm();
    LinearSection rest = section;
    rest.smooth_transition = false;
    const auto at_rest = span.retraction
                             ? motion::plan_linear_section<true>(span.arm, environment, rest, near_joints, delta_time)
                             : motion::plan_linear_section<false>(span.arm, environment, rest, near_joints, delta_time);
    if (!at_rest) {
        return "the same section at rest is refused: " + at_rest.error().description;
    }
    const double stray = largest_stray(span, trajectory, near, far);
    const double rest_stray =
        largest_stray({span.arm, 0, span.retraction, 0, at_rest->positions.size() - 1}, *at_rest, near, far);
    if (stray > rest_stray + 0.1 * length + 1e-9) {
        return "the section's tool strays " + std::to_string(stray) + " m from its span, at rest " +
               std::to_string(rest_stray) + " m, length " + std::to_string(length) + " m";
    }
    if (section.approximation == Method::Always && stray > length + 1e-9) {
        return "the joint-space section's tool strays " + std::to_string(stray) + " m, beyond its length of " +
               std::to_string(length) + " m";
    }
    return std::nullopt;
}

LinearSection section_of(const Row& row, const Frame& offset) {
    LinearSection section;
    section.offset = offset;
    section.approximation = row.method;
    section.smooth_transition = row.smooth;
    return section;
}

test::ControllerLimits limits_of(const Robot& robot) {
    return {robot.get_max_velocity(), robot.get_max_acceleration(), robot.get_max_jerk()};
}

struct Scene {
    test::TemporaryHome home {"orvalt-every-motion-kind"};
    std::shared_ptr<Robot> robot;
    std::shared_ptr<Environment> environment;
    std::shared_ptr<Planner> planner;

    explicit Scene(ArmKind arm) {
        switch (arm) {
        case ArmKind::SixAxis:
            robot = std::make_shared<robots::ABBIRB260012185>();
            break;
        case ArmKind::SevenAxis:
            robot = std::make_shared<robots::FlexivRizon4>();
            break;
        case ArmKind::YuMi:
            robot = std::make_shared<robots::ABBYuMiIRB14000>();
            break;
        }
        environment = std::make_shared<Environment>(robot);
        planner = std::make_shared<Planner>(environment);
    }
};

class EveryMotionKind : public ::testing::TestWithParam<Row> {
protected:
    //! The faults of one returned trajectory of the row, whose sections lie in the pieces that its
    //! junctions split it into: the retraction first, the approach last.
    void judge(const Scene& scene, const Trajectory& trajectory, const std::vector<SectionSpan>& arms,
               bool sections_apply, const Frame& offset, std::optional<double> speed_cap, const std::string& what) {
        const Row& row = GetParam();
        const auto fault = test::controller_fault(trajectory, limits_of(*scene.robot));
        EXPECT_FALSE(fault) << what << ": " << *fault;
        if (speed_cap) {
            const auto arm = std::dynamic_pointer_cast<RobotArm>(scene.robot);
            for (std::size_t i = 0; i < trajectory.positions.size(); ++i) {
                const double speed = arm->calculate_tcp_speed(trajectory.positions[i], trajectory.velocities[i]);
                ASSERT_LE(speed, *speed_cap * (1.0 + 1e-6))
                    << what << ": the tool at sample " << i << " of " << trajectory.positions.size();
            }
        }
        if (!sections_apply) {
            return;
        }
        const auto joins = test::junctions(trajectory);
        const std::size_t pieces = 1 + has_retraction(row) + has_approach(row);
        ASSERT_EQ(joins.size() + 1, pieces) << what;
        const LinearSection section = section_of(row, offset);
        for (const auto& arm : arms) {
            for (const bool retraction : {true, false}) {
                if (!(retraction ? has_retraction(row) : has_approach(row))) {
                    continue;
                }
                SectionSpan span = arm;
                span.retraction = retraction;
                span.begin = retraction ? 0 : joins.back();
                span.end = retraction ? joins.front() - 1 : trajectory.positions.size() - 1;
                const auto fault =
                    envelope_fault(span, trajectory, section, scene.environment, scene.planner->delta_time);
                EXPECT_FALSE(fault) << what << (retraction ? ", retraction of " : ", approach of ") << arm.arm->name
                                    << ": " << *fault;
            }
        }
    }
};

Motion point_motion(const Row& row, const Scene& scene, const Draw& draw) {
    Motion motion("row", scene.robot, draw.start, draw.goal);
    if (has_retraction(row)) {
        motion.linear_retraction = section_of(row, draw.offset);
    }
    if (has_approach(row)) {
        motion.linear_approach = section_of(row, draw.offset);
    }
    if (row.cutoff) {
        motion.cartesian_tcp_speed_cutoff = cutoff;
    }
    return motion;
}

BimanualMotion bimanual_motion(const Row& row, const Scene& scene, const Draw& draw) {
    const auto dual = std::dynamic_pointer_cast<robots::DualArm>(scene.robot);
    const std::size_t nl = dual->left->get_degrees_of_freedom();
    const std::size_t nr = dual->right->get_degrees_of_freedom();
    MultiRobotPoint start {{dual->left->name, slice(draw.start, 0, nl)},
                           {dual->right->name, slice(draw.start, nl, nr)}};
    MultiRobotPoint goal {{dual->left->name, slice(draw.goal, 0, nl)}, {dual->right->name, slice(draw.goal, nl, nr)}};
    BimanualMotion motion("row", dual, start, goal);
    const MultiRobotLinearSection both {{dual->left->name, section_of(row, draw.offset)},
                                        {dual->right->name, section_of(row, draw.offset)}};
    if (has_retraction(row)) {
        motion.linear_retraction = both;
    }
    if (has_approach(row)) {
        motion.linear_approach = both;
    }
    return motion;
}

TEST_P(EveryMotionKind, KeepsEveryLimitSeenFromItsSamples) {
    const Row row = GetParam();
    Scene scene(row.arm);
    std::vector<SectionSpan> arms;
    if (const auto dual = std::dynamic_pointer_cast<robots::DualArm>(scene.robot)) {
        arms = {{dual->left, 0, true, 0, 0}, {dual->right, dual->left->get_degrees_of_freedom(), true, 0, 0}};
    } else {
        arms = {{std::dynamic_pointer_cast<RobotArm>(scene.robot), 0, true, 0, 0}};
    }
    const std::optional<double> speed_cap = row.cutoff ? std::optional<double>(cutoff) : std::nullopt;
    int judged = 0;
    int draw_index = 0;
    for (const Draw& draw : draws(row.arm, scene.robot, *scene.environment)) {
        const std::string what = "draw " + std::to_string(draw_index++);
        scene.planner->set_seed(7);
        std::vector<std::expected<Trajectory, PlanningError>> results;
        switch (row.kind) {
        case Kind::Point:
            results.push_back(scene.planner->plan(point_motion(row, scene, draw)));
            break;
        case Kind::Bimanual:
            results.push_back(scene.planner->plan(bimanual_motion(row, scene, draw)));
            break;
        case Kind::Linear: {
            const auto arm = std::dynamic_pointer_cast<RobotArm>(scene.robot);
            const Frame goal = Frame::from_translation(0.05, -0.03, 0.04) * arm->calculate_tcp(draw.start);
            results.push_back(
                scene.planner->plan(LinearMotion("row", scene.robot, draw.start, CartesianWaypoint(goal))));
            break;
        }
        case Kind::Sequence: {
            const auto arm = std::dynamic_pointer_cast<RobotArm>(scene.robot);
            const Frame above = Frame::from_translation(0.0, 0.0, 0.05) * arm->calculate_tcp(draw.goal);
            auto planned = scene.planner->plan(std::vector<AnyMotion> {
                point_motion(row, scene, draw), LinearMotion("up", scene.robot, draw.goal, CartesianWaypoint(above))});
            if (!planned) {
                results.push_back(std::unexpected(planned.error()));
            } else {
                for (auto& trajectory : *planned) {
                    results.push_back(std::move(trajectory));
                }
            }
            break;
        }
        }
        for (std::size_t k = 0; k < results.size(); ++k) {
            if (!results[k]) {
                // A smooth section asks for a speed where the cutoff cannot reach; a sequence
                // answers for the motion that it could not plan with a code of its own.
                if (row.cutoff && row.smooth && row.sections != Sections::None && row.kind != Kind::Sequence) {
                    EXPECT_EQ(results[k].error().code, PlanningError::NotSupported.code)
                        << results[k].error().description;
                }
                continue;
            }
            ++judged;
            const bool first_motion = k == 0;
            judge(scene, *results[k], arms, first_motion && row.kind != Kind::Linear, draw.offset,
                  first_motion ? speed_cap : std::nullopt, what + ", trajectory " + std::to_string(k));
        }
    }
    if (!(row.cutoff && row.smooth && row.sections != Sections::None)) {
        EXPECT_GT(judged, 0) << "no draw of the row was planned";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EveryMotionKind, ::testing::ValuesIn(table()), row_name);

struct YuMiScene {
    test::TemporaryHome home {"orvalt-bimanual-sections"};
    std::shared_ptr<robots::DualArm> robot = std::make_shared<robots::ABBYuMiIRB14000>();
    std::shared_ptr<Planner> planner = std::make_shared<Planner>(std::make_shared<Environment>(robot));
    const std::vector<double> left_start {-0.638, -0.927, 0.603, 0.281, 1.344, 0.965, 0.459};
    const std::vector<double> right_start {-0.019, -0.565, 0.883, 0.140, -0.014, -0.042, -1.562};
    const std::vector<double> left_goal {0.822, -0.260, -0.386, -0.918, 0.663, -0.172, -0.979};
    const std::vector<double> right_goal {-1.042, -1.317, 0.620, -0.469, -0.466, 1.048, 0.186};
};

Waypoint moving(const std::vector<double>& position) {
    std::vector<double> velocity(position.size(), 0.0);
    velocity[0] = 0.2;
    return Waypoint(position, velocity, std::vector<double>(position.size(), 0.0));
}

TEST(BimanualSections, AnArmWithoutASectionMustStandAtRestWhileTheOtherArmsRuns) {
    LinearSection section;
    section.offset = Frame::from_translation(0, 0, -0.02);
    section.smooth_transition = false;
    for (const bool retraction : {true, false}) {
        for (const bool right_moves : {false, true}) {
            for (const bool left_has_section : {false, true}) {
                YuMiScene scene;
                const std::string left = scene.robot->left->name;
                const std::string right = scene.robot->right->name;
                MultiRobotPoint start {{left, scene.left_start}, {right, scene.right_start}};
                MultiRobotPoint goal {{left, scene.left_goal}, {right, scene.right_goal}};
                (retraction ? start : goal)[right] = right_moves
                                                         ? moving(retraction ? scene.right_start : scene.right_goal)
                                                         : Waypoint(retraction ? scene.right_start : scene.right_goal);
                BimanualMotion motion("both", scene.robot, start, goal);
                if (left_has_section) {
                    (retraction ? motion.linear_retraction : motion.linear_approach) =
                        MultiRobotLinearSection {{left, section}};
                }
                scene.planner->set_seed(5);
                const auto planned = scene.planner->plan(motion);
                const std::string what = std::string(retraction ? "retraction" : "approach") +
                                         (right_moves ? ", the right arm moving" : ", the right arm at rest") +
                                         (left_has_section ? ", the left arm's section" : ", no section");
                if (right_moves && left_has_section) {
                    ASSERT_FALSE(planned) << what;
                    EXPECT_EQ(planned.error().code, PlanningError::NotSupported.code) << what;
                    const std::string& message = planned.error().description;
                    EXPECT_NE(message.find("'" + right + "'"), std::string::npos) << message;
                    EXPECT_NE(message.find(retraction ? "no linear retraction" : "no linear approach"),
                              std::string::npos)
                        << message;
                } else if (!right_moves) {
                    EXPECT_TRUE(planned) << what << ": " << planned.error().description;
                }
            }
        }
    }
}

//! A seven-axis arm's smooth Cartesian section, whose numeric solver moves the arm along its
//! self-motion as it follows the line, hands the rest of the motion the state its own samples
//! continue: planned from the Jacobian alone, the junction's jerk was 1.12 (retraction) and 1.28
//! (approach) times the limit.
TEST(SevenAxisSmoothSections, JoinAtTheStateTheirSamplesContinue) {
    struct Case {
        bool retraction;
        std::vector<double> start;
        std::vector<double> goal;
        Frame offset;
    };
    const std::vector<Case> cases {
        {true,
         {-2.5814500827031175, -0.47751484689684937, 1.3782947341061673, 0.6761121257002964, 3.4902937225940236,
          2.185373483991219, 2.852603219601687},
         {2.241905515729307, -1.0079710272796856, -2.614181464839652, 1.8717073310359216, -2.089661971243321,
          0.8248679949598146, 4.109180972550498},
         Frame::from_translation(-0.028558780273140377, -0.0709054708486214, -0.06447332993607348)},
        {false,
         {2.098326472220579, -0.8540084105133531, -1.4157143879563487, 1.4999141287426743, -0.3331734012985918,
          2.321053325073022, -4.200005042948404},
         {2.0331717058014838, 0.4368853680773931, -2.990801067547972, 1.2423728658587327, -3.6553420250725286,
          1.6870372892527936, -1.634300812323762},
         Frame::from_translation(0.05853145972210695, 0.05398466911640182, -0.06049565044854038)},
    };
    test::TemporaryHome home {"orvalt-seven-axis-joins"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retraction ? "retraction" : "approach");
        const auto robot = std::make_shared<robots::UfactoryXArm7>();
        Planner planner(std::make_shared<Environment>(robot));
        planner.set_seed(7);
        Motion motion("join", robot, c.start, c.goal);
        LinearSection section;
        section.offset = c.offset;
        section.smooth_transition = true;
        (c.retraction ? motion.linear_retraction : motion.linear_approach) = section;
        const auto planned = planner.plan(motion);
        ASSERT_TRUE(planned) << planned.error().description;
        const auto joins = test::junctions(*planned);
        ASSERT_EQ(joins.size(), 1U);
        // The section joins at speed, so that the state handed on is the one in question.
        const auto& joining = planned->velocities[joins.front()];
        EXPECT_TRUE(std::any_of(joining.begin(), joining.end(), [](double v) { return v != 0.0; }));
        const auto fault = test::controller_fault(*planned, limits_of(*robot));
        EXPECT_FALSE(fault) << *fault;
    }
}

}  // namespace
