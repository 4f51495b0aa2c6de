// The halt step: what one advance of the path time costs the interpreter's
// step while a stop comes to rest, and while the path ramps to a new
// override, on the linear planner's paths of the six-axis arm at 4 ms cycles
// (a joint move and a Cartesian line, at speed; the joint move near its
// end), and while a joint move
// resumes where it still speeds up on its own; and where the line fails at
// speed (the way on carried on from its latest set-points: its start, then
// each step along it), and the start of that way on a tight bend (the
// tool's acceleration mapped to the joints through the model). Counters:
// p50, p99 and the largest step in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "motion/HaltCurveLimits.h"
#include "motion/LinearHaltPath.h"
#include "motion/PathGenerator_02Linear.h"
#include "motion/PathHalt.h"
#include "motion/PathHaltExtension.h"
#include "motion/PathSampling.h"

namespace {

namespace PS = Corvane::Test::PathSampling;
using Corvane::Motion::PathHalt;
using Corvane::Programs::Command;
using Corvane::Programs::PathGenerator_02Linear;

constexpr std::int64_t NOMINAL_US = PS::CYCLE_MS * 1000;

// A planner with one window planned from home.
struct Planned {
    explicit Planned(std::shared_ptr<Command> const& command) : generator(PS::SMOOTH_CART, PS::SMOOTH_JOINT, 10)
    {
        PS::Limits limits = PS::EqualLimits();
        generator.m_Kinematic = Corvane::Test::PlannerLimits::Arm().clone();
        generator.Init(true, 50, true);
        generator.InitVelAcc(limits.jointVel.data(), limits.jointAcc.data(), limits.jointJerk.data(), limits.cartVel,
                             limits.cartAcc, limits.cartJerk, limits.oriVel, limits.oriAcc, limits.oriJerk);
        state = PS::Home();
        generator.SetFirstCmd(command, &state, 0, 1);
        generator.ComputePathStartThread();
        while (generator.m_Computing) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    PathGenerator_02Linear generator;
    Corvane::DataTypes::RobotState state;
};

std::shared_ptr<Command> JointMove()
{
    return PS::Joint({100, 30, -40, 80, 20, 90}, 100.0f, 0.0f);
}

std::shared_ptr<Command> Line()
{
    Corvane::DataTypes::RobotState target = PS::Home();
    target.tcp.SetTranslation(target.tcp.GetTranslation() + Corvane::DataTypes::Vector3{0, 300, 0});
    return std::make_shared<Corvane::Test::TargetCommand>(Command::CARTESIAN, target, 400.0f, 0.0f, 0.0f);
}

// A stop at speed; a stop as the path already slows down to its end (it
// keeps the path's own time law); a ramp to 10 % at speed; a resume from a
// stop made while the path still speeds up at its limits (its laws level
// out low and climb as the path lets them).
enum class Kind { Stop, StopNearEnd, Override, ResumeSpeedingUp, Failure };

// Runs the path to speed, then the halt or the ramp, timing each advance.
void HaltSteps(benchmark::State& state, std::shared_ptr<Command> const& command, Kind kind)
{
    Planned planned(command);
    if (!planned.generator.m_PathAvailable) {
        state.SkipWithError("no path");
        return;
    }
    Corvane::Motion::LinearHaltPath const path(planned.generator);
    std::vector<double> steps;
    steps.reserve(1 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        PathHalt halt;
        halt.SetLimits(planned.generator.GetLimits(), PS::DT);
        std::int64_t t = 0;
        auto const track = [&] {
            Corvane::Motion::HaltPoint point;
            path.Sample(t, point);
            float joints[9] = {};
            int index = 0;
            std::int64_t consumed = 0;
            Corvane::DataTypes::RobotState s = planned.state;
            planned.generator.GetJointPosition(t, t, PS::CYCLE_MS, s, -1.0, joints, index, consumed);
            halt.Track(t, path.IsCartesian() ? joints : point.joints.data());
        };
        // At speed: 0.6 s into the move; 0.11 s for the resume; 1.4 s into
        // the joint move (about 1.5 s long) near its end.
        std::int64_t const until = kind == Kind::ResumeSpeedingUp ? 110000 : kind == Kind::StopNearEnd ? 1400000 : 600000;
        for (; t < until; t += NOMINAL_US) {
            track();
        }
        t -= NOMINAL_US;
        std::int64_t nominal = NOMINAL_US;
        Corvane::Motion::PathHaltExtension way;
        Corvane::Motion::HaltPath const* on = &path;
        if (kind == Kind::Failure) {
            state.ResumeTiming();
            auto const begin = std::chrono::steady_clock::now();
            bool const begun = way.Begin(halt, planned.generator.GetLimits(), path.IsCartesian(),
                                         planned.generator.SamplingKinematic());
            auto const end = std::chrono::steady_clock::now();
            state.PauseTiming();
            steps.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
            if (!begun) {
                state.SkipWithError("no way on");
                return;
            }
            on = &way;
            halt.BeginStop();
        } else if (kind == Kind::Stop || kind == Kind::StopNearEnd) {
            halt.BeginStop();
        } else if (kind == Kind::Override) {
            nominal = NOMINAL_US / 10;
            halt.BeginOverride();
        } else {
            halt.BeginStop();
            for (int cycle = 0; cycle < 2000 && halt.GetMode() != PathHalt::Mode::AtRest; ++cycle) {
                t += halt.NextAdvance(path, nominal);
                track();
            }
            halt.Settle();
            halt.BeginResume();
        }
        state.ResumeTiming();
        for (int cycle = 0; cycle < 2000; ++cycle) {
            auto const begin = std::chrono::steady_clock::now();
            std::int64_t const advance = halt.NextAdvance(*on, nominal);
            auto const end = std::chrono::steady_clock::now();
            steps.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
            PathHalt::Mode const mode = halt.GetMode();
            if (mode == PathHalt::Mode::AtRest || mode == PathHalt::Mode::Idle) {
                break;
            }
            t += advance;
            if (kind == Kind::Failure) {
                Corvane::Motion::HaltPoint point;
                way.Sample(t, point);
                halt.Track(t, point.joints.data());
            } else {
                track();
            }
        }
    }
    std::sort(steps.begin(), steps.end());
    if (!steps.empty()) {
        auto const at = [&](double share) {
            return steps[std::min(steps.size() - 1, static_cast<std::size_t>(share * static_cast<double>(steps.size())))];
        };
        state.counters["p50_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = steps.back();
    }
}

void BM_HaltStopJointMove(benchmark::State& state) { HaltSteps(state, JointMove(), Kind::Stop); }
void BM_HaltStopLine(benchmark::State& state) { HaltSteps(state, Line(), Kind::Stop); }
void BM_HaltStopNearEndJointMove(benchmark::State& state) { HaltSteps(state, JointMove(), Kind::StopNearEnd); }
void BM_OverrideRampJointMove(benchmark::State& state) { HaltSteps(state, JointMove(), Kind::Override); }
void BM_OverrideRampLine(benchmark::State& state) { HaltSteps(state, Line(), Kind::Override); }
void BM_ResumeSpeedingUpJointMove(benchmark::State& state) { HaltSteps(state, JointMove(), Kind::ResumeSpeedingUp); }
void BM_FailureHaltLine(benchmark::State& state) { HaltSteps(state, Line(), Kind::Failure); }

// The sampler's equal limits as the motion limits a halt is given.
Corvane::Programs::MotionLimits EqualMotionLimits()
{
    Corvane::Programs::MotionLimits limits;
    PS::Limits const l = PS::EqualLimits();
    for (int j = 0; j < 9; ++j) {
        limits.jointVel[j] = l.jointVel[static_cast<std::size_t>(j)];
        limits.jointAcc[j] = l.jointAcc[static_cast<std::size_t>(j)];
        limits.jointAccInc[j] = l.jointJerk[static_cast<std::size_t>(j)];
    }
    limits.cartVel = l.cartVel;
    limits.cartAcc = l.cartAcc;
    limits.cartAccInc = l.cartJerk;
    limits.oriVel = l.oriVel;
    limits.oriAcc = l.oriAcc;
    limits.oriAccInc = l.oriJerk;
    return limits;
}

// The six-axis arm in the pose both bends start from.
auto BendArm()
{
    auto model = Corvane::Test::PlannerLimits::Arm();
    model.SetJoints(Corvane::Kinematic::JointArray{10, 10, 0, 0, 80, 0, 0, 0, 0}, false);
    return model;
}

// The start of the way on past a failure on a tight bend: the latest three
// set-points of the arm's tool on a circle of 10 mm radius at 100 mm/s.
void BM_FailureHaltBeginTightBend(benchmark::State& state)
{
    auto model = BendArm();
    Corvane::DataTypes::Matrix44 pose = model.position;
    double const x = pose.Data()[3];
    double const y = pose.Data()[7];
    double const z = pose.Data()[11];
    PathHalt halt;
    for (int i = -2; i <= 0; ++i) {
        double const angle = 100.0 * 0.004 * i / 10.0;
        pose.SetTranslation(static_cast<float>(x - 10.0 + 10.0 * std::cos(angle)),
                            static_cast<float>(y + 10.0 * std::sin(angle)), static_cast<float>(z));
        Corvane::Kinematic::JointArray joints{};
        model.SetPosition(pose, joints);
        halt.Track(std::int64_t{4000} * i, model.joints.data());
    }
    Corvane::Programs::MotionLimits const limits = EqualMotionLimits();
    Corvane::Motion::PathHaltExtension way;
    for (auto _ : state) {
        benchmark::DoNotOptimize(way.Begin(halt, limits, true, &model));
    }
}

// The start of the way on past a failure on a gentle bend whose curvature
// grows (300 mm/s, 700 mm/s^2 across the way rising at 4,000 mm/s^3): the
// change of the bend read from the set-points of the latest 60 ms at 4 ms.
void BM_FailureHaltBeginGentleBend(benchmark::State& state)
{
    auto model = BendArm();
    Corvane::DataTypes::Matrix44 pose = model.position;
    double const x = pose.Data()[3];
    double const y = pose.Data()[7];
    double const z = pose.Data()[11];
    PathHalt halt;
    Corvane::Kinematic::JointArray joints = model.joints;
    for (int i = -15; i <= 0; ++i) {
        double const u = 0.004 * i;
        pose.SetTranslation(static_cast<float>(x - (350.0 + 4000.0 / 6.0 * u) * u * u),
                            static_cast<float>(y + 300.0 * u), static_cast<float>(z));
        model.SetPosition(pose, joints);
        model.GetJoints(joints);
        halt.Track(std::int64_t{4000} * i, joints.data());
    }
    Corvane::Programs::MotionLimits const limits = EqualMotionLimits();
    Corvane::Motion::PathHaltExtension way;
    for (auto _ : state) {
        benchmark::DoNotOptimize(way.Begin(halt, limits, true, &model));
    }
}

// One step of a stop's law led by the tool inside a blend (the curvature of
// a 60 degree blend at 300 mm/s growing to its middle), from 300 mm/s to
// rest and again.
void BM_CurveCoastBlend(benchmark::State& state)
{
    using Corvane::Motion::HaltCurveLimits;
    double speed = 300.0;
    double acc = 0.0;
    double along = 0.0;
    for (auto _ : state) {
        double const k = std::min(0.012, 0.004 + 1.2e-4 * along);
        HaltCurveLimits::Bend const bend{k, k < 0.012 ? 1.2e-4 : 0.0};
        acc = HaltCurveLimits::CoastAcceleration(speed, acc, bend, bend, 1860.0, 9300.0, 0.004);
        speed += acc * 0.004;
        along += speed * 0.004;
        if (speed <= 1e-3) {
            speed = 300.0;
            acc = 0.0;
            along = 0.0;
        }
        benchmark::DoNotOptimize(acc);
    }
}

BENCHMARK(BM_HaltStopJointMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HaltStopLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HaltStopNearEndJointMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverrideRampJointMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverrideRampLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResumeSpeedingUpJointMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FailureHaltLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FailureHaltBeginTightBend);
BENCHMARK(BM_FailureHaltBeginGentleBend);
BENCHMARK(BM_CurveCoastBlend);

} // namespace

BENCHMARK_MAIN();
