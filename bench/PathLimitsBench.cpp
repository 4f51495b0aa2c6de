// Runs the path checker's seeded random set of programs (PathSampling.h) and
// reports, per kind of path and quantity, the worst ratio of speed,
// acceleration and jerk to their limits and the number of programs over the
// targets: speed and acceleration at most their limits (plus the
// measurement's noise floor), jerk at most 1.2 times its limit (the noise
// floor included).
//
// The first row times the whole set; the others only report its results.
// After the rows a table gives each program's duration as planned and with
// exact stops at every corner (its smoothing set to 0), and the totals; a
// second table does the same for a few named programs (a pick-and-place
// arch, joint travel through via points, a right-angle corner) at several
// smoothing distances, with the worst ratio to the limits of each, and the
// right angle alone from rest where only the tool's limits bind. A third
// runs the named programs on the sample arm (examples/sim: its robot file's
// kinematic, limits, smoothing distances and look-ahead, its tool and its
// home position, read as the controller reads them) beside their targets,
// and a pick-and-place through a via point (SampleArm.h: PickViaPlace) with
// the arm's look-ahead of 3 commands (each leg's four lines then take two
// windows) and with one of 10.
// The named programs' jerks are read over the span at which the arm's noise
// floors (PathSampling.h: the test arm's as stated, the sample arm's read on
// its own moves at its limits) stay within 2 % of the limits; the tables
// state the floors and the span.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "motion/PathSampling.h"
#include "motion/SampleArm.h"
#include "motion/TargetCommand.h"

namespace {

using namespace Corvane::Test::PathSampling;

constexpr unsigned SEED = 20261213u; // the checker's
constexpr int PROGRAMS = 240;
constexpr double JERK_TARGET = 1.2;
constexpr double SPEED_NOISE = 0.001;
char const* const KIND[2] = {"joint_paths", "cartesian_paths"};

// A program's duration as planned and with exact stops, s.
struct ProgramTime {
    bool cartesianOnly = false;
    double planned = 0.0;
    double exact = 0.0;
};

struct SetResult {
    PathRatios worst;
    // Programs that ran to their end both ways.
    std::vector<std::pair<int, ProgramTime>> times;
    // Per kind and quantity: programs over a target.
    std::array<std::array<int, QUANTITIES>, 2> over{};
    int programsOver = 0;
    int refused = 0;
    bool done = false;
};

double AccTarget(int quantity, Limits const& l)
{
    if (quantity == TOOL) {
        return 1.0 + TOOL_ACC_FLOOR / l.cartAcc;
    }
    if (quantity == ORIENTATION) {
        return 1.0 + ORI_ACC_FLOOR / l.oriAcc;
    }
    return 1.0 + JOINT_ACC_FLOOR / l.jointAcc[static_cast<std::size_t>(quantity - FIRST_JOINT)];
}

double Duration(Trace const& run) { return static_cast<double>(run.samples.size() - 1) * DT; }

// The same program without any smoothing: an exact stop at every corner.
void RemoveSmoothing(std::vector<std::shared_ptr<Corvane::Programs::Command>> const& commands)
{
    for (auto const& command : commands) {
        if (auto* target = dynamic_cast<Corvane::Test::TargetCommand*>(command.get())) {
            target->m_Smth = 0.0f;
        } else {
            command->m_Smooth = 0.0f;
        }
    }
}

SetResult RunSet(bool withTimes)
{
    SetResult result;
    Limits const limits = EqualLimits();
    RunRandomSet(SEED, PROGRAMS, limits, [&](int index, ProgramResult const& program) {
        if (!program.run.error.empty()) {
            ++result.refused;
        }
        result.worst.Merge(program.ratios);
        bool over = false;
        for (int kind = 0; kind < 2; ++kind) {
            for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
                Ratios const& r = program.ratios.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
                if (r.speed > 1.0 + SPEED_NOISE || r.acc > AccTarget(q, limits) || r.jerk > JERK_TARGET) {
                    ++result.over[static_cast<std::size_t>(kind)][static_cast<std::size_t>(q)];
                    over = true;
                }
            }
        }
        result.programsOver += over ? 1 : 0;
        if (!withTimes || !program.run.error.empty()) {
            return;
        }
        ProgramTime time;
        time.planned = Duration(program.run);
        time.cartesianOnly = true;
        for (auto const& command : program.program.commands) {
            time.cartesianOnly = time.cartesianOnly && command->m_Type == Corvane::Programs::Command::CARTESIAN;
        }
        RemoveSmoothing(program.program.commands);
        Trace const exact = Execute(program.program.commands, limits);
        if (exact.error.empty()) {
            time.exact = Duration(exact);
            result.times.emplace_back(index, time);
        }
    });
    result.done = true;
    return result;
}

SetResult& Results()
{
    static SetResult results;
    return results;
}

void BM_RandomSet(benchmark::State& state)
{
    for (auto _ : state) {
        Results() = RunSet(false);
    }
    SetResult const& r = Results();
    state.counters["programs"] = PROGRAMS;
    state.counters["refused"] = r.refused;
    state.counters["programs_over"] = r.programsOver;
}

void ReportRow(benchmark::State& state, int kind, int quantity)
{
    if (!Results().done) {
        Results() = RunSet(false);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Results().worst);
    }
    SetResult const& r = Results();
    Ratios const& worst = r.worst.of[static_cast<std::size_t>(kind)][static_cast<std::size_t>(quantity)];
    state.counters["speed"] = worst.speed;
    state.counters["acc"] = worst.acc;
    state.counters["jerk"] = worst.jerk;
    state.counters["over"] = r.over[static_cast<std::size_t>(kind)][static_cast<std::size_t>(quantity)];
}

// Per program: the planned duration against exact stops, then the totals
// over all programs and over the Cartesian-only ones.
void PrintTimes(int out, SetResult const& r)
{
    constexpr double SLOWER = 1.05;
    dprintf(out, "\nProgram durations (s): planned as programmed / with exact stops at every corner\n");
    dprintf(out, "%8s %-10s %9s %9s %7s\n", "program", "kind", "planned", "exact", "ratio");
    double planned[2] = {};
    double exact[2] = {};
    int slower = 0;
    double worst = 0.0;
    for (auto const& [index, t] : r.times) {
        double const ratio = t.exact > 0.0 ? t.planned / t.exact : 1.0;
        dprintf(out, "%8d %-10s %9.3f %9.3f %7.3f%s\n", index, t.cartesianOnly ? "cartesian" : "joint/mix", t.planned,
                t.exact, ratio, ratio > SLOWER ? "  slower" : "");
        for (int k = 0; k < (t.cartesianOnly ? 2 : 1); ++k) {
            planned[k] += t.planned;
            exact[k] += t.exact;
        }
        slower += ratio > SLOWER ? 1 : 0;
        worst = std::max(worst, ratio);
    }
    dprintf(out, "all %zu programs: planned %.2f s, exact stops %.2f s\n", r.times.size(), planned[0], exact[0]);
    dprintf(out, "Cartesian only:  planned %.2f s, exact stops %.2f s\n", planned[1], exact[1]);
    dprintf(out, "programs more than 5 %% slower than with exact stops: %d (worst %.3f)\n", slower, worst);
}

// The named programs, each at several smoothing distances; a target time
// where the program has one (negative: none beyond the exact stops').
struct NamedProgram {
    std::string name;
    std::vector<std::shared_ptr<Corvane::Programs::Command>> commands;
    double target = -1.0;
    // Starts at the pick of PickViaPlace: 1 with the arm's look-ahead, 2
    // with a look-ahead of 10 commands.
    int atPick = 0;
};

// The corner lies `cornerShift` away from its place around the home
// position (the sample arm's home is too near the end of its reach).
std::vector<NamedProgram> NamedPrograms(Robot const& robot, Corvane::DataTypes::Vector3 const& cornerShift)
{
    using Corvane::DataTypes::Vector3;
    std::vector<NamedProgram> programs;
    for (float const b : {20.0f, 50.0f, 100.0f}) {
        programs.push_back({"arch, 9 lines, b " + std::to_string(static_cast<int>(b)) + " mm at 250 mm/s",
                            PickAndPlaceArch(robot, b), b == 50.0f ? 7.0 : -1.0});
    }
    for (float const b : {5.0f, 10.0f, 20.0f}) {
        NamedProgram p{"joint travel, 4 via points, " + std::to_string(static_cast<int>(b)) + " deg", {}};
        float const smooth = b / robot.smoothJoint * 100.0f;
        p.commands = {Joint({30, 10, -10, 0, 80, 20}, 100.0f, smooth), Joint({60, 20, -20, 10, 70, 40}, 100.0f, smooth),
                      Joint({90, 10, -30, 20, 60, 20}, 100.0f, smooth), Joint({120, 0, -20, 10, 80, 0}, 100.0f, smooth),
                      Joint({150, -10, -10, 0, 90, -20}, 100.0f, 0.0f)};
        programs.push_back(std::move(p));
    }
    programs.push_back({"90 deg corner, 2 x 300 mm, b 20 mm at 300 mm/s",
                        {LineFromHome(robot, Vector3{-150, -150, 0} + cornerShift, 300.0f, 0.0f),
                         LineFromHome(robot, Vector3{-150, 150, 0} + cornerShift, 300.0f, 20.0f),
                         LineFromHome(robot, Vector3{150, 150, 0} + cornerShift, 300.0f, 0.0f)},
                        2.70});
    return programs;
}

// One line per named program: its duration as planned and with exact stops,
// its target where it has one, and the worst ratio to the limits, the jerk
// over the span at which the arm's noise floors keep within
// JERK_NOISE_SHARE of the limits; where that span is longer than
// JERK_CYCLES, also the jerk over JERK_CYCLES.
void PrintNamedPrograms(int out, char const* title, Robot const& robot, Limits const& limits, NoiseFloors const& floors,
                        Corvane::DataTypes::Vector3 const& cornerShift = {}, bool sampleArm = false)
{
    int const cycles = JerkCyclesFor(floors, limits);
    dprintf(out, "\n%s (s): planned / with exact stops / target; worst ratio to the limits (speed, acc, jerk)\n",
            title);
    dprintf(out,
            "noise floors over %d cycles (share of the limits): tool %.0f mm/s^3 (%.3f), orientation %.0f deg/s^3 "
            "(%.3f), joints %.0f deg/s^3 (%.3f); jerks read over %d cycles (tool floor %.3f)\n",
            JERK_CYCLES, floors.toolJerk, floors.toolJerk / limits.cartJerk, floors.oriJerk,
            floors.oriJerk / limits.oriJerk, floors.jointJerk,
            floors.jointJerk / *std::min_element(limits.jointJerk.begin(), limits.jointJerk.begin() + 6), cycles,
            JerkFloorOver(floors.toolJerk, cycles) / limits.cartJerk);
    auto const worstOf = [](PathRatios const& ratios, std::string* accBy) {
        Ratios worst;
        for (auto const& kind : ratios.of) {
            for (std::size_t q = 0; q < kind.size(); ++q) {
                if (accBy != nullptr && kind[q].acc > worst.acc) {
                    *accBy = QuantityName(static_cast<int>(q));
                }
                worst.Merge(kind[q]);
            }
        }
        return worst;
    };
    std::vector<NamedProgram> programs = NamedPrograms(robot, cornerShift);
    std::array<std::optional<Robot>, 3> atPick;
    if (sampleArm) {
        atPick[1] = AtPick(robot, limits);
        atPick[2] = atPick[1];
        atPick[2]->lookAhead = 10;
        for (int const kind : {1, 2}) {
            for (float const b : {20.0f, 50.0f, 100.0f}) {
                programs.push_back({"pick-and-place via, b " + std::to_string(static_cast<int>(b)) + " mm, look-ahead " +
                                        std::to_string(atPick[static_cast<std::size_t>(kind)]->lookAhead),
                                    PickViaPlace(*atPick[1], b), b == 50.0f ? 6.0 : b == 100.0f ? 6.3 : -1.0, kind});
            }
        }
    }
    for (NamedProgram const& p : programs) {
        Robot const& from = p.atPick > 0 ? *atPick[static_cast<std::size_t>(p.atPick)] : robot;
        Trace const run = Execute(p.commands, limits, from);
        // The quantity with the highest acceleration ratio.
        std::string accBy;
        Ratios const worst = worstOf(Measure(run, limits, DT, cycles), &accBy);
        std::string threeCycles;
        if (cycles != JERK_CYCLES) {
            char text[64];
            std::snprintf(text, sizeof text, " (jerk over %d cycles %5.3f)", JERK_CYCLES,
                          worstOf(Measure(run, limits), nullptr).jerk);
            threeCycles = text;
        }
        RemoveSmoothing(p.commands);
        Trace const exact = Execute(p.commands, limits, from);
        if (!run.error.empty() || !exact.error.empty()) {
            dprintf(out, "%-50s refused: %s%s\n", p.name.c_str(), run.error.c_str(), exact.error.c_str());
            continue;
        }
        // Every blended program is at least as fast as its exact stops.
        double const target = p.target > 0.0 ? std::min(p.target, Duration(exact)) : Duration(exact);
        dprintf(out, "%-50s %7.3f %7.3f %7.3f%s  %5.3f %5.3f %5.3f (acceleration: %s)%s\n", p.name.c_str(),
                Duration(run), Duration(exact), target, Duration(run) > target + 1e-9 ? " missed" : "       ",
                worst.speed, worst.acc, worst.jerk, accBy.c_str(), threeCycles.c_str());
    }
}

// A right angle of two 300 mm lines at 300 mm/s, blended by 20 mm, from
// rest on the first line's start, on the test arm where only the tool's
// limits bind (2000 mm/s^2, 10000 mm/s^3; the joints' ten times the test
// arm's): its duration against its target, with exact stops, and the worst
// ratio to the limits over three cycles.
void PrintCornerFromRest(int out)
{
    using Corvane::DataTypes::Vector3;
    Robot const& robot = TestRobot();
    Limits const limits = ToolLedLimits();
    Robot const start = StandingAt(robot, limits, robot.home.tcp.GetTranslation() + Vector3{-150, -150, 0});
    constexpr double TARGET = 2.66;
    double exact = 0.0;
    dprintf(out,
            "\nRight angle from rest, 2 x 300 mm at 300 mm/s, tool limits only (s): duration / target; worst ratio "
            "to the limits (speed, acc, jerk)\n");
    for (float const b : {0.0f, 20.0f}) {
        Trace const run = Execute({LineFromHome(start, Vector3{0, 300, 0}, 300.0f, b),
                                   LineFromHome(start, Vector3{300, 300, 0}, 300.0f, 0.0f)},
                                  limits, start);
        if (!run.error.empty()) {
            dprintf(out, "b %2.0f mm refused: %s\n", b, run.error.c_str());
            continue;
        }
        Ratios worst;
        for (auto const& kind : Measure(run, limits).of) {
            for (Ratios const& r : kind) {
                worst.Merge(r);
            }
        }
        exact = b == 0.0f ? Duration(run) : exact;
        double const target = b == 0.0f ? Duration(run) : std::min(TARGET, exact);
        dprintf(out, "b %2.0f mm, %zu blend(s)  %7.3f %7.3f%s  %5.3f %5.3f %5.3f\n", b, run.blends.size(),
                Duration(run), target, Duration(run) > target + 1e-9 ? " missed" : "       ", worst.speed, worst.acc,
                worst.jerk);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("PathLimits/random_set", BM_RandomSet)->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int kind = 0; kind < 2; ++kind) {
        for (int q = kind == 0 ? FIRST_JOINT : 0; q < QUANTITIES; ++q) {
            std::string name = QuantityName(q);
            for (char& c : name) {
                c = c == ' ' ? '_' : c;
            }
            benchmark::RegisterBenchmark((std::string("PathLimits/") + KIND[kind] + "/" + name).c_str(),
                                         [kind, q](benchmark::State& state) { ReportRow(state, kind, q); })
                ->Iterations(1);
        }
    }
    // The benchmarks' own output replaces standard output; the table goes
    // to the original one afterwards.
    int const out = ::dup(STDOUT_FILENO);
    int const status = Corvane::Bench::RunQuietly(argc, argv, "PathLimitsBench");
    if (status != 0 || out < 0) {
        return status;
    }
    PrintTimes(out, RunSet(true));
    PrintNamedPrograms(out, "Named programs", TestRobot(), EqualLimits(), NoiseFloors{});
    try {
        PrintCornerFromRest(out);
    } catch (std::exception const& e) {
        dprintf(out, "right angle from rest: %s\n", e.what());
    }
    std::string why;
    if (std::optional<SampleArm> const sample = LoadSampleArm(CORVANE_SOURCE_DIR "/examples/sim", why)) {
        try {
            PrintNamedPrograms(out, "Named programs on the sample arm (the corner 150 mm nearer the base)",
                               sample->robot, sample->limits, MeasureNoiseFloors(sample->robot, sample->limits),
                               {-150, 0, 0}, true);
        } catch (std::exception const& e) {
            dprintf(out, "sample arm: %s\n", e.what());
        }
    } else {
        dprintf(out, "sample arm not loaded: %s\n", why.c_str());
    }
    return 0;
}
