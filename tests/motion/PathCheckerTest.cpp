// Plans and samples whole windows the way the interpolator does (4 ms
// cycles, one window after the other where the planner stops exactly) and
// checks the motion a robot would see: the path ends on its last target;
// per cycle the tool's speed and every joint's speed stay within 1 % of
// their limits and the accelerations (second differences) within 10 %;
// inside a blend the speed never drops below 90 % of the slower neighbour's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PlannerLimits.h"
#include "TargetCommand.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathElementMainBase.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/CommandCircular.h"

using namespace Corvane;
using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;
using Kinematic::JointArray;
using Programs::Command;
using Programs::PathGenerator_02Linear;
using Test::PlannerLimits;
using Test::TargetCommand;
using Arm = Kinematic::RobotKinematicArticulatedArm6Axis;

namespace {

constexpr long CYCLE_MS = 4;
constexpr double DT = CYCLE_MS / 1000.0;
constexpr float SMOOTH_CART = 100.0f; // mm at 100 % smoothing
constexpr float SMOOTH_JOINT = 20.0f; // degrees at 100 % smoothing

struct Limits {
    std::array<float, 9> jointVel;
    std::array<float, 9> jointAcc;
    std::array<float, 9> jointJerk;
    float cartVel = 500.0f;
    float cartAcc = 2000.0f;
    float cartJerk = 10000.0f;
    float oriVel = 180.0f;
    float oriAcc = 720.0f;
    float oriJerk = 3600.0f;
};

Limits EqualLimits()
{
    Limits l;
    l.jointVel.fill(PlannerLimits::JOINT_VEL);
    l.jointAcc.fill(360.0f);
    l.jointJerk.fill(2000.0f);
    return l;
}

// A slower orientation, so that the wrist that follows it stays within its
// joint limits.
Limits SlowOrientation()
{
    Limits l = EqualLimits();
    l.oriVel = 60.0f;
    l.oriAcc = 200.0f;
    l.oriJerk = 1000.0f;
    return l;
}

Limits UnequalLimits()
{
    Limits l = EqualLimits();
    l.jointVel = {90, 30, 120, 45, 150, 60, 90, 90, 90};
    l.jointAcc = {360, 80, 500, 150, 600, 200, 360, 360, 360};
    l.jointJerk = {2000, 400, 3000, 900, 3000, 1000, 2000, 2000, 2000};
    return l;
}

RobotState StateAt(JointArray const& joints)
{
    Arm arm = PlannerLimits::Arm();
    arm.SetJoints(joints, false);
    RobotState state;
    std::copy(joints.begin(), joints.end(), state.jointSetPoints);
    arm.GetPosition(state);
    state.UpdateABC();
    return state;
}

RobotState const& Home()
{
    static RobotState const home = StateAt({0, 0, 0, 0, 90, 0});
    return home;
}

// The start pose moved by an offset and turned about base z by `turnDeg`.
RobotState Moved(Vector3 const& offset, float turnDeg = 0.0f)
{
    RobotState to = Home();
    to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, turnDeg);
    to.tcp.SetTranslation(Home().tcp.GetTranslation() + offset);
    to.UpdateABC();
    return to;
}

std::shared_ptr<Command> Line(Vector3 const& offset, float velocity, float smooth, float turnDeg = 0.0f)
{
    return std::make_shared<TargetCommand>(Command::CARTESIAN, Moved(offset, turnDeg), velocity, 0.0f, smooth);
}

std::shared_ptr<Command> Joint(JointArray const& joints, float velPercent, float smooth)
{
    RobotState target;
    std::copy(joints.begin(), joints.end(), target.jointSetPoints);
    return std::make_shared<TargetCommand>(Command::JOINT, target, 0.0f, velPercent, smooth);
}

std::shared_ptr<Command> Arc(Vector3 const& helper, Vector3 const& end, float velocity, float smooth)
{
    auto arc = std::make_shared<Programs::CommandCircular>();
    Vector3 const origin = Home().tcp.GetTranslation();
    arc->m_HelperPoint = origin + helper;
    arc->m_EndPoint = origin + end;
    arc->m_TargetABC[0] = Home().A;
    arc->m_TargetABC[1] = Home().B;
    arc->m_TargetABC[2] = Home().C;
    arc->m_Velocity = velocity;
    arc->m_Acceleration = 100.0f;
    arc->m_Smooth = smooth;
    return arc;
}

// The corner of two 150 mm lines at the given turn, in the x-y plane.
std::vector<std::shared_ptr<Command>> Corner(double turnDeg, float velocity, float smooth)
{
    double const a = turnDeg * 3.141592653589793 / 180.0;
    Vector3 const first{0, 150, 0};
    Vector3 const second = first + Vector3{static_cast<float>(150.0 * std::sin(a)),
                                           static_cast<float>(150.0 * std::cos(a)), 0};
    return {Line(first, velocity, smooth), Line(second, velocity, 0)};
}

struct Blend {
    double from;       // path time, s
    double to;
    double lowerSpeed; // the slower neighbour's speed at the blend
};

struct Sample {
    std::array<double, 9> joints;
    Vector3 position;
    Matrix44 pose;
};

struct Trace {
    std::vector<Sample> samples; // one per cycle, the start state first
    std::vector<Blend> blends;
    int windows = 0;
};

// Runs the commands window by window, as the interpolator does. A window the
// planner refuses ends the run; with `refusal` given that is no failure and
// the refusal's text is stored there.
Trace Execute(std::vector<std::shared_ptr<Command>> const& commands, Limits const& limits,
              std::string* refusal = nullptr)
{
    PathGenerator_02Linear gen(SMOOTH_CART, SMOOTH_JOINT, 10);
    gen.m_Kinematic = PlannerLimits::Arm().clone();
    gen.Init(true, 50, true);
    auto jointVel = limits.jointVel;
    auto jointAcc = limits.jointAcc;
    auto jointJerk = limits.jointJerk;
    gen.InitVelAcc(jointVel.data(), jointAcc.data(), jointJerk.data(), limits.cartVel, limits.cartAcc,
                   limits.cartJerk, limits.oriVel, limits.oriAcc, limits.oriJerk);
    Arm model = PlannerLimits::Arm();

    Trace run;
    RobotState state = Home();
    auto record = [&](RobotState const& s) {
        Sample sample;
        std::copy_n(s.jointSetPoints, 9, sample.joints.begin());
        JointArray joints;
        std::copy_n(s.jointSetPoints, 9, joints.begin());
        model.SetJoints(joints, false);
        sample.pose = model.position;
        sample.position = model.position.GetTranslation();
        run.samples.push_back(sample);
    };
    record(state);
    int const n = static_cast<int>(commands.size());
    int index = 0;
    while (index < n) {
        ++run.windows;
        gen.SetFirstCmd(commands[static_cast<std::size_t>(index)], &state, index, index + 1);
        for (int i = index + 1; i < n; ++i) {
            gen.SetNextCmd(commands[static_cast<std::size_t>(i)], i, i + 1);
        }
        gen.ComputePathStartThread();
        while (gen.m_Computing) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!gen.m_PathAvailable && refusal != nullptr) {
            *refusal = gen.GetErrorText();
            return run;
        }
        EXPECT_TRUE(gen.m_PathAvailable) << gen.GetErrorText();
        if (!gen.m_PathAvailable) {
            return run;
        }
        // Where the blends of this window lie on the time axis of the run.
        double const offset = static_cast<double>(run.samples.size() - 1) * DT;
        auto const& elements = gen.GetElements();
        auto const& ends = gen.GetEndTimes();
        for (std::size_t k = 1; k + 1 < elements.size(); k += 2) {
            run.blends.push_back({offset + ends[k - 1] / 1000.0, offset + ends[k] / 1000.0,
                                  std::min(elements[k - 1]->GetVel(), elements[k + 1]->GetVel())});
        }
        std::int64_t base = 0;
        int result = -1;
        for (int cycle = 0; cycle < 100000 && result == -1; ++cycle) {
            int command = 0;
            std::int64_t consumed = 0;
            result = gen.GetJointPosition(base, base + CYCLE_MS * 1000, CYCLE_MS, state, -1.0, state.jointSetPoints,
                                          command, consumed);
            base += consumed;
            record(state);
            state.tcp = run.samples.back().pose;
        }
        EXPECT_GT(result, index);
        index = result;
    }
    return run;
}

// The largest ratio to its limit seen so far, per derivative.
struct Worst {
    double speed = 0.0;
    double acc = 0.0;
    double jerk = 0.0;
    void Add(std::vector<double> const& values, double limitSpeed, double limitAcc, double limitJerk)
    {
        // values: one position per cycle.
        for (std::size_t c = 1; c < values.size(); ++c) {
            speed = std::max(speed, std::fabs(values[c] - values[c - 1]) / DT / limitSpeed);
        }
        for (std::size_t c = 2; c < values.size(); ++c) {
            acc = std::max(acc, std::fabs(values[c] - 2 * values[c - 1] + values[c - 2]) / (DT * DT) / limitAcc);
        }
        for (std::size_t c = 3; c < values.size(); ++c) {
            double const third = values[c] - 3 * values[c - 1] + 3 * values[c - 2] - values[c - 3];
            jerk = std::max(jerk, std::fabs(third) / (DT * DT * DT) / limitJerk);
        }
    }
};

// Speeds per cycle along a path given by per-cycle points.
template <typename Distance> std::vector<double> Speeds(Trace const& run, Distance distance)
{
    std::vector<double> speeds;
    for (std::size_t c = 1; c < run.samples.size(); ++c) {
        speeds.push_back(distance(run.samples[c - 1], run.samples[c]) / DT);
    }
    return speeds;
}

struct Window {
    char const* name;
    std::vector<std::shared_ptr<Command>> commands;
    Limits limits;
    float velocity; // highest programmed speed: mm/s, or the joint fraction
    int windows;    // windows the planner splits the commands into
};

double g_WorstJerk = 0.0;

class PathChecker : public testing::TestWithParam<int> {};

std::vector<Window> const& Windows()
{
    static std::vector<Window> const windows{
        {"corner 30", Corner(30, 200, 50), EqualLimits(), 200, 1},
        {"corner 90", Corner(90, 200, 50), EqualLimits(), 200, 1},
        // Too tight to pass at speed: an exact stop.
        {"corner 90, 5 mm blend", Corner(90, 200, 5), EqualLimits(), 200, 2},
        {"corner 150", Corner(150, 200, 50), EqualLimits(), 200, 2},
        {"reversal", {Line({0, 150, 0}, 200, 50), Line({0, 50, 0}, 200, 0)}, EqualLimits(), 200, 2},
        {"line, arc, line",
         {Line({0, 100, 0}, 150, 30), Arc({40, 140, 0}, {0, 180, 0}, 150, 30), Line({-100, 180, 0}, 150, 0)},
         EqualLimits(),
         150,
         1},
        {"zero-length middle segment",
         {Line({0, 100, 0}, 200, 50), Line({0, 100, 0}, 200, 50), Line({100, 100, 0}, 200, 0)},
         EqualLimits(),
         200,
         3},
        {"short last segment", {Line({0, 150, 0}, 200, 50), Line({2, 150, 0}, 200, 0)}, EqualLimits(), 200, 2},
        {"short straight last segment", {Line({0, 150, 0}, 200, 50), Line({0, 152, 0}, 200, 0)}, EqualLimits(), 200,
         1},
        {"turning line", {Line({0, 100, 0}, 200, 0, 90)}, SlowOrientation(), 200, 1},
        {"500 to 50 mm/s through a 5 mm blend",
         {Line({0, 200, 0}, 500, 5), Line({100, 200, 0}, 50, 0)},
         EqualLimits(),
         500,
         2},
        {"500 to 50 mm/s through a 50 mm blend",
         {Line({0, 300, 0}, 500, 50), Line({50, 387, 0}, 50, 0)},
         EqualLimits(),
         500,
         1},
        {"joint corner",
         {Joint({30, 0, 0, 0, 90, 0}, 80, 100), Joint({30, 30, -20, 0, 90, 0}, 80, 100),
          Joint({-10, 20, -20, 20, 60, 0}, 80, 0)},
         EqualLimits(),
         0.8f,
         1},
        // At 90 % the jerk limit of the second joint would hold the moves
        // to under half their speed in the blend, which is replaced by an
        // exact stop then; at 80 % it is kept.
        {"unequal joint limits",
         {Joint({30, 10, 20, 10, 100, 20}, 80, 100), Joint({40, 20, 40, -10, 60, 50}, 80, 0)},
         UnequalLimits(),
         0.8f,
         1},
        {"short joint move after a long one",
         {Joint({60, 0, 0, 0, 90, 0}, 100, 50), Joint({61, 2, 0, 0, 90, 0}, 100, 0)},
         EqualLimits(),
         1.0f,
         2},
    };
    return windows;
}

TEST_P(PathChecker, KeepsEveryLimitAndEndsExactly)
{
    Window const& window = Windows()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(window.name);
    Trace const run = Execute(window.commands, window.limits);
    ASSERT_GT(run.samples.size(), 3u);
    EXPECT_EQ(run.windows, window.windows);
    bool const joint = window.commands.front()->m_Type == Command::JOINT;
    Limits const& l = window.limits;

    // Ends exactly on the last target.
    auto const& last = dynamic_cast<Programs::Command&>(*window.commands.back());
    RobotState start = Home();
    RobotState target;
    float v = 0, pct = 0, acc = 0, smooth = 0;
    const_cast<Programs::Command&>(last).GetTargetPosition(&start, &target, v, pct, acc, smooth);
    Sample const& end = run.samples.back();
    if (joint) {
        for (int j = 0; j < 9; ++j) {
            EXPECT_NEAR(end.joints[j], target.jointSetPoints[j], 1e-3) << "joint " << j + 1;
        }
    } else {
        EXPECT_NEAR((end.position - target.tcp.GetTranslation()).Length(), 0.0f, 2e-3f);
        EXPECT_TRUE(end.pose.Equals(target.tcp, 2e-3f));
    }

    Worst worst;
    Worst tool;
    // Every joint, on every path.
    for (int j = 0; j < 6; ++j) {
        std::vector<double> values;
        for (auto const& s : run.samples) {
            values.push_back(s.joints[j]);
        }
        Worst one;
        double const share = joint ? window.velocity : 1.0;
        one.Add(values, l.jointVel[j] * share, l.jointAcc[j], l.jointJerk[j]);
        EXPECT_LE(one.speed, 1.01) << "joint " << j + 1 << " speed";
        if (joint) {
            EXPECT_LE(one.acc, 1.10) << "joint " << j + 1 << " acceleration";
            worst.jerk = std::max(worst.jerk, one.jerk);
        }
    }
    if (!joint) {
        // The tool along the path: speed and acceleration vectors.
        auto const speeds = Speeds(run, [](Sample const& a, Sample const& b) {
            return static_cast<double>((b.position - a.position).Length());
        });
        double maxSpeed = 0.0;
        for (double const s : speeds) {
            maxSpeed = std::max(maxSpeed, s);
        }
        EXPECT_LE(maxSpeed, window.velocity * 1.01);
        double maxAcc = 0.0;
        double maxJerk = 0.0;
        auto const& s = run.samples;
        for (std::size_t c = 2; c < s.size(); ++c) {
            Vector3 const second = s[c].position - s[c - 1].position * 2.0f + s[c - 2].position;
            maxAcc = std::max(maxAcc, static_cast<double>(second.Length()) / (DT * DT));
            if (c >= 3) {
                Vector3 const third =
                    s[c].position - s[c - 1].position * 3.0f + s[c - 2].position * 3.0f - s[c - 3].position;
                maxJerk = std::max(maxJerk, static_cast<double>(third.Length()) / (DT * DT * DT));
            }
        }
        EXPECT_LE(maxAcc, l.cartAcc * 1.10) << "tool acceleration";
        worst.jerk = std::max(worst.jerk, maxJerk / l.cartJerk);

        // The orientation: turn per cycle and its change.
        std::vector<double> turns;
        for (std::size_t c = 1; c < s.size(); ++c) {
            Vector3 axis;
            float angle = 0.0f;
            (s[c - 1].pose.Inverse() * s[c].pose).GetAxisAngle(&axis, &angle);
            turns.push_back(angle);
        }
        double maxTurn = 0.0;
        double maxTurnAcc = 0.0;
        for (std::size_t c = 0; c < turns.size(); ++c) {
            maxTurn = std::max(maxTurn, turns[c] / DT);
            if (c > 0) {
                maxTurnAcc = std::max(maxTurnAcc, std::fabs(turns[c] - turns[c - 1]) / (DT * DT));
            }
        }
        EXPECT_LE(maxTurn, l.oriVel * 1.01) << "orientation speed";
        EXPECT_LE(maxTurnAcc, l.oriAcc * 1.10) << "orientation acceleration";
    }
    g_WorstJerk = std::max(g_WorstJerk, worst.jerk);

    // Inside a blend the speed keeps to the slower neighbour's.
    auto const pathSpeeds = Speeds(run, [joint](Sample const& a, Sample const& b) {
        if (!joint) {
            return static_cast<double>((b.position - a.position).Length());
        }
        double sum = 0.0;
        for (int j = 0; j < 9; ++j) {
            sum += (b.joints[j] - a.joints[j]) * (b.joints[j] - a.joints[j]);
        }
        return std::sqrt(sum);
    });
    for (Blend const& blend : run.blends) {
        for (std::size_t c = 0; c < pathSpeeds.size(); ++c) {
            // The speed of cycle c is measured between the samples c and c + 1.
            double const from = static_cast<double>(c) * DT;
            double const to = from + DT;
            if (from >= blend.from && to <= blend.to) {
                EXPECT_GE(pathSpeeds[c], 0.9 * blend.lowerSpeed) << "in the blend at " << to << " s";
            }
        }
    }
    std::printf("[ checker  ] %-40s cycles %5zu, worst jerk ratio %.1f\n", window.name, run.samples.size() - 1,
                worst.jerk);
}

INSTANTIATE_TEST_SUITE_P(Windows, PathChecker, testing::Range(0, static_cast<int>(Windows().size())),
                         [](testing::TestParamInfo<int> const& info) {
                             std::string name;
                             for (char const c : std::string(Windows()[static_cast<std::size_t>(info.param)].name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });


// Seeded random programs on the six-axis arm: joint, linear, circular and
// relative moves with blends, at speeds up to the limits. Every robot joint
// keeps its velocity and acceleration limits on every path, Cartesian or
// not, and every program ends on its last target.
//
// Noise floor of the check: the set-points are floats (about 1e-5 degrees
// near 100 degrees), so a first difference over one 4 ms cycle is exact to
// about 0.003 deg/s and a second difference to about 2.5 deg/s^2 (0.7 % of
// 360 deg/s^2). Differences of a jerk-limited motion are averages of its
// velocity and acceleration over the cycles and never exceed their maxima.
// The planner keeps 3 % of the speed and 10 % of the acceleration in hand;
// what comes nearest to the bounds are single cycles where an arc meets its
// blend (up to 2.6 % over the acceleration limit in this set). The bounds
// are 1 % on speed and 5 % on acceleration.
struct RandomProgram {
    std::vector<std::shared_ptr<Command>> commands;
    RobotState target; // the last command's target
};

RandomProgram MakeRandomProgram(std::mt19937& random)
{
    auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    RandomProgram program;
    RobotState current = Home();
    int const count = 2 + static_cast<int>(random() % 3);
    float previousSmooth = 0.0f;
    for (int i = 0; i < count; ++i) {
        bool const last = i + 1 == count;
        float const smooth = last || random() % 3 == 0 ? 0.0f : static_cast<float>(uniform(0.0, 100.0));
        float const velocity = static_cast<float>(uniform(30.0, PlannerLimits::CART_VEL));
        int const kind = static_cast<int>(random() % 4);
        if (kind == 0) {
            // Joint move.
            JointArray const joints{static_cast<float>(uniform(-40, 40)), static_cast<float>(uniform(-20, 20)),
                                    static_cast<float>(uniform(-20, 20)), static_cast<float>(uniform(-40, 40)),
                                    static_cast<float>(uniform(50, 120)), static_cast<float>(uniform(-40, 40))};
            program.commands.push_back(Joint(joints, static_cast<float>(uniform(20, 100)), smooth));
            current = StateAt(joints);
        } else if (kind == 3) {
            // Circular move through a helper point, in a plane through the
            // current position.
            Vector3 const from = current.tcp.GetTranslation();
            double const radius = uniform(5.0, 80.0);
            double const a = uniform(0.0, 6.283);
            Vector3 const u{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f};
            Vector3 const w{0.0f, 0.0f, static_cast<float>(uniform(-1.0, 1.0) < 0 ? -1.0 : 1.0)};
            Vector3 const centre = from + u * static_cast<float>(radius);
            double const sweep = uniform(0.5, 3.0);
            auto point = [&](double angle) {
                return centre - u * static_cast<float>(radius * std::cos(angle)) +
                       Vector3::Cross(w, u) * static_cast<float>(radius * std::sin(angle));
            };
            auto arc = std::make_shared<Programs::CommandCircular>();
            arc->m_HelperPoint = point(sweep / 2.0);
            arc->m_EndPoint = point(sweep);
            arc->m_TargetABC[0] = current.A;
            arc->m_TargetABC[1] = current.B;
            arc->m_TargetABC[2] = current.C;
            arc->m_Velocity = velocity;
            arc->m_Acceleration = 100.0f;
            arc->m_Smooth = smooth;
            program.commands.push_back(arc);
            current.tcp.SetTranslation(point(sweep));
        } else {
            // Linear move to a position near home (kind 1), or relative to
            // the current one (kind 2). The tool turns only on a move that
            // starts and ends with an exact stop: a blend does not carry the
            // turn's rate from one move to the next.
            RobotState to = current;
            Vector3 const offset{static_cast<float>(uniform(-150, 150)), static_cast<float>(uniform(-150, 150)),
                                 static_cast<float>(uniform(-100, 100))};
            if (smooth == 0.0f && previousSmooth == 0.0f) {
                to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, static_cast<float>(uniform(-30, 30)));
                to.tcp.RotateAxisAngle(Vector3{1, 0, 0}, static_cast<float>(uniform(-20, 20)));
            }
            to.tcp.SetTranslation((kind == 1 ? Home() : current).tcp.GetTranslation() + offset);
            to.UpdateABC();
            program.commands.push_back(
                std::make_shared<TargetCommand>(Command::CARTESIAN, to, velocity, 0.0f, smooth));
            current = to;
        }
        previousSmooth = smooth;
    }
    program.target = current;
    return program;
}

TEST(PathCheckerRandom, EveryJointKeepsItsLimitsOnRandomPrograms)
{
    constexpr int PROGRAMS = 200;
    std::mt19937 random(20261213u);
    Limits const limits = EqualLimits();
    int executed = 0;
    int refused = 0;
    double worstSpeed = 0.0;
    double worstAcc = 0.0;
    for (int p = 0; p < PROGRAMS; ++p) {
        RandomProgram const program = MakeRandomProgram(random);
        SCOPED_TRACE("program " + std::to_string(p));
        std::string refusal;
        Trace const run = Execute(program.commands, limits, &refusal);
        if (!refusal.empty()) {
            // Only the kinematic's own errors refuse a path.
            EXPECT_NE(refusal.find("refused before motion"), std::string::npos) << refusal;
            ++refused;
        } else {
            ++executed;
            Sample const& end = run.samples.back();
            if (program.commands.back()->m_Type == Command::JOINT) {
                for (int j = 0; j < 6; ++j) {
                    EXPECT_NEAR(end.joints[j], program.target.jointSetPoints[j], 1e-3) << "joint " << j + 1;
                }
            } else {
                EXPECT_NEAR((end.position - program.target.tcp.GetTranslation()).Length(), 0.0f, 2e-3f);
            }
        }
        for (int j = 0; j < 6; ++j) {
            std::vector<double> values;
            for (auto const& s : run.samples) {
                values.push_back(s.joints[j]);
            }
            Worst one;
            one.Add(values, limits.jointVel[j], limits.jointAcc[j], limits.jointJerk[j]);
            EXPECT_LE(one.speed, 1.01) << "joint " << j + 1 << " speed";
            EXPECT_LE(one.acc, 1.05) << "joint " << j + 1 << " acceleration";
            worstSpeed = std::max(worstSpeed, one.speed);
            worstAcc = std::max(worstAcc, one.acc);
        }
    }
    // The set is meant to move: most programs stay clear of singularities.
    EXPECT_GE(executed, PROGRAMS * 3 / 4);
    std::printf("[ checker  ] %d random programs: %d run, %d refused; worst joint speed %.3f, acceleration %.3f of "
                "the limit\n",
                PROGRAMS, executed, refused, worstSpeed, worstAcc);
}

} // namespace
