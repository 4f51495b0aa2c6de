/*
 * Times the program interpreter: one cycle of a running logic program, and the loading of program
 * files, generated ones as well as the shipped sample. Each benchmark fills a ProgramRoot with its
 * files, hands the IPO the services that point there and a variable memory, and only then loads.
 * Besides the framework's own timing, each measured call is bracketed by steady clock readings;
 * ReportPercentiles turns these samples into the counters p50_ns and p99_ns.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/RobotState.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "motion/IPO.h"
#include "motion/PathGenerator.h"
#include "programs/ProgramMemory.h"
#include "motion/IpoServices.h"

#include "support/TempDir.h"

namespace {

using Corvane::DataTypes::RobotState;
using Corvane::Programs::IPO;
using Corvane::Programs::ProgramMemory;

// A working-directory root with Data/Programs under the temporary directory.
class ProgramRoot {
public:
    // The directories must exist before Write runs, because an ofstream does not create missing
    // ones.
    ProgramRoot()
    {
        std::filesystem::create_directories(m_Root / "Data" / "Programs");
    }

    // Interpreter services reading programs from here.
    Corvane::Motion::IpoServices Services() const
    {
        Corvane::Motion::IpoServices services;
        services.directories.root = m_Root.path();
        // Operator messages go nowhere, as with no client connected.
        services.messages.toClients = [](std::string_view) {};
        services.messages.toDisplayAndClients = [](std::string_view) {};
        return services;
    }

    void Write(std::string const& name, std::string const& body) const
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a load reads it. A second Write with the same name replaces the file.
        std::ofstream(m_Root / "Data" / "Programs" / name) << "<Program>\n" << body << "</Program>\n";
    }

private:
    Corvane::Test::TempDir m_Root;
};

// Sorts the caller's vector in place, so the order of the samples is lost. Without samples no
// counters are added.
void ReportPercentiles(benchmark::State& state, std::vector<double>& nanoseconds)
{
    if (nanoseconds.empty()) {
        return;
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    auto const at = [&](double q) {
        // Takes the sample at index q * n, rounded down: of 1000 samples, p50 is index 500 and p99
        // index 990. The minimum keeps the index valid where the product reaches n, as it would
        // for q = 1.
        return nanoseconds[std::min(nanoseconds.size() - 1,
                                    static_cast<std::size_t>(q * static_cast<double>(nanoseconds.size())))];
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
}

// One control cycle of a logic program: a loop that never ends around three
// conditional blocks, so every cycle runs the full batch of ten logic
// commands, four of them evaluating a condition.
void BM_IpoLogicCycle(benchmark::State& state)
{
    ProgramRoot root;
    // "&gt;" is the XML escape for ">". The variable x is set to 7 below, so "x > 5" holds in all
    // four conditions and the digital inputs decide their outcome.
    std::string body = "<Loop Nr=\"1\" Mode=\"DIn\" Condition=\"din4 and x &gt; 5\"/>\n";
    for (int i = 0; i < 3; ++i) {
        body += "<If Nr=\"2\" Condition=\"din3 and x &gt; 5\"/>\n"
                "<Comment Nr=\"3\" Descr=\"inside\"/>\n"
                "<EndIf/>\n";
    }
    body += "<EndLoop/>\n";
    root.Write("logic.xml", body);

    // The IPO is given a pointer to this memory, so it is declared first and thereby destroyed
    // after the IPO.
    ProgramMemory memory;
    memory.SetVariableSingle("x", 7.0, true);
    IPO ipo(IPO::IPO_LOGIC);
    ipo.SetServices(root.Services());
    ipo.SetMemory(&memory);
    if (ipo.LoadProgramSynchronous("logic.xml", true) != Corvane::Motion::IpoResult::Ok || !ipo.IsProgramLoaded()) {
        // Returning before the loop keeps a failed load from being reported as a very fast cycle.
        state.SkipWithError("program not loaded");
        return;
    }
    ipo.Start();

    RobotState working;
    working.digitalInputs[2] = true;
    std::vector<double> samples;
    // Room for 1048576 samples. The check in the loop stops recording when it is used up, so the
    // vector never reallocates during the run; later iterations still count in the framework's
    // time but not in the percentiles.
    samples.reserve(1 << 20);
    for (auto _ : state) {
        // Each cycle starts from the same inputs, whatever the previous call wrote to its state.
        // The copy lies outside the two clock readings, so it affects the framework's time but not
        // the percentiles.
        RobotState copy = working;
        auto const begin = std::chrono::steady_clock::now();
        auto const result = ipo.GetNextPosition(4, 100.0F, &copy);
        auto const end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        }
    }
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_IpoLogicCycle);

// Loading (parsing, building, linking) a main program of 1000 commands that
// calls 10 sub-programs of 20 commands each.
void BM_IpoLoadProgram(benchmark::State& state)
{
    ProgramRoot root;
    std::string sub;
    for (int i = 0; i < 20; ++i) {
        sub += "<Comment Nr=\"" + std::to_string(i) + "\" Descr=\"sub\"/>\n";
    }
    std::string main;
    int commands = 0;
    // Each section holds one Sub and 33 blocks of three numbered commands, 1 + 33 * 3 = 100, so
    // ten sections make 1000. Else and EndIf carry no number and do not advance the counter;
    // section 1 starts at Nr 100.
    for (int s = 0; s < 10; ++s) {
        std::string const name = "sub" + std::to_string(s) + ".xml";
        root.Write(name, sub);
        main += "<Sub Nr=\"" + std::to_string(commands++) + "\" File=\"" + name + "\"/>\n";
        // 99 further commands per section: 33 blocks of If, Comment, Wait.
        for (int b = 0; b < 33; ++b) {
            main += "<If Nr=\"" + std::to_string(commands++) + "\" Condition=\"din1\"/>\n";
            main += "<Comment Nr=\"" + std::to_string(commands++) + "\" Descr=\"then\"/>\n";
            main += "<Else/>\n";
            main += "<Wait Nr=\"" + std::to_string(commands++) + "\" Type=\"Time\" Seconds=\"0.1\"/>\n";
            main += "<EndIf/>\n";
        }
    }
    root.Write("main.xml", main);

    ProgramMemory memory;
    IPO ipo(IPO::IPO_MAIN);
    ipo.SetServices(root.Services());
    ipo.SetMemory(&memory);
    std::vector<double> samples;
    // The same IPO loads the file again in every iteration, so all loads but the first meet an IPO
    // that has already loaded it.
    for (auto _ : state) {
        auto const begin = std::chrono::steady_clock::now();
        auto const result = ipo.LoadProgramSynchronous("main.xml", true);
        auto const end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        // Stored after the second clock reading, so a reallocation of the vector does not enter
        // the samples.
        samples.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
    }
    // Checked once, after the last load. The expected count is the 1000 numbered commands of the
    // main file, without those of the sub-programs.
    if (!ipo.IsProgramLoaded() || ipo.getActiveProgramCommandCount() != commands) {
        state.SkipWithError("program not loaded as expected");
        return;
    }
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_IpoLoadProgram)->Unit(benchmark::kMillisecond);

// Loading the sample working directory's pick-and-place program (joint and
// linear moves, every value checked) with a six-axis arm installed, so the
// joint targets are checked against its soft limits too.
void BM_IpoLoadSampleProgram(benchmark::State& state)
{
    ProgramRoot root;
    // CORVANE_SOURCE_DIR must be a string literal, as it is joined to the path at compile time.
    // copy_file throws if the sample is missing.
    std::filesystem::copy_file(CORVANE_SOURCE_DIR "/examples/sim/Data/Programs/SamplePickPlace.xml",
                               root.Services().directories.Programs() / "SamplePickPlace.xml");
    ProgramMemory memory;
    IPO ipo(IPO::IPO_MAIN);
    ipo.SetServices(root.Services());
    ipo.SetMemory(&memory);
    ipo.SetIgnoreConsistencyCheck(true);
    // Has to come before GetPathGenerator() is dereferenced below to install the arm.
    ipo.InitPathGen(Corvane::Programs::PATHGEN_02LINEAR, 100.0f, 10.0f, 3);
    auto arm = std::make_unique<Corvane::Kinematic::RobotKinematicArticulatedArm6Axis>();
    // The braces zero all entries; the loop then gives the six arm joints a range of -170 to 170.
    Corvane::Kinematic::LimitArray limits{};
    for (std::size_t j = 0; j < 6; ++j) {
        limits[j] = {-170.0f, 170.0f};
    }
    // The limits are set before the move below, which hands the arm to the path generator and
    // leaves this pointer empty.
    arm->SetMinMaxValues(limits);
    ipo.GetPathGenerator()->m_Kinematic = std::move(arm);
    std::vector<double> samples;
    for (auto _ : state) {
        auto const begin = std::chrono::steady_clock::now();
        auto const result = ipo.LoadProgramSynchronous("SamplePickPlace.xml", true);
        auto const end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        samples.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
    }
    // The 7 is the sample program's command count and has to follow any change to that file.
    if (!ipo.IsProgramLoaded() || ipo.getActiveProgramCommandCount() != 7) {
        state.SkipWithError("sample program not loaded as expected");
        return;
    }
    ReportPercentiles(state, samples);
}
BENCHMARK(BM_IpoLoadSampleProgram)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
