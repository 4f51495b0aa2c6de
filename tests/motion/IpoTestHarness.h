#pragma once

// Support for the interpreter tests: a program directory under a temporary
// root, recorders for the interpreter's callbacks, a fake clock, a test
// path generator and a harness that steps an interpreter as the control
// cycle does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "StubPathGenerator.h"
#include "foundation/Log.h"
#include "foundation/LogLevel.h"
#include "foundation/RobotState.h"
#include "motion/IPO.h"
#include "motion/PathGenerator.h"
#include "motion/RobotProgram.h"
#include "programs/Command.h"
#include "programs/ProgramMemory.h"
#include "motion/IpoServices.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace Corvane::Test {

using Programs::Command;
using Programs::IPO;
using Programs::RobotProgram;

// --- Log lines ------------------------------------------------------------------

inline bool HasLine(std::vector<LogLine> const& lines, Logging::LogLevel level, std::string const& text)
{
    return std::find(lines.begin(), lines.end(), LogLine{level, text}) != lines.end();
}

// --- Callback recorders -------------------------------------------------------------

struct CriEvent {
    IpoEvent event;
    int command;
    int program;
    std::string file;
    std::string text;
    bool operator==(CriEvent const&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, CriEvent const& e)
{
    return out << "{" << static_cast<int>(e.event) << ", " << e.command << ", " << e.program << ", \"" << e.file << "\", \"" << e.text
               << "\"}";
}

// Collects what the interpreter reports: CRI events, operator messages,
// program starts and error-callback calls, and answers the robot identity.
// The recorder is process-wide; Reset() empties it for each test. Every
// TestIpo gets its services (Services) at construction.
class Recorder {
public:
    static Recorder& Instance()
    {
        static Recorder recorder;
        return recorder;
    }

    void Reset()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Events.clear();
        m_Senders.clear();
        m_Messages.clear();
        m_ErrorCalls.clear();
        m_ProgramStarts = 0;
        m_Identity = {};
    }

    // Interpreter services that report here, with programs below root.
    static Motion::IpoServices Services(std::filesystem::path const& root)
    {
        Motion::IpoServices services;
        services.directories.root = root;
        services.messages.toClients = &Recorder::OnMessage;
        services.messages.toDisplayAndClients = &Recorder::OnMessage;
        services.programStarted = [] {
            Recorder& r = Instance();
            std::lock_guard<std::mutex> const lock(r.m_Mutex);
            ++r.m_ProgramStarts;
        };
        services.robotIdentity = [] {
            Recorder& r = Instance();
            std::lock_guard<std::mutex> const lock(r.m_Mutex);
            return r.m_Identity;
        };
        return services;
    }

    int ProgramStarts()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return m_ProgramStarts;
    }
    void SetIdentity(Motion::RobotIdentity identity)
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_Identity = std::move(identity);
    }

    void Install(IPO& ipo)
    {
        Motion::IpoEvents events;
        events.run = [](IPO const& from, IpoEvent event, int command, int program, std::string const& file,
                        std::string const& text) { OnEvent(from, event, command, program, file, text); };
        events.error = [this](IPO& from, bool flag) { OnError(from, flag); };
        ipo.SetEvents(std::move(events));
    }

    // The interpreters that sent the recorded events, in order.
    std::vector<IPO const*> Senders()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return m_Senders;
    }

    std::vector<CriEvent> Events()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return m_Events;
    }
    std::vector<CriEvent> TakeEvents()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return std::exchange(m_Events, {});
    }
    std::vector<std::string> TakeMessages()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return std::exchange(m_Messages, {});
    }
    std::vector<bool> TakeErrorCalls()
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        return std::exchange(m_ErrorCalls, {});
    }

private:
    static void OnMessage(std::string_view text)
    {
        Recorder& r = Instance();
        std::lock_guard<std::mutex> const lock(r.m_Mutex);
        r.m_Messages.emplace_back(text);
    }
    static void OnEvent(IPO const& from, IpoEvent event, int command, int program, std::string const& file,
                        std::string const& text)
    {
        Recorder& r = Instance();
        std::lock_guard<std::mutex> const lock(r.m_Mutex);
        r.m_Events.push_back({event, command, program, file, text});
        r.m_Senders.push_back(&from);
    }
    void OnError(IPO&, bool flag)
    {
        std::lock_guard<std::mutex> const lock(m_Mutex);
        m_ErrorCalls.push_back(flag);
    }

    std::mutex m_Mutex;
    std::vector<CriEvent> m_Events;
    std::vector<IPO const*> m_Senders;
    std::vector<std::string> m_Messages;
    std::vector<bool> m_ErrorCalls;
    int m_ProgramStarts = 0;
    Motion::RobotIdentity m_Identity;
};

// --- Time -------------------------------------------------------------------------------

// A steady clock that only moves when told to.
class FakeClock {
public:
    IPO::Clock Function()
    {
        return [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(m_Now.load())); };
    }
    void Advance(std::chrono::nanoseconds by) { m_Now += by.count(); }

private:
    std::atomic<std::int64_t> m_Now{1'000'000'000};
};

// --- Program files -------------------------------------------------------------------------

// A working-directory root with an empty Data/Programs directory. While it
// lives, it is the root of the interpreters' services that TestIpo objects
// get (fixtures declare it before their interpreters).
class ProgramFiles {
public:
    ProgramFiles()
    {
        std::filesystem::create_directories(Directory());
        CurrentRoot() = m_Root.path();
    }
    ~ProgramFiles() { CurrentRoot().clear(); }
    ProgramFiles(ProgramFiles const&) = delete;
    ProgramFiles& operator=(ProgramFiles const&) = delete;

    static std::filesystem::path& CurrentRoot()
    {
        static std::filesystem::path root;
        return root;
    }

    std::filesystem::path Directory() const { return m_Root / "Data" / "Programs"; }
    std::filesystem::path const& Root() const { return m_Root.path(); }

    // Writes <Program> body </Program> as the file `name` of the program
    // directory (sub-directories are created).
    void Write(std::string const& name, std::string const& body) const
    {
        WriteRaw(name, "<?xml version=\"1.0\"?>\n<Program>\n" + body + "\n</Program>\n");
    }
    void WriteRaw(std::string const& name, std::string const& content) const
    {
        std::filesystem::path const path = Directory() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
    }

private:
    TempDir m_Root;
};

// Program elements that need nothing but themselves.
inline std::string Comment(int nr)
{
    return "<Comment Nr=\"" + std::to_string(nr) + "\" Descr=\"c" + std::to_string(nr) + "\"/>";
}
inline std::string Stored(std::string const& variable, int value)
{
    return "<Store Nr=\"0\" Name=\"" + variable + "\" Type=\"number\" Value=\"" + std::to_string(value) + "\"/>";
}

// --- Commands and programs built in code -------------------------------------------------------

// A command that returns a scripted result and counts its calls. With type
// JOINT or CARTESIAN it stands for a motion command and the interpreter asks
// it for the abort condition (InterpolateLogic).
class ScriptedCommand : public Command {
public:
    explicit ScriptedCommand(CommandType type = LOGIC, int result = -100, bool combinable = true)
        : Command(type), m_Result(result)
    {
        m_Name = type == LOGIC ? "CommandScripted" : "CommandJoint";
        m_Combinable = combinable;
    }
    void ReadXML(tinyxml2::XMLElement*, bool) override {}
    int Interpolate(int, float, DataTypes::RobotState*) override
    {
        ++m_Calls;
        if (m_Throw) {
            throw std::runtime_error("scripted failure");
        }
        return m_Result == -100 ? m_Successor[0] : m_Result;
    }
    int InterpolateLogic(int, float, DataTypes::RobotState*) override
    {
        ++m_Calls;
        if (m_Throw) {
            throw std::runtime_error("scripted failure");
        }
        return m_Abort;
    }
    bool HasAbortCondition() const override { return m_Type != LOGIC; }
    std::string ToString() const override { return "Scripted" + FlowLinksToString(); }

    int m_Result;     // -100: the first successor
    int m_Abort = -1; // result of the abort condition
    bool m_Throw = false;
    int m_Calls = 0;
};

// Links the commands one after the other; the last one ends the program.
inline RobotProgram Chain(std::string const& name, std::vector<std::shared_ptr<Command>> const& commands)
{
    RobotProgram program(name);
    program.m_Commands = commands;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        commands[i]->m_Pre = i == 0 ? Command::NO_PREDECESSOR : static_cast<int>(i) - 1;
        commands[i]->m_Successor[0] = i + 1 < commands.size() ? static_cast<int>(i) + 1 : Command::NO_SUCCESSOR;
    }
    return program;
}

// The interpreter with its protected parts reachable from the tests.
class TestIpo : public IPO {
public:
    explicit TestIpo(IpoType type = IPO_MAIN, Clock clock = &std::chrono::steady_clock::now)
        : IPO(type, std::move(clock))
    {
        SetServices(Recorder::Services(ProgramFiles::CurrentRoot()));
    }

    // Replaces the programs by ones built in code, as a load does.
    void SetPrograms(std::vector<RobotProgram> programs) { ReplacePrograms(std::move(programs)); }
    std::vector<RobotProgram>& Programs() { return ProgramList(); }
    using IPO::ForceActiveProgram;
    using IPO::LoadMutex;
    using IPO::PathCommand;
    using IPO::PathTime;
    using IPO::PathTimeBase;
    using IPO::RestartDelayMs;
    using IPO::SetMaxPrograms;
    using IPO::StepMutex;
};

// --- Test path generator ---------------------------------------------------------------------

// A planner whose path gives every window command the same duration; the
// first joint set-point is the path time in ms. A computation can be held
// back (HoldComputation) and made to fail (m_FailWith).
class TestPathGenerator : public StubPathGenerator {
public:
    explicit TestPathGenerator(int lookAhead, int msPerCommand = 30)
        : StubPathGenerator(lookAhead), m_MsPerCommand(msPerCommand)
    {
    }
    ~TestPathGenerator() override
    {
        Release();
        WaitForComputationEnd();
    }

    int GetJointPosition(std::int64_t tPrevUs, std::int64_t tNowUs, long, DataTypes::RobotState const&, double velLimit,
                         float* joints, int& commandIndex, std::int64_t& consumedUs) override
    {
        m_LastVelocityLimit = velLimit;
        consumedUs = tNowUs - tPrevUs;
        std::int64_t const perCommand = static_cast<std::int64_t>(m_MsPerCommand) * 1000;
        std::int64_t const slot = tNowUs / perCommand;
        joints[0] = static_cast<float>(tNowUs) / 1000.0F;
        if (slot >= m_Count) {
            commandIndex = m_Indices[static_cast<std::size_t>(m_Count - 1)];
            return m_Successors[static_cast<std::size_t>(m_Count - 1)];
        }
        commandIndex = m_Indices[static_cast<std::size_t>(slot)];
        return -1;
    }

    void SetFirstCmd(std::shared_ptr<Command> cmd, DataTypes::RobotState* state, int index, int successor) override
    {
        StubPathGenerator::SetFirstCmd(std::move(cmd), state, index, successor);
        ++m_Windows;
    }

    // Blocks the next computations until Release().
    void HoldComputation()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        m_Held = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> const lock(m_GateMutex);
            m_Held = false;
        }
        m_Gate.notify_all();
    }

    // The window of the last computation: command indices in order.
    std::vector<int> LastWindow()
    {
        std::lock_guard<std::mutex> const lock(m_GateMutex);
        return m_LastWindow;
    }

    std::atomic<int> m_Windows{0};
    std::atomic<double> m_LastVelocityLimit{0.0};
    std::string m_FailWith; // set before the computation starts

protected:
    bool ComputePath() override
    {
        {
            std::unique_lock<std::mutex> lock(m_GateMutex);
            m_Gate.wait(lock, [this] { return !m_Held; });
            m_LastWindow.assign(m_CommandIndices.begin(), m_CommandIndices.begin() + m_CommandCount);
        }
        if (!m_FailWith.empty()) {
            throw std::runtime_error(m_FailWith);
        }
        m_Count = m_CommandCount;
        m_Indices = m_CommandIndices;
        m_Successors = m_SuccessorIndices;
        return true;
    }

private:
    int m_MsPerCommand;
    int m_Count = 0;
    std::vector<int> m_Indices;
    std::vector<int> m_Successors;
    std::mutex m_GateMutex;
    std::condition_variable m_Gate;
    bool m_Held = false;
    std::vector<int> m_LastWindow;
};

// Connects interpreters as the robot master does: each reports to the
// recorder and works on `memory`, and the logic interpreter names `main` as
// its owner. The recorder and the log start empty.
inline void ConnectInterpreters(Programs::ProgramMemory& memory, IPO& main, IPO& logic, IPO* moveTo = nullptr)
{
    for (IPO* ipo : {&main, &logic, moveTo}) {
        if (ipo != nullptr) {
            Recorder::Instance().Install(*ipo);
            ipo->SetMemory(&memory);
        }
    }
    logic.SetOwner(&main);
    Recorder::Instance().Reset();
    TakeLogLines();
}

// Waits (without a time limit on correctness; the bound only ends a hang)
// until the condition holds.
inline bool WaitFor(std::function<bool()> const& condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// --- The control cycle --------------------------------------------------------------------------

// Steps interpreters the way the robot master's control cycle does: the
// main (or move-to) interpreter on the working state, the logic interpreter
// only while it runs, on a copy of the working state of which only the
// digital outputs and global signals are taken back.
class CycleHarness {
public:
    explicit CycleHarness(IPO& ipo, int cycleMs = 10, float overridePercent = 100.0F)
        : m_Ipo(ipo), m_CycleMs(cycleMs), m_Override(overridePercent)
    {
    }

    IPO::StepResult Step()
    {
        if (m_Ipo.Type() == IPO::IPO_LOGIC) {
            if (!m_Ipo.IsRunning()) {
                return {};
            }
            DataTypes::RobotState copy = m_State;
            IPO::StepResult const result = m_Ipo.GetNextPosition(m_CycleMs, m_Override, &copy);
            std::copy(std::begin(copy.digitalOutputs), std::end(copy.digitalOutputs),
                      std::begin(m_State.digitalOutputs));
            std::copy(std::begin(copy.globalSignals), std::end(copy.globalSignals), std::begin(m_State.globalSignals));
            return result;
        }
        m_State.gripperValues[0] = -1.0F;
        return m_Ipo.GetNextPosition(m_CycleMs, m_Override, &m_State);
    }
    void Steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            Step();
        }
    }

    DataTypes::RobotState m_State;

private:
    IPO& m_Ipo;
    int m_CycleMs;
    float m_Override;
};

} // namespace Corvane::Test
