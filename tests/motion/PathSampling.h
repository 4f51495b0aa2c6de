#pragma once

// Plans and samples whole programs the way the interpolator does (4 ms
// cycles, one window after the other where the planner stops exactly) on
// the six-axis arm, measures every quantity a robot would see (the tool's
// position, its orientation, each joint) against its limits, and makes
// seeded random programs. Shared by the path checker test and the path
// limits benchmark.
//
// Noise floor of the measurement. The set-points are floats: a joint value
// below 128 degrees is exact to 3.8e-6 degrees, and the time within an
// element (float ms) to a few 1e-8 s; the tool's pose comes from float
// kinematics. Speeds are first differences over one cycle, accelerations
// second differences over one cycle, jerks third differences over
// JERK_CYCLES cycles (12 ms, so that the rounding, amplified eightfold in a
// third difference, stays near 1 % of the limits). The largest readings of
// acceleration and jerk on straight moves at a constant rate (the checker
// measures them) are held in the *_FLOOR constants below; against the
// planner tests' limits they come to:
//   joints:      0.3 % of 360 deg/s^2, 0.9 % of 2000 deg/s^3
//   tool:        0.4 % of 2000 mm/s^2, 1.5 % of 10000 mm/s^3
//   orientation: 0.2 % of 720 deg/s^2, 0.6 % of 3600 deg/s^3
// Speeds read within 0.01 % of the limits. Differences of a motion that
// keeps its limits are weighted averages of its speed, acceleration or jerk
// over the cycles they span and never exceed their maxima: so a ratio above
// 1 plus the floor is a fault.
//
// The floors are the test arm's, near its home. Elsewhere the set-points
// may be coarser: on the sample arm (examples/sim: joints at 20 to 70
// degrees, the tool near 600 mm out, lower Cartesian limits) the tool's
// sampled position strays up to about 1e-4 mm from its planned motion (the
// float inverse kinematics, float joints and float forward kinematics), and
// a line at its limits reads its tool's jerk up to some 8 % above the limit
// over three cycles. MeasureNoiseFloors reads an arm's floors on its moves;
// JerkCyclesFor gives the span over which its jerk readings keep their
// noise within JERK_NOISE_SHARE of the limits (a third difference's noise
// falls with the cube of its span), and Measure reads jerks over it.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "PlannerLimits.h"
#include "TargetCommand.h"
#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/PathElementSplineBase.h"
#include "motion/PathGenerator_02Linear.h"
#include "programs/CommandCircular.h"
#include "programs/CommandRelative.h"

namespace Corvane::Test::PathSampling {

constexpr long CYCLE_MS = 4;
constexpr double DT = CYCLE_MS / 1000.0;
// Cycles between the samples of a jerk's third difference.
constexpr int JERK_CYCLES = 3;
constexpr float SMOOTH_CART = 100.0f; // mm at 100 % smoothing
constexpr float SMOOTH_JOINT = 20.0f; // degrees at 100 % smoothing

// The noise floors of acceleration and jerk (units per s^2 and s^3).
constexpr double JOINT_ACC_FLOOR = 1.0;
constexpr double JOINT_JERK_FLOOR = 18.0;
constexpr double TOOL_ACC_FLOOR = 8.0;
constexpr double TOOL_JERK_FLOOR = 150.0;
constexpr double ORI_ACC_FLOOR = 1.5;
constexpr double ORI_JERK_FLOOR = 20.0;

// The share of a jerk limit a reading's noise may take: the room a jerk of
// at most 1.02 times the limit leaves.
constexpr double JERK_NOISE_SHARE = 0.02;
// The longest span (cycles) a jerk is read over.
constexpr int MAX_JERK_CYCLES = 12;

// The noise floors of one arm: how far its readings of acceleration and of
// the jerk over JERK_CYCLES may lie off the motion, units per s^2 and s^3.
// The defaults are the test arm's as stated above (read at constant rates);
// MeasureNoiseFloors reads another arm's.
struct NoiseFloors {
    double toolAcc = TOOL_ACC_FLOOR;
    double toolJerk = TOOL_JERK_FLOOR;
    double oriAcc = ORI_ACC_FLOOR;
    double oriJerk = ORI_JERK_FLOOR;
    double jointAcc = JOINT_ACC_FLOOR;
    double jointJerk = JOINT_JERK_FLOOR;
};

struct Limits {
    std::array<float, 9> jointVel;
    std::array<float, 9> jointAcc;
    std::array<float, 9> jointJerk;
    float cartVel = PlannerLimits::CART_VEL;
    float cartAcc = 2000.0f;
    float cartJerk = 10000.0f;
    float oriVel = 180.0f;
    float oriAcc = 720.0f;
    float oriJerk = 3600.0f;
};

// The planner tests' limits, the same for every joint.
inline Limits EqualLimits()
{
    Limits l;
    l.jointVel.fill(PlannerLimits::JOINT_VEL);
    l.jointAcc.fill(360.0f);
    l.jointJerk.fill(2000.0f);
    return l;
}

// The right-angle corner's limits: the tool at 300 mm/s, the joints ten
// times as free as the equal limits, so the tool's limits lead throughout.
inline Limits ToolLedLimits()
{
    Limits l = EqualLimits();
    l.cartVel = 300.0f;
    for (auto* joint : {&l.jointVel, &l.jointAcc, &l.jointJerk}) {
        for (float& v : *joint) {
            v *= 10.0f;
        }
    }
    return l;
}

inline DataTypes::RobotState StateAt(Kinematic::JointArray const& joints)
{
    auto arm = PlannerLimits::Arm();
    arm.SetJoints(joints, false);
    DataTypes::RobotState state;
    std::copy(joints.begin(), joints.end(), state.jointSetPoints);
    arm.GetPosition(state);
    state.UpdateABC();
    return state;
}

inline DataTypes::RobotState const& Home()
{
    static DataTypes::RobotState const home = StateAt({0, 0, 0, 0, 90, 0});
    return home;
}

inline std::shared_ptr<Programs::Command> Joint(Kinematic::JointArray const& joints, float velPercent, float smooth)
{
    DataTypes::RobotState target;
    std::copy(joints.begin(), joints.end(), target.jointSetPoints);
    return std::make_shared<TargetCommand>(Programs::Command::JOINT, target, 0.0f, velPercent, smooth);
}

// A circular command through `helper` to `end` (base frame) that keeps the
// orientation of `keep`.
inline std::shared_ptr<Programs::CommandCircular> ArcKeeping(DataTypes::RobotState const& keep,
                                                             DataTypes::Vector3 const& helper,
                                                             DataTypes::Vector3 const& end, float velocity,
                                                             float smooth)
{
    auto arc = std::make_shared<Programs::CommandCircular>();
    arc->m_HelperPoint = helper;
    arc->m_EndPoint = end;
    arc->m_TargetABC[0] = keep.A;
    arc->m_TargetABC[1] = keep.B;
    arc->m_TargetABC[2] = keep.C;
    arc->m_Velocity = velocity;
    arc->m_Acceleration = 100.0f;
    arc->m_Smooth = smooth;
    return arc;
}

struct Sample {
    std::array<double, 9> joints;
    DataTypes::Vector3 position;
    DataTypes::Matrix44 pose;
    bool cartesian; // sampled from a Cartesian path (the start: from the first window)
};

struct Blend {
    double from; // path time, s
    double to;
    // The lowest speed the blend is planned at: the lower of its speeds at
    // its ends, where its neighbours meet it, or its middle speed where it
    // dips.
    double lowerSpeed;
    bool cartesian;
};

struct Trace {
    std::vector<Sample> samples; // one per cycle, the start state first
    std::vector<Blend> blends;
    int windows = 0;
    // Why the run ended early: the planner's refusal, or a window that did
    // not advance. Empty when it ran to the end.
    std::string error;
};

// What a program runs on: the kinematic model (the planner and the
// measurement use clones of it), the state every program starts from, the
// smoothing distances at 100 % and the planner's look-ahead.
struct Robot {
    std::shared_ptr<Kinematic::RobotKinematic const> arm;
    DataTypes::RobotState home;
    float smoothCart = SMOOTH_CART;
    float smoothJoint = SMOOTH_JOINT;
    int lookAhead = 10;
    // Worker threads the planner shares its walks out to (none: alone).
    Motion::PlanningPool* pool = nullptr;
};

// The planner tests' arm, starting at Home().
inline Robot const& TestRobot()
{
    static Robot const robot{std::make_shared<Kinematic::RobotKinematicArticulatedArm6Axis const>(PlannerLimits::Arm()),
                             Home()};
    return robot;
}

// Runs the commands window by window from the robot's home, as the
// interpolator does.
inline Trace Execute(std::vector<std::shared_ptr<Programs::Command>> const& commands, Limits const& limits,
                     Robot const& robot)
{
    Programs::PathGenerator_02Linear gen(robot.smoothCart, robot.smoothJoint, robot.lookAhead);
    gen.m_Kinematic = robot.arm->clone();
    gen.SetPlanningPool(robot.pool);
    gen.Init(true, 50, true);
    auto jointVel = limits.jointVel;
    auto jointAcc = limits.jointAcc;
    auto jointJerk = limits.jointJerk;
    gen.InitVelAcc(jointVel.data(), jointAcc.data(), jointJerk.data(), limits.cartVel, limits.cartAcc, limits.cartJerk,
                   limits.oriVel, limits.oriAcc, limits.oriJerk);
    std::unique_ptr<Kinematic::RobotKinematic> const model = robot.arm->clone();
    model->skipLimitChecks = true;

    Trace run;
    DataTypes::RobotState state = robot.home;
    bool cartesian = !commands.empty() && commands.front()->m_Type == Programs::Command::CARTESIAN;
    auto record = [&](DataTypes::RobotState const& s) {
        Sample sample;
        std::copy_n(s.jointSetPoints, 9, sample.joints.begin());
        Kinematic::JointArray joints;
        std::copy_n(s.jointSetPoints, 9, joints.begin());
        model->SetJoints(joints, false);
        sample.pose = model->position;
        sample.position = model->position.GetTranslation();
        sample.cartesian = cartesian;
        run.samples.push_back(sample);
    };
    record(state);
    int const n = static_cast<int>(commands.size());
    int index = 0;
    while (index < n) {
        ++run.windows;
        cartesian = commands[static_cast<std::size_t>(index)]->m_Type == Programs::Command::CARTESIAN;
        gen.SetFirstCmd(commands[static_cast<std::size_t>(index)], &state, index, index + 1);
        for (int i = index + 1; i < n; ++i) {
            gen.SetNextCmd(commands[static_cast<std::size_t>(i)], i, i + 1);
        }
        gen.ComputePathStartThread();
        while (gen.m_Computing) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!gen.m_PathAvailable) {
            run.error = gen.GetErrorText();
            if (run.error.empty()) {
                run.error = "no path";
            }
            return run;
        }
        // Where the blends of this window lie on the time axis of the run.
        double const offset = static_cast<double>(run.samples.size() - 1) * DT;
        auto const& elements = gen.GetElements();
        auto const& ends = gen.GetEndTimes();
        for (std::size_t k = 1; k + 1 < elements.size(); k += 2) {
            // A blend runs between the speeds its neighbours meet it with.
            run.blends.push_back({offset + ends[k - 1] / 1000.0, offset + ends[k] / 1000.0,
                                  static_cast<Programs::PathElementSplineBase const&>(*elements[k]).LowestSpeed(), cartesian});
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
            state.UpdateABC();
        }
        if (result <= index) {
            run.error = "window " + std::to_string(run.windows) + " did not advance";
            return run;
        }
        index = result;
    }
    return run;
}

inline Trace Execute(std::vector<std::shared_ptr<Programs::Command>> const& commands, Limits const& limits)
{
    return Execute(commands, limits, TestRobot());
}

// The quantities measured: the tool's position, its orientation, joints 1..6.
constexpr int QUANTITIES = 8;
constexpr int TOOL = 0;
constexpr int ORIENTATION = 1;
constexpr int FIRST_JOINT = 2;

inline std::string QuantityName(int q)
{
    if (q == TOOL) {
        return "tool";
    }
    if (q == ORIENTATION) {
        return "orientation";
    }
    return "joint " + std::to_string(q - FIRST_JOINT + 1);
}

// The largest ratio of speed, acceleration and jerk to their limits.
struct Ratios {
    double speed = 0.0;
    double acc = 0.0;
    double jerk = 0.0;
    void Merge(Ratios const& other)
    {
        speed = std::max(speed, other.speed);
        acc = std::max(acc, other.acc);
        jerk = std::max(jerk, other.jerk);
    }
};

// Per kind of path (0 joint, 1 Cartesian) and quantity. On joint paths the
// tool and its orientation have no limits and are not measured.
struct PathRatios {
    std::array<std::array<Ratios, QUANTITIES>, 2> of{};
    void Merge(PathRatios const& other)
    {
        for (int kind = 0; kind < 2; ++kind) {
            for (int q = 0; q < QUANTITIES; ++q) {
                of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)].Merge(
                    other.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)]);
            }
        }
    }
};

namespace Detail {

inline std::array<double, 3> Translation(Sample const& s)
{
    DataTypes::Vector3 const p = s.position;
    return {p.x, p.y, p.z};
}

// The rotation from pose a to pose b in the base frame as a rotation vector
// (rad), in double from the float matrices; the angle from atan2, exact for
// small turns.
inline std::array<double, 3> Turn(Sample const& a, Sample const& b)
{
    double r[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += static_cast<double>(b.pose(i, k)) * static_cast<double>(a.pose(j, k));
            }
            r[i][j] = sum;
        }
    }
    std::array<double, 3> axis{(r[2][1] - r[1][2]) / 2.0, (r[0][2] - r[2][0]) / 2.0, (r[1][0] - r[0][1]) / 2.0};
    double const sine = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    double const cosine = (r[0][0] + r[1][1] + r[2][2] - 1.0) / 2.0;
    double const angle = std::atan2(sine, cosine);
    double const scale = sine > 1e-12 ? angle / sine : 1.0;
    for (double& v : axis) {
        v *= scale;
    }
    return axis;
}

inline double Norm(std::array<double, 3> const& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace Detail

// Measures a run sampled every `dt` seconds, jerks over `jerkCycles`
// cycles. A difference counts for the Cartesian kind when any of its
// samples comes from a Cartesian path, else for the joint kind.
inline PathRatios Measure(Trace const& run, Limits const& l, double dt = DT, int jerkCycles = JERK_CYCLES)
{
    double const DT = dt;
    constexpr double RAD = 180.0 / 3.141592653589793;
    PathRatios out;
    auto const& s = run.samples;
    auto const kindOf = [&s](std::size_t last, std::size_t span) {
        for (std::size_t k = last - span; k <= last; ++k) {
            if (s[k].cartesian) {
                return 1u;
            }
        }
        return 0u;
    };
    // The tool and its orientation have no limits on joint paths, and a
    // path changes kind only at an exact stop: in a difference that spans
    // the change, the samples of the joint path stand for the pose at rest
    // where the two meet. A joint path between two Cartesian ones within a
    // span leaves nothing to measure there (false).
    std::size_t const h = static_cast<std::size_t>(std::clamp(jerkCycles, 1, MAX_JERK_CYCLES));
    std::array<std::size_t, 3 * MAX_JERK_CYCLES + 1> held{};
    auto const holdTool = [&s, &held](std::size_t last, std::size_t span) {
        std::size_t const first = last - span;
        for (std::size_t k = first; k <= last; ++k) {
            std::size_t& to = held[k - first];
            to = k;
            if (s[k].cartesian) {
                continue;
            }
            std::size_t next = k;
            while (next <= last && !s[next].cartesian) {
                ++next;
            }
            bool const before = k > first && [&] {
                for (std::size_t b = first; b < k; ++b) {
                    if (s[b].cartesian) {
                        return true;
                    }
                }
                return false;
            }();
            if (next <= last && before) {
                return false;
            }
            if (next <= last) {
                to = next - 1;
            } else {
                std::size_t previous = k;
                while (previous > first && !s[previous].cartesian) {
                    --previous;
                }
                to = previous;
            }
        }
        return true;
    };
    double const hs = static_cast<double>(h) * DT;
    for (std::size_t c = 1; c < s.size(); ++c) {
        // Speeds over the cycle c - 1 .. c.
        auto& r = out.of[kindOf(c, 1)];
        for (int j = 0; j < 6; ++j) {
            double const v =
                std::fabs(s[c].joints[static_cast<std::size_t>(j)] - s[c - 1].joints[static_cast<std::size_t>(j)]) / DT;
            auto& q = r[static_cast<std::size_t>(FIRST_JOINT + j)];
            q.speed = std::max(q.speed, v / l.jointVel[static_cast<std::size_t>(j)]);
        }
        if (kindOf(c, 1) == 1 && holdTool(c, 1)) {
            Sample const& s0 = s[held[0]];
            Sample const& s1 = s[held[1]];
            auto const a = Detail::Translation(s0);
            auto const b = Detail::Translation(s1);
            double const d = Detail::Norm({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
            r[TOOL].speed = std::max(r[TOOL].speed, d / DT / l.cartVel);
            double const turn = Detail::Norm(Detail::Turn(s0, s1)) * RAD;
            r[ORIENTATION].speed = std::max(r[ORIENTATION].speed, turn / DT / l.oriVel);
        }
        if (c >= 2) {
            auto& ra = out.of[kindOf(c, 2)];
            for (int j = 0; j < 6; ++j) {
                auto const J = static_cast<std::size_t>(j);
                double const a = std::fabs(s[c].joints[J] - 2 * s[c - 1].joints[J] + s[c - 2].joints[J]) / (DT * DT);
                auto& q = ra[static_cast<std::size_t>(FIRST_JOINT + j)];
                q.acc = std::max(q.acc, a / l.jointAcc[J]);
            }
            if (kindOf(c, 2) == 1 && holdTool(c, 2)) {
                Sample const& s0 = s[held[0]];
                Sample const& s1 = s[held[1]];
                Sample const& s2 = s[held[2]];
                auto const p0 = Detail::Translation(s0);
                auto const p1 = Detail::Translation(s1);
                auto const p2 = Detail::Translation(s2);
                std::array<double, 3> second{};
                for (int i = 0; i < 3; ++i) {
                    second[static_cast<std::size_t>(i)] = p2[static_cast<std::size_t>(i)] -
                        2 * p1[static_cast<std::size_t>(i)] + p0[static_cast<std::size_t>(i)];
                }
                ra[TOOL].acc = std::max(ra[TOOL].acc, Detail::Norm(second) / (DT * DT) / l.cartAcc);
                auto const w0 = Detail::Turn(s0, s1);
                auto const w1 = Detail::Turn(s1, s2);
                double const change = Detail::Norm({w1[0] - w0[0], w1[1] - w0[1], w1[2] - w0[2]}) * RAD;
                ra[ORIENTATION].acc = std::max(ra[ORIENTATION].acc, change / (DT * DT) / l.oriAcc);
            }
        }
        if (c >= 3 * h) {
            auto& rj = out.of[kindOf(c, 3 * h)];
            for (int j = 0; j < 6; ++j) {
                auto const J = static_cast<std::size_t>(j);
                double const third =
                    s[c].joints[J] - 3 * s[c - h].joints[J] + 3 * s[c - 2 * h].joints[J] - s[c - 3 * h].joints[J];
                auto& q = rj[static_cast<std::size_t>(FIRST_JOINT + j)];
                q.jerk = std::max(q.jerk, std::fabs(third) / (hs * hs * hs) / l.jointJerk[J]);
            }
            if (kindOf(c, 3 * h) == 1 && holdTool(c, 3 * h)) {
                Sample const& s0 = s[held[0]];
                Sample const& s1 = s[held[h]];
                Sample const& s2 = s[held[2 * h]];
                Sample const& s3 = s[held[3 * h]];
                std::array<double, 3> third{};
                auto const p0 = Detail::Translation(s0);
                auto const p1 = Detail::Translation(s1);
                auto const p2 = Detail::Translation(s2);
                auto const p3 = Detail::Translation(s3);
                for (std::size_t i = 0; i < 3; ++i) {
                    third[i] = p3[i] - 3 * p2[i] + 3 * p1[i] - p0[i];
                }
                rj[TOOL].jerk = std::max(rj[TOOL].jerk, Detail::Norm(third) / (hs * hs * hs) / l.cartJerk);
                auto const w0 = Detail::Turn(s0, s1);
                auto const w1 = Detail::Turn(s1, s2);
                auto const w2 = Detail::Turn(s2, s3);
                std::array<double, 3> change{};
                for (std::size_t i = 0; i < 3; ++i) {
                    change[i] = w2[i] - 2 * w1[i] + w0[i];
                }
                rj[ORIENTATION].jerk =
                    std::max(rj[ORIENTATION].jerk, Detail::Norm(change) * RAD / (hs * hs * hs) / l.oriJerk);
            }
        }
    }
    return out;
}

// The span (cycles, JERK_CYCLES at least) over which the jerk readings of
// an arm with these floors keep their noise within JERK_NOISE_SHARE of
// every jerk limit.
inline int JerkCyclesFor(NoiseFloors const& floors, Limits const& l)
{
    double share = std::max(floors.toolJerk / l.cartJerk, floors.oriJerk / l.oriJerk);
    for (std::size_t j = 0; j < 6; ++j) {
        share = std::max(share, floors.jointJerk / l.jointJerk[j]);
    }
    int cycles = JERK_CYCLES;
    while (cycles < MAX_JERK_CYCLES && share * std::pow(double{JERK_CYCLES} / cycles, 3) > JERK_NOISE_SHARE) {
        ++cycles;
    }
    return cycles;
}

// A jerk floor (read over JERK_CYCLES) over a span of `cycles`.
inline double JerkFloorOver(double floor, int cycles) { return floor * std::pow(double{JERK_CYCLES} / cycles, 3); }

// An arm's noise floors, read on its moves. A move from rest to rest whose
// quantities follow one jerk-limited profile at their limits (a line, a
// turn of the tool about its axis, every joint turning by the same angle)
// reads above its limits only by the noise: the largest excess over the
// limits is the floor. Read with the arm's limits `arm` (and joints that
// never slow the Cartesian moves) from its home: lines with exact stops
// from it along y and z and along the edges of a box around it (150 mm to
// either side and towards the base, 80 mm down and 40 mm up, where the
// programs here run), a turn of the tool and a joint move. A largest
// reading over a few moves is not the largest anywhere near them: the
// floors are NOISE_FLOOR_MARGIN times what they read.
constexpr double NOISE_FLOOR_MARGIN = 1.5;
inline NoiseFloors MeasureNoiseFloors(Robot const& robot, Limits const& arm)
{
    using DataTypes::Vector3;
    Limits cartesian = arm;
    cartesian.jointVel.fill(1000.0f);
    cartesian.jointAcc.fill(1e4f);
    cartesian.jointJerk.fill(1e5f);
    Limits const joints = EqualLimits();
    // Per quantity the excess of acceleration and jerk over the limits, in
    // units per s^2 and s^3.
    auto const excess = [&robot](std::vector<std::shared_ptr<Programs::Command>> const& commands, Limits const& l) {
        bool const joint = commands.front()->m_Type == Programs::Command::JOINT;
        Trace const run = Execute(commands, l, robot);
        if (!run.error.empty() || run.samples.size() < 10 * MAX_JERK_CYCLES) {
            throw std::runtime_error("noise floor move refused: " + run.error);
        }
        PathRatios const ratios = Measure(run, l);
        std::array<std::pair<double, double>, QUANTITIES> out{};
        for (int q = 0; q < QUANTITIES; ++q) {
            Ratios const& r = ratios.of[joint ? 0 : 1][static_cast<std::size_t>(q)];
            auto const j = static_cast<std::size_t>(std::max(0, q - FIRST_JOINT));
            double const acc = q == TOOL ? l.cartAcc : q == ORIENTATION ? l.oriAcc : l.jointAcc[j];
            double const jerk = q == TOOL ? l.cartJerk : q == ORIENTATION ? l.oriJerk : l.jointJerk[j];
            out[static_cast<std::size_t>(q)] = {std::max(0.0, r.acc - 1.0) * acc, std::max(0.0, r.jerk - 1.0) * jerk};
        }
        return out;
    };
    auto const move = [&robot](Vector3 const& offset, float turnDeg) -> std::shared_ptr<Programs::Command> {
        DataTypes::RobotState to = robot.home;
        to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, turnDeg);
        to.tcp.SetTranslation(robot.home.tcp.GetTranslation() + offset);
        to.UpdateABC();
        return std::make_shared<TargetCommand>(Programs::Command::CARTESIAN, to, 1e4f, 0.0f, 0.0f);
    };
    NoiseFloors floors{0, 0, 0, 0, 0, 0};
    std::vector<std::shared_ptr<Programs::Command>> box;
    for (Vector3 const& corner : {Vector3{0, -150, -80}, Vector3{0, -150, 40}, Vector3{0, 150, 40},
                                  Vector3{0, 150, -80}, Vector3{-150, 150, -80}, Vector3{-150, 150, 40},
                                  Vector3{-150, -150, 40}, Vector3{-150, -150, -80}, Vector3{0, -150, -80}}) {
        box.push_back(move(corner, 0.0f));
    }
    std::tie(floors.toolAcc, floors.toolJerk) = excess(box, cartesian)[TOOL];
    for (Vector3 const& offset : {Vector3{0, 150, 0}, Vector3{0, -150, 0}, Vector3{0, 150, 40}, Vector3{0, 0, -80}}) {
        auto const [acc, jerk] = excess({move(offset, 0.0f)}, cartesian)[TOOL];
        floors.toolAcc = std::max(floors.toolAcc, acc);
        floors.toolJerk = std::max(floors.toolJerk, jerk);
    }
    std::tie(floors.oriAcc, floors.oriJerk) = excess({move(Vector3{0, 0, 0}, 30.0f)}, cartesian)[ORIENTATION];
    Kinematic::JointArray to{};
    std::copy_n(robot.home.jointSetPoints, 9, to.begin());
    for (std::size_t j = 0; j < 6; ++j) {
        to[j] += j == 1 || j == 2 ? -15.0f : 15.0f;
    }
    auto const turning = excess({Joint(to, 100.0f, 0.0f)}, joints);
    for (int q = FIRST_JOINT; q < QUANTITIES; ++q) {
        floors.jointAcc = std::max(floors.jointAcc, turning[static_cast<std::size_t>(q)].first);
        floors.jointJerk = std::max(floors.jointJerk, turning[static_cast<std::size_t>(q)].second);
    }
    for (double* floor :
         {&floors.toolAcc, &floors.toolJerk, &floors.oriAcc, &floors.oriJerk, &floors.jointAcc, &floors.jointJerk}) {
        *floor *= NOISE_FLOOR_MARGIN;
    }
    return floors;
}

// The program offsets the relative commands are handed (they use none).
struct ProgramOffsets {
    std::array<float, 9> joints{};
    std::array<float, 6> cart{};
};
inline ProgramOffsets& Offsets()
{
    static ProgramOffsets offsets;
    return offsets;
}

struct RandomProgram {
    std::vector<std::shared_ptr<Programs::Command>> commands;
    DataTypes::RobotState target; // the last command's target
};

// A seeded random program on the six-axis arm: half are joint moves only
// (two to six, blended at every size; half of them sweeping on with little
// turns in relative joint moves), the others mix joint, linear, circular and
// relative Cartesian moves (two to four), at speeds up to the limits.
inline RandomProgram MakeRandomProgram(std::mt19937& random)
{
    using DataTypes::Vector3;
    auto uniform = [&random](double from, double to) {
        return std::uniform_real_distribution<double>(from, to)(random);
    };
    RandomProgram program;
    DataTypes::RobotState current = Home();
    bool const jointsOnly = random() % 2 == 0;
    // Half the joint programs sweep: each move turns off the one before by
    // a little, so that their corners are blended at speed.
    bool const sweep = jointsOnly && random() % 2 == 0;
    std::array<double, 6> step{};
    for (double& d : step) {
        d = uniform(-25, 25);
    }
    int const count = jointsOnly ? 2 + static_cast<int>(random() % 5) : 2 + static_cast<int>(random() % 3);
    float previousSmooth = 0.0f;
    for (int i = 0; i < count; ++i) {
        bool const last = i + 1 == count;
        // Blends of every size, the full one among them.
        unsigned const pick = static_cast<unsigned>(random() % 6);
        float const smooth = last || pick == 0 ? 0.0f : pick == 1 ? 100.0f : static_cast<float>(uniform(0.0, 100.0));
        float const velocity =
            random() % 4 == 0 ? PlannerLimits::CART_VEL : static_cast<float>(uniform(30.0, PlannerLimits::CART_VEL));
        int const kind = jointsOnly ? 0 : static_cast<int>(random() % 4);
        if (kind == 0) {
            // Joint move.
            // A sweep moves relative to where it is.
            static constexpr double LOW[6] = {-40, -20, -20, -40, 50, -40};
            static constexpr double HIGH[6] = {40, 20, 20, 40, 120, 40};
            Kinematic::JointArray joints{};
            std::array<float, 9> deltas{};
            for (std::size_t j = 0; j < 6; ++j) {
                if (sweep) {
                    step[j] += uniform(-8, 8);
                    joints[j] = static_cast<float>(
                        std::clamp(static_cast<double>(current.jointSetPoints[j]) + step[j], LOW[j], HIGH[j]));
                    deltas[j] = joints[j] - current.jointSetPoints[j];
                } else {
                    joints[j] = static_cast<float>(uniform(LOW[j], HIGH[j]));
                }
            }
            float const percent = random() % 4 == 0 ? 100.0f : static_cast<float>(uniform(20, 100));
            if (sweep) {
                auto relative = std::make_shared<Programs::CommandRelative>(&Offsets().joints, &Offsets().cart, deltas);
                relative->m_VelPercent = percent;
                relative->m_Acceleration = 100.0f;
                relative->m_Smooth = smooth;
                program.commands.push_back(relative);
                DataTypes::RobotState target;
                float v = 0, pct = 0, acc = 0, smth = 0;
                relative->GetTargetPosition(&current, &target, v, pct, acc, smth);
                std::copy_n(target.jointSetPoints, 6, joints.begin());
            } else {
                program.commands.push_back(Joint(joints, percent, smooth));
            }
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
            program.commands.push_back(ArcKeeping(current, point(sweep / 2.0), point(sweep), velocity, smooth));
            current.tcp.SetTranslation(point(sweep));
        } else if (kind == 2) {
            // Relative move along the tool's axes.
            Vector3 const offset{static_cast<float>(uniform(-150, 150)), static_cast<float>(uniform(-150, 150)),
                                 static_cast<float>(uniform(-100, 100))};
            auto relative = std::make_shared<Programs::CommandRelative>(&Offsets().joints, &Offsets().cart, offset,
                                                                        Vector3{0, 0, 0}, std::array<float, 3>{},
                                                                        Programs::CommandRelative::CARTTOOL, "#base");
            relative->m_Velocity = velocity;
            relative->m_Acceleration = 100.0f;
            relative->m_Smooth = smooth;
            program.commands.push_back(relative);
            DataTypes::RobotState to;
            float v = 0, pct = 0, acc = 0, smth = 0;
            relative->GetTargetPosition(&current, &to, v, pct, acc, smth);
            current = to;
        } else {
            // Linear move to a position near home. The tool turns only on a
            // move that starts and ends with an exact stop: a blend does not
            // carry the turn's rate from one move to the next.
            DataTypes::RobotState to = current;
            Vector3 const offset{static_cast<float>(uniform(-150, 150)), static_cast<float>(uniform(-150, 150)),
                                 static_cast<float>(uniform(-100, 100))};
            if (smooth == 0.0f && previousSmooth == 0.0f) {
                to.tcp.RotateAxisAngle(Vector3{0, 0, 1}, static_cast<float>(uniform(-30, 30)));
                to.tcp.RotateAxisAngle(Vector3{1, 0, 0}, static_cast<float>(uniform(-20, 20)));
            }
            to.tcp.SetTranslation(Home().tcp.GetTranslation() + offset);
            to.UpdateABC();
            program.commands.push_back(
                std::make_shared<TargetCommand>(Programs::Command::CARTESIAN, to, velocity, 0.0f, smooth));
            current = to;
        }
        previousSmooth = smooth;
    }
    program.target = current;
    return program;
}

// The random set: `count` programs from `seed`, each run and measured.
struct ProgramResult {
    RandomProgram program;
    Trace run;
    PathRatios ratios;
};

template <typename Visit> void RunRandomSet(unsigned seed, int count, Limits const& limits, Visit visit)
{
    std::mt19937 random(seed);
    for (int p = 0; p < count; ++p) {
        ProgramResult result;
        result.program = MakeRandomProgram(random);
        result.run = Execute(result.program.commands, limits);
        result.ratios = Measure(result.run, limits);
        visit(p, result);
    }
}

} // namespace Corvane::Test::PathSampling
