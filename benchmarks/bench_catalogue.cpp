// Catalogue models: forward kinematics with all link frames, the Jacobian and inverse
// kinematics, one model per solver kind (UR5e: UR analytic, GP12: OPW analytic, HC10: numeric).
// FANUC and Flexiv: the M-20iB/25 (OPW analytic), the CRX-30iA (numeric, offset wrist) and the
// seven-axis Rizon arms (numeric), whose success rates from the middle of the limits are the
// success_% counters of the MiddleReference runs. ABB: the IRB1200 5/90 (OPW analytic), the GoFa
// (numeric, offset wrist) and the seven-axis YuMi arm (numeric).
//
//   build-release/benchmarks/bench_catalogue --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <Eigen/Geometry>

#include <orvalt/robots/models/abb.hpp>
#include <orvalt/robots/models/fanuc.hpp>
#include <orvalt/robots/models/flexiv.hpp>
#include <orvalt/robots/models/franka.hpp>
#include <orvalt/robots/models/kinova.hpp>
#include <orvalt/robots/models/kuka.hpp>
#include <orvalt/robots/models/mecademic.hpp>
#include <orvalt/robots/models/ufactory.hpp>
#include <orvalt/robots/models/universal_robots.hpp>
#include <orvalt/robots/models/yaskawa.hpp>

using namespace orvalt;

namespace {

constexpr std::size_t samples = 1024;

std::vector<std::vector<double>> random_positions(const RobotArm& arm, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<double>> positions(samples, std::vector<double>(arm.degrees_of_freedom));
    for (auto& q : positions) {
        for (std::size_t i = 0; i < q.size(); ++i) {
            q[i] = std::uniform_real_distribution<double>(arm.min_position[i], arm.max_position[i])(rng);
        }
    }
    return positions;
}

template <class Model>
void BM_ForwardPosition(benchmark::State& state) {
    Model arm;
    const auto positions = random_positions(arm, 1);
    std::size_t i = 0;
    for (auto _ : state) {
        arm.forward_position(positions[i++ % samples].data());
        benchmark::DoNotOptimize(arm.link_frames.data());
        benchmark::ClobberMemory();
    }
}

template <class Model>
void BM_ForwardVelocityAcceleration(benchmark::State& state) {
    Model arm;
    const auto positions = random_positions(arm, 2);
    const auto velocities = random_positions(arm, 3);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % samples;
        arm.forward_velocity(positions[k].data(), velocities[k].data());
        arm.forward_acceleration(positions[k].data(), velocities[k].data(), velocities[(k + 1) % samples].data());
        benchmark::DoNotOptimize(arm.link_accelerations.data());
        benchmark::ClobberMemory();
    }
}

template <class Model>
void BM_Jacobian(benchmark::State& state) {
    Model arm;
    arm.forward_position(random_positions(arm, 4)[0].data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(arm.calculate_jacobian());
    }
}

//! Targets reached by random poses; the reference is the pose itself moved by `spread` rad
//! per joint, or, for a negative spread, the middle of the limits. success_% counts the solves
//! that return a solution, reached_% those whose solution puts the tool within 1e-5 m and
//! 1e-5 rad of the target (checked after the timed loop).
template <class Model>
void BM_InverseKinematics(benchmark::State& state, double spread) {
    Model arm;
    const auto positions = random_positions(arm, 5);
    std::vector<Frame> targets;
    std::vector<std::vector<double>> references;
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (const auto& q : positions) {
        targets.push_back(arm.calculate_tcp(q));
        auto reference = q;
        for (auto& value : reference) {
            value += spread * noise(rng);
        }
        references.push_back(spread < 0 ? arm.default_reference() : reference);
    }
    std::size_t i = 0;
    std::size_t solved = 0;
    std::vector<std::vector<double>> found(samples);
    for (auto& q : found) {
        q.reserve(arm.degrees_of_freedom);
    }
    for (auto _ : state) {
        const std::size_t k = i++ % samples;
        const auto result = arm._inverse_kinematics(targets[k], references[k]);
        solved += result.best.has_value();
        if (result.best) {
            found[k] = result.best->joint_position;
        }
        benchmark::DoNotOptimize(result);
    }
    state.counters["success_%"] = 100.0 * static_cast<double>(solved) / static_cast<double>(i);
    const std::size_t visited = std::min(i, samples);
    std::size_t reached = 0;
    for (std::size_t k = 0; k < visited; ++k) {
        if (!found[k].empty()) {
            const Frame pose = arm.calculate_tcp(found[k]);
            const double turn = Eigen::AngleAxisd(pose.linear().transpose() * targets[k].linear()).angle();
            reached += (pose.translation() - targets[k].translation()).norm() < 1e-5 && turn < 1e-5;
        }
    }
    state.counters["reached_%"] = 100.0 * static_cast<double>(reached) / static_cast<double>(visited);
}

void BM_InverseKinematicsURAnalytic(benchmark::State& state) {
    BM_InverseKinematics<robots::UniversalUR5e>(state, 0.1);
}
void BM_InverseKinematicsOPWAnalytic(benchmark::State& state) { BM_InverseKinematics<robots::YaskawaGP12>(state, 0.1); }
void BM_InverseKinematicsNumericNearReference(benchmark::State& state) {
    BM_InverseKinematics<robots::YaskawaHC10>(state, 0.1);
}
void BM_InverseKinematicsNumericMiddleReference(benchmark::State& state) {
    BM_InverseKinematics<robots::YaskawaHC10>(state, -1.0);
}

template <class Model>
void BM_InverseKinematicsNearReference(benchmark::State& state) {
    BM_InverseKinematics<Model>(state, 0.1);
}
template <class Model>
void BM_InverseKinematicsMiddleReference(benchmark::State& state) {
    BM_InverseKinematics<Model>(state, -1.0);
}

}  // namespace

BENCHMARK(BM_ForwardPosition<robots::UniversalUR5e>);
BENCHMARK(BM_ForwardPosition<robots::YaskawaGP12>);
BENCHMARK(BM_ForwardPosition<robots::YaskawaHC10>);
BENCHMARK(BM_ForwardVelocityAcceleration<robots::UniversalUR5e>);
BENCHMARK(BM_Jacobian<robots::UniversalUR5e>);
BENCHMARK(BM_InverseKinematicsURAnalytic);
BENCHMARK(BM_InverseKinematicsOPWAnalytic);
BENCHMARK(BM_InverseKinematicsNumericNearReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsNumericMiddleReference)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ForwardPosition<robots::FanucM20iB25>);
BENCHMARK(BM_ForwardPosition<robots::FanucCRX30iA>);
BENCHMARK(BM_ForwardPosition<robots::FlexivRizon4>);
BENCHMARK(BM_ForwardVelocityAcceleration<robots::FlexivRizon4>);
BENCHMARK(BM_Jacobian<robots::FlexivRizon4>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::FanucM20iB25>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::FanucCRX30iA>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FanucCRX30iA>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsNearReference<robots::FlexivRizon4>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FlexivRizon4>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FlexivRizon4S>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FlexivRizon10>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FlexivRizon10S>)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_ForwardPosition<robots::ABBIRB1200590>);
BENCHMARK(BM_ForwardPosition<robots::ABBGoFaCRB1500010>);
BENCHMARK(BM_ForwardPosition<robots::ABBYuMiIRB14000::Arm>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::ABBIRB1200590>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::ABBGoFaCRB1500010>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::ABBGoFaCRB1500010>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsNearReference<robots::ABBYuMiIRB14000::Arm>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::ABBYuMiIRB14000::Arm>)->Unit(benchmark::kMicrosecond);

// The KR6 R700 sixx (closed form) and the Panda (numeric) stand for the Franka, Kinova, KUKA,
// Mecademic and UFACTORY arms; every seven-axis arm among them is also solved from the middle of
// its limits.
BENCHMARK(BM_ForwardPosition<robots::KukaKR6R700sixx>);
BENCHMARK(BM_ForwardPosition<robots::FrankaPanda>);
BENCHMARK(BM_ForwardVelocityAcceleration<robots::FrankaPanda>);
BENCHMARK(BM_Jacobian<robots::FrankaPanda>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::KukaKR6R700sixx>);
BENCHMARK(BM_InverseKinematicsNearReference<robots::FrankaPanda>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::FrankaPanda>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::KinovaGen37DoF>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::KukaIiwa7>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InverseKinematicsMiddleReference<robots::UfactoryXArm7>)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
