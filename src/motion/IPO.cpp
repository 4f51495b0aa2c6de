#include "motion/IPO.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "foundation/StringUtils.h"
#include "motion/CommandPause.h"
#include "motion/CommandStop.h"
#include "motion/CommandSub.h"
#include "programs/CommandCircular.h"
#include "programs/CommandComment.h"
#include "programs/CommandIf.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandLoop.h"
#include "programs/CommandMathFunction.h"
#include "programs/CommandMatrix.h"
#include "programs/CommandMatrixDefinition.h"
#include "programs/CommandMatrixQuery.h"
#include "programs/CommandRelative.h"
#include "programs/CommandStoreData.h"
#include "programs/CommandWait.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

namespace {

// The software version programs must have been written for.
constexpr int REQUIRED_SOFTWARE_VERSION = 14;

// printf into a buffer of maxLength characters; longer text is cut.
template <typename... Args> std::string Format(std::size_t maxLength, char const* format, Args... args)
{
    std::vector<char> buffer(maxLength + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data());
}

// Backslashes become slashes; only the text after the last slash is kept.
std::string LastPathComponent(std::string const& text)
{
    return StringUtils::SplitGetLast(StringUtils::Replace(text, "\\", "/"), "/");
}

// "<name>: Offset <what>: joint ... cart ..." with the fifteen offset values.
void LogOffsets(std::string const& name, char const* what, std::array<float, 9> const& joint,
                std::array<float, 6> const& cart)
{
    Log::instance().addInternal(Logging::INFO,
                                "%s: Offset %s: joint %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf "
                                "%0.1lf   cart %0.1lf %0.1lf %0.1lf   %0.1lf %0.1lf %0.1lf ",
                                name, what, joint[0], joint[1], joint[2], joint[3], joint[4], joint[5], joint[6],
                                joint[7], joint[8], cart[0], cart[1], cart[2], cart[3], cart[4], cart[5]);
}

std::string UnknownCommand(std::string const& element)
{
    return Format(255, "Unknown or invalid command '%s' in program", element.c_str());
}

// Runs a guarded part of the step and hands any exception text to report.
template <typename Body, typename Report> void Guarded(Body&& body, Report&& report)
{
    try {
        body();
    } catch (std::exception const& e) {
        report(std::string(e.what()));
    } catch (char const* text) {
        // The kinematic model may throw C strings.
        report(std::string(text != nullptr ? text : ""));
    } catch (...) {
        report(std::string("unknown exception"));
    }
}

} // namespace

// --- Construction ------------------------------------------------------------------

char const* IPO::StopReasonText(StopReason reason)
{
    switch (reason) {
    case PLAN:
        return "PLAN";
    case USER:
        return "USER";
    case PLC:
        return "PLC";
    case MODBUS:
        return "MODBUS";
    case REPLAY_STEP:
        return "REPLAY_STEP";
    case SHUTDOWN:
        return "SHUTDOWN";
    case REFERENCING:
        return "REFERENCING";
    case ERROR:
        return "ERROR";
    case PATHGEN_ERROR:
    case COMMAND_ERROR:
        return "PATHGEN_ERROR";
    case PROGRAM:
    default:
        return "PROGRAM";
    }
}

IPO::IPO(IpoType type, Clock clock)
    : m_IpoType(type), m_Owner(this), m_Clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      m_LastStartTime(m_Clock())
{
}

IPO::~IPO()
{
    {
        std::unique_lock<std::mutex> lock(m_BackgroundMutex);
        m_BackgroundDone.wait(lock, [this] { return m_BackgroundThreads == 0; });
    }
    std::unique_ptr<PathGenerator> generator;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        generator = std::move(m_PathGenerator);
    }
    // Waits for a computation in progress, whose error report may still need
    // this interpreter.
    generator.reset();
}

void IPO::StartBackgroundThread(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> const lock(m_BackgroundMutex);
        ++m_BackgroundThreads;
    }
    auto finished = [this] {
        std::lock_guard<std::mutex> const lock(m_BackgroundMutex);
        --m_BackgroundThreads;
        m_BackgroundDone.notify_all();
    };
    try {
        std::thread([fn = std::move(fn), finished] {
            try {
                fn();
            } catch (std::exception const& e) {
                Log::instance().addInternal(Logging::ERROR, "IPO: Exception in background thread: %s", e.what());
            } catch (...) {
                Log::addError("IPO: Unknown exception in background thread");
            }
            finished();
        }).detach();
    } catch (...) {
        finished();
        throw;
    }
}

// --- Control cycle ------------------------------------------------------------------

int IPO::GetNextPosition(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    // Another thread is changing the programs or the run state: this cycle
    // does nothing and the set-points stay where they are.
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return 0;
    }

    if (m_RestartDelayMs > 0) {
        m_RestartDelayMs -= cycleMs;
        m_LastStartTime = m_Clock();
        return 0;
    }

    if (m_IpoType == IPO_LOGIC) {
        if (!m_Running) {
            return 0;
        }
        int result = 0;
        Guarded(
            [&] { result = RunLogicCommands(cycleMs, overridePercent, state, false) == Command::CARTESIAN ? 1 : 0; },
            [&](std::string const& what) { ReportStepError(StepReport::Logic, what); });
        return result;
    }

    if (!m_Running) {
        return 0;
    }
    std::shared_ptr<Command> const command = CurrentCommand("GetNextPosition");
    if (command->m_Type == Command::LOGIC) {
        Guarded([&] { RunLogicCommands(cycleMs, overridePercent, state, true); },
                [&](std::string const& what) { ReportStepError(StepReport::LogicCommand, what); });
    } else {
        Guarded([&] { StepMotion(cycleMs, overridePercent, state); },
                [&](std::string const& what) { ReportStepError(StepReport::Motion, what); });
    }
    return LookAhead(state);
}

std::shared_ptr<Command> IPO::CurrentCommand(char const* where, std::size_t maxLength) const
{
    int const program = m_ActiveProgram;
    int const command = m_CurrentCommand;
    try {
        return m_Programs.at(static_cast<std::size_t>(program)).m_Commands.at(static_cast<std::size_t>(command));
    } catch (std::out_of_range const& e) {
        throw std::out_of_range(Format(maxLength,
                                       "IPO-Error: Invalid command index in %s: activeProgram=%d, currentPoint=%d: %s",
                                       where, program, command, e.what()));
    }
}

Command::CommandType IPO::RunLogicCommands(int cycleMs, float overridePercent, DataTypes::RobotState* state,
                                           bool forPath)
{
    std::shared_ptr<Command> command = CurrentCommand("GetNextPosition");
    Command::CommandType type = command->m_Type;
    for (int executed = 0; executed < MAX_LOGIC_COMMANDS_PER_CYCLE; ++executed) {
        if (forPath) {
            m_PathCommand = 0;
        }
        int const result = Interpolate(cycleMs, overridePercent, state);
        HandleResult(result);
        if ((result == Command::RESULT_END && m_ActiveProgram == 0) || m_ReplayMode == STEP ||
            !command->IsCombinable() || !m_Running || m_CurrentCommand < 0) {
            return type;
        }
        if (m_Programs.at(static_cast<std::size_t>(m_ActiveProgram.load())).m_Commands.empty()) {
            throw std::runtime_error("no command in program");
        }
        command = CurrentCommand("GetNextPosition");
        type = command->m_Type;
        if (type != Command::LOGIC) {
            return type;
        }
    }
    return Command::LOGIC;
}

void IPO::StepMotion(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    int const abort = InterpolateLogic(cycleMs, overridePercent, state);
    PathGenerator* const generator = m_PathGenerator.get();
    if (abort != Command::RESULT_BUSY) {
        // The abort condition holds: the command is left at once.
        HandleResult(abort);
        return;
    }
    if (generator != nullptr && generator->m_PathError) {
        std::string const text = generator->GetErrorText();
        ErrorState(PATHGEN_ERROR, true, text);
        generator->m_PathError = false;
        HandleResult(Command::RESULT_BUSY);
        return;
    }
    if (generator != nullptr && generator->m_PathAvailable) {
        int commandIndex = m_CurrentCommand;
        std::int64_t consumedUs = 0;
        int const result = generator->GetJointPosition(m_PathTimeBase, m_PathTime, cycleMs, *state, m_VelocityLimit,
                                                       state->jointSetPoints, commandIndex, consumedUs);
        if (commandIndex != m_CurrentCommand && m_ReplayMode == STEP) {
            Pause(REPLAY_STEP);
            generator->SetPathUnavailable();
        }
        m_CurrentCommand = commandIndex;
        m_PathCommand = commandIndex;
        m_PathTimeBase += consumedUs;
        // The override scales the advance of the path time only.
        float const scaled = static_cast<float>(cycleMs) * overridePercent;
        m_PathTime = m_PathTimeBase + static_cast<std::int64_t>(static_cast<double>(scaled) * 1000.0 / 100.0);
        HandleResult(result);
        return;
    }
    // The path is still being computed or not yet requested.
    HandleResult(Command::RESULT_BUSY);
}

int IPO::LookAhead(DataTypes::RobotState* state)
{
    int const program = m_ActiveProgram;
    int const command = m_CurrentCommand;
    if (!m_Running || command < 0 || program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return 0;
    }
    PathGenerator* const generator = m_PathGenerator.get();
    if (generator == nullptr) {
        return 0;
    }
    if (command == m_PathCommand && generator->m_PathAvailable) {
        return 0;
    }
    if (generator->m_Computing) {
        return 0;
    }
    if (CurrentCommand("PreparePath")->m_Type == Command::LOGIC) {
        return 0;
    }
    PreparePath(state);
    return 0;
}

void IPO::PreparePath(DataTypes::RobotState* state)
{
    PathGenerator* const generator = m_PathGenerator.get();
    if (generator == nullptr) {
        return;
    }
    m_PathCommand = m_CurrentCommand;
    std::shared_ptr<Command> const command = CurrentCommand("PreparePath");
    RobotProgram const& program = m_Programs[static_cast<std::size_t>(m_ActiveProgram.load())];

    int next = command->m_Successor[0];
    generator->SetFirstCmd(command, state, m_CurrentCommand, next);
    std::shared_ptr<Command> previous = command;
    // Successor 0, the end of the program and sub-program calls end the window.
    for (int count = 1; count < generator->m_LookAhead && next >= 1 && m_ReplayMode != STEP && previous->m_Smooth > 0;
         ++count) {
        std::shared_ptr<Command> const following = program.m_Commands.at(static_cast<std::size_t>(next));
        if (following->m_Type == Command::LOGIC) {
            break;
        }
        generator->SetNextCmd(following, next, following->m_Successor[0]);
        previous = following;
        next = following->m_Successor[0];
    }
    generator->ComputePathStartThread();
    m_PathTime = 0;
    m_PathTimeBase = 0;
}

int IPO::Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    CallRunStateCallback(m_Running);
    std::shared_ptr<Command> const command = CurrentCommand("Interpolate");
    return command->Interpolate(cycleMs, overridePercent, state);
}

int IPO::InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    std::shared_ptr<Command> const command = CurrentCommand("InterpolateLogic", 127);
    std::string const& name = command->m_Name;
    if (name == "CommandJoint" || name == "CommandLinear" || name == "CommandCircular" || name == "CommandRelative") {
        return command->InterpolateLogic(cycleMs, overridePercent, state);
    }
    Log::instance().addInternal(Logging::ERROR, "IPO: Unknown command '%s' in InterpolateLogic!", name);
    return Command::RESULT_BUSY;
}

void IPO::ResetPath()
{
    MarkPathUnavailable();
    m_PathCommand = -1;
    m_PathTime = 0;
    m_PathTimeBase = 0;
}

void IPO::MarkPathUnavailable()
{
    if (m_PathGenerator) {
        m_PathGenerator->SetPathUnavailable();
    }
}

void IPO::HandleResult(int result)
{
    if (m_CurrentCommand == -1) {
        if (m_IpoType != IPO_LOGIC) {
            // A command stopped this interpreter during its own step (the
            // program's Stop command): the stop has already ended the run and
            // reported it.
            return;
        }
        Log::addInfo("Logic-IPO: Program stopped by command");
        m_ActiveProgram = 0;
        if (EndOfMainProgram()) {
            SendCommandChanged();
        }
        return;
    }

    // A chain of sub-programs that all end with their call is at most as long
    // as the program list.
    std::size_t returns = 0;
    while (true) {
        if (result >= 0) {
            m_CurrentCommand = result;
            if (m_ReplayMode == STEP) {
                MarkPathUnavailable();
                Pause(REPLAY_STEP);
            }
            break;
        }
        if (result == Command::RESULT_END && m_ActiveProgram != 0) {
            if (++returns > m_Programs.size()) {
                throw std::runtime_error("IPO: sub-program return chain does not end");
            }
            RobotProgram const& program = m_Programs.at(static_cast<std::size_t>(m_ActiveProgram.load()));
            int const returnCommand = program.m_ReturnCommand;
            int const parent = program.m_ParentProgram;
            m_CurrentCommand = returnCommand;
            m_ActiveProgram = parent;
            ResetPath();
            if (m_ReplayMode == STEP) {
                Pause(REPLAY_STEP);
            }
            if (returnCommand == Command::RESULT_END) {
                // The call was the last command of its program.
                continue;
            }
            break;
        }
        if (result == Command::RESULT_END) {
            if (!EndOfMainProgram()) {
                return;
            }
            break;
        }
        if (result <= Command::SubProgramCallCode(1)) {
            int const callee = Command::SubProgramFromCode(result);
            int const caller = m_ActiveProgram;
            RobotProgram& sub = m_Programs.at(static_cast<std::size_t>(callee));
            RobotProgram const& calling = m_Programs.at(static_cast<std::size_t>(caller));
            int const returnCommand =
                calling.m_Commands.at(static_cast<std::size_t>(m_CurrentCommand.load()))->m_Successor[0];
            sub.m_ParentProgram = caller;
            sub.m_ReturnCommand = returnCommand;
            m_ActiveProgram = callee;
            m_CurrentCommand = 0;
            ResetPath();
            if (m_IpoType == IPO_MAIN) {
                Log::instance().addInternal(Logging::INFO,
                                            "IPO - changing from program %d (%s) command %d to program %d (%s)", caller,
                                            calling.m_FileName, returnCommand, callee, sub.m_FileName);
            }
            break;
        }
        // -1 and -3 to -10: the command stays current.
        break;
    }
    SendCommandChanged();
}

bool IPO::EndOfMainProgram()
{
    auto const now = m_Clock();
    if (m_ReplayMode == REPEAT && m_Running) {
        m_CurrentCommand = 0;
        ResetPath();
        CallRunStateCallback(true);
        if (m_IpoType == IPO_MAIN) {
            OperatorMessage("Program done, restarting");
            Log::addInfo("IPO: Program done, restarting");
            CountProgramStart();
        }
        auto const elapsed = now - m_LastStartTime;
        if (elapsed < MIN_REPEAT_PERIOD) {
            m_RestartDelayMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(MIN_REPEAT_PERIOD - elapsed).count());
        }
        m_LastProgramDuration = now - m_LastStartTime;
        m_LastStartTime = now;
        return true;
    }

    m_CurrentCommand = -1;
    ResetPath();
    m_Running = false;
    CallRunStateCallback(false);
    m_LastStopReason = PLAN;
    m_LastProgramDuration = now - m_LastStartTime;
    if (m_IpoType == IPO_MAIN) {
        SendCRIServerCallback(CRI_EVENT_STOPPED, -1, m_ActiveProgram, "PLAN");
        OperatorMessage("Program done");
        Log::addInfo("IPO: Program done");
        Log::addInfo(" ");
    } else if (m_IpoType == IPO_MOVETO) {
        SendCRIServerCallback(CRI_EVENT_STOPPED, -1, m_ActiveProgram, "PLAN");
        Log::addInfo("IPO: MoveTo done");
    }
    return false;
}

void IPO::SendCommandChanged()
{
    int const command = m_CurrentCommand;
    int const program = m_ActiveProgram;
    if (command < 0 || program < 0 || (command == m_ReportedCommand && program == m_ReportedProgram)) {
        return;
    }
    m_ReportedCommand = command;
    m_ReportedProgram = program;
    if (m_IpoType != IPO_LOGIC) {
        SendCRIServerCallback(CRI_EVENT_COMMAND_CHANGED, command, program, "");
    }
}

void IPO::ReportStepError(StepReport report, std::string const& what)
{
    char const* prefix = "IPO Error";
    if (report == StepReport::Motion) {
        prefix = "PathGen Error";
    } else if (report == StepReport::LogicCommand && m_IpoType == IPO_LOGIC) {
        prefix = "Logic IPO Error";
    }
    int const program = m_ActiveProgram;
    int const command = m_CurrentCommand;

    std::string message = prefix;
    std::string failedIn;
    if (program >= 0 && program < static_cast<int>(m_Programs.size())) {
        RobotProgram const& active = m_Programs[static_cast<std::size_t>(program)];
        message += " in program '" + active.m_FileName + "', command " + std::to_string(command + 1) + " / " +
                   std::to_string(active.m_Commands.size());
        if (command >= 0 && command < static_cast<int>(active.m_Commands.size())) {
            failedIn = "\tFailed in: " + active.m_Commands[static_cast<std::size_t>(command)]->ToString();
        }
    } else {
        message += " in [program index out of range], command " + std::to_string(command + 1);
    }
    if (report != StepReport::Motion) {
        message += ": " + what;
    }

    if (report == StepReport::Logic) {
        Log::addError(message);
        if (!failedIn.empty()) {
            Log::addError(failedIn);
        }
        ServerMessage(message);
    } else {
        Log::addError("");
        Log::addError(message);
        if (!failedIn.empty()) {
            Log::addError(failedIn);
        }
        Log::addError("");
        OperatorMessage(message);
    }
    SendCRIServerCallback(CRI_EVENT_ERROR, command, program, report == StepReport::LogicCommand ? message : what);
    ErrorState(COMMAND_ERROR, true, what);
}

std::string IPO::ProgramFileName(int program) const
{
    if (program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return {};
    }
    return m_Programs[static_cast<std::size_t>(program)].m_FileName;
}

void IPO::SendCRIServerCallback(CRIEventType event, int command, int program, std::string const& text)
{
    CRIServerCallback const callback = m_CRIServerCallback;
    if (callback == nullptr) {
        return;
    }
    std::string file;
    {
        std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
        file = ProgramFileName(program);
    }
    callback(event, command, program, file, text);
}

void IPO::SendCRIEvent(CRIEventType event, int command, int program, std::string const& file, std::string const& text)
{
    CRIServerCallback const callback = m_CRIServerCallback;
    if (callback != nullptr) {
        callback(event, command, program, file, text);
    }
}

void IPO::CallRunStateCallback(bool running)
{
    if (m_RunStateCallback) {
        m_RunStateCallback(running);
    }
}

// --- Run control ----------------------------------------------------------------------

bool IPO::HasProgram() const
{
    return !m_Programs.empty() && !m_Programs[0].m_Commands.empty();
}

void IPO::BeginRun()
{
    RobotProgram const& main = m_Programs[0];
    Log::instance().addInternal(Logging::INFO, "%s: Starting program with %d points and %d subprograms, first: %s",
                                GetName(), static_cast<int>(main.m_Commands.size()),
                                static_cast<int>(m_Programs.size()) - 1, main.m_Commands[0]->m_Name);
    for (RobotProgram const& program : m_Programs) {
        for (auto const& command : program.m_Commands) {
            command->Init();
        }
    }
    m_RestartDelayMs = 0;
    m_CurrentCommand = 0;
    m_ReportedCommand = 0;
    m_ReportedProgram = 0;
    m_PathCommand = -1;
    m_LastStartTime = m_Clock();
    MarkPathUnavailable();
    if (m_IpoType != IPO_LOGIC) {
        SendCRIServerCallback(CRI_EVENT_COMMAND_CHANGED, 0, m_ActiveProgram, "");
        CountProgramStart();
    }
    if (m_IpoType == IPO_MAIN) {
        OperatorMessage("Starting/Resuming robot program");
    }
}

void IPO::Start()
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPO: Cannot start while loading!");
        return;
    }
    // Serialised with Stop and Pause and kept out of a step in progress.
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (!HasProgram()) {
        OperatorMessage("No Program loaded");
        Log::instance().addInternal(Logging::ERROR, "%s:    Cannot start, no Program loaded", GetName());
        return;
    }
    if (m_CurrentCommand == -1) {
        BeginRun();
    } else if (m_IpoType == IPO_MAIN) {
        Log::instance().addInternal(Logging::INFO, "IPO: Resuming program at point %d of %d", m_CurrentCommand + 1,
                                    static_cast<int>(m_Programs[0].m_Commands.size()));
        SendCRIServerCallback(CRI_EVENT_COMMAND_CHANGED, m_CurrentCommand, m_ActiveProgram, "");
        OperatorMessage("Starting/Resuming robot program");
    }
    m_Running = true;
}

void IPO::Stop(StopReason reason, std::string const& text)
{
    // Waits for a step in progress on another thread; inside the step (a
    // command stopping its own interpreter) the lock is the step's own.
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (!m_Running && m_CurrentCommand == -1) {
        return;
    }
    m_LastStopReason = reason;
    char const* const reasonText = StopReasonText(reason);
    std::string const eventText = text.empty() ? std::string(reasonText) : text;
    switch (reason) {
    case REPLAY_STEP:
        SendCRIServerCallback(CRI_EVENT_STOPPED, m_CurrentCommand, m_ActiveProgram, eventText);
        break;
    case ERROR:
    case PATHGEN_ERROR:
    case COMMAND_ERROR:
        SendCRIServerCallback(CRI_EVENT_ERROR, m_CurrentCommand, m_ActiveProgram, eventText);
        break;
    default:
        SendCRIServerCallback(CRI_EVENT_STOPPED, m_CurrentCommand, m_ActiveProgram, eventText);
        OperatorMessage("Stopping Program");
        break;
    }
    if (text.empty()) {
        Log::instance().addInternal(Logging::INFO, "IPO:    Stopping Program by %s", reasonText);
    } else {
        Log::instance().addInternal(Logging::INFO, "IPO:    Stopping Program by %s, reason: %s", reasonText, text);
    }
    m_Running = false;
    CallRunStateCallback(false);
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
}

void IPO::EnterPause(StopReason reason)
{
    if (m_IpoType == IPO_MAIN) {
        m_LastStopReason = reason;
        char const* eventText = "ERROR";
        bool message = false;
        switch (reason) {
        case USER:
        case PLC:
        case MODBUS:
        case PROGRAM:
            eventText = StopReasonText(reason);
            message = true;
            break;
        case REPLAY_STEP:
        case SHUTDOWN:
            eventText = "";
            message = true;
            break;
        default:
            break;
        }
        SendCRIServerCallback(CRI_EVENT_PAUSED, m_CurrentCommand, m_ActiveProgram, eventText);
        if (message) {
            OperatorMessage("Pausing Program");
        }
        Log::addInfo("IPO:    Pausing Program");
    }
    m_Running = false;
    CallRunStateCallback(false);
}

void IPO::Pause(StopReason reason)
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (!m_Running && m_CurrentCommand == -1) {
        return;
    }
    EnterPause(reason);
}

void IPO::ErrorState(StopReason reason, bool flag, std::string const& text)
{
    if (m_StopOnError) {
        Stop(reason, text);
        if (m_ErrorFunc != nullptr) {
            m_ErrorFunc(m_ErrorFuncData, this, flag);
        }
    } else {
        Pause(reason);
        if (m_ErrorFunc != nullptr) {
            m_ErrorFunc(m_ErrorFuncData, this, false);
        }
    }
}

void IPO::RestartCommand()
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (!m_Running && m_CurrentCommand != -1) {
        MarkPathUnavailable();
    }
}

IPO::RunState IPO::GetRunState() const
{
    if (m_Running) {
        return RUNNING;
    }
    return m_CurrentCommand == -1 ? STOPPED : PAUSED;
}

bool IPO::IsProgramLoaded()
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        return false;
    }
    return !m_Programs.empty();
}

std::chrono::steady_clock::duration IPO::GetLastProgramDuration() const
{
    return m_LastProgramDuration;
}

void IPO::SetReplayRunning(bool running)
{
    m_Running = running;
    CallRunStateCallback(running);
}

void IPO::UpdateRunstate()
{
    CallRunStateCallback(m_Running);
}

// --- Callbacks and settings ----------------------------------------------------------------

void IPO::SetServices(Motion::IpoServices services)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_Services = std::move(services);
    if (m_PathGenerator) {
        m_PathGenerator->m_PathSettings = m_Services.pathSettings;
    }
}

void IPO::ServerMessage(std::string const& text) const { m_Services.messages.ToClients(text); }

void IPO::OperatorMessage(std::string const& text) const { m_Services.messages.ToDisplayAndClients(text); }

void IPO::CountProgramStart() const { m_Services.ProgramStarted(); }

void IPO::SetMemory(ProgramMemory* memory)
{
    m_Memory = memory;
    if (memory == nullptr) {
        return;
    }
    if (m_IpoType == IPO_MAIN) {
        m_RunStateCallback = [memory](bool running) { memory->OnProgramRunStateChanged(running); };
    } else if (m_IpoType == IPO_LOGIC) {
        m_RunStateCallback = [memory](bool running) { memory->OnLogicProgramRunStateChanged(running); };
    }
}

void IPO::OffsetSet(std::array<float, 9> const& joint, std::array<float, 6> const& cart)
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_JointOffset = joint;
    m_CartOffset = cart;
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "defined", m_JointOffset, m_CartOffset);
    }
}

void IPO::OffsetReset()
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_JointOffset.fill(0.0F);
    m_CartOffset.fill(0.0F);
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "reset", m_JointOffset, m_CartOffset);
    }
}

void IPO::SetVelocityLimit(double limit)
{
    m_VelocityLimit = limit;
}

void IPO::VelocityLimitDisable()
{
    m_VelocityLimit = -1.0;
}

void IPO::InitJointMaxValues(float* jointVel, float* jointAcc, float* jointAccInc, float cartVel, float cartAcc,
                             float cartAccInc, double oriVel, double oriAcc, double oriAccInc)
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    for (std::size_t i = 0; i < 9; ++i) {
        m_JointVelocityMax[i] = static_cast<double>(jointVel[i]);
    }
    m_CartVelocityMax = static_cast<double>(cartVel);
    if (m_PathGenerator) {
        Motion::PathSettings const settings = m_Services.Path();
        m_PathGenerator->Init(settings.optimize, settings.slicingMs, m_IpoType != IPO_MAIN);
        m_PathGenerator->InitVelAcc(jointVel, jointAcc, jointAccInc, static_cast<double>(cartVel),
                                    static_cast<double>(cartAcc), static_cast<double>(cartAccInc), oriVel, oriAcc,
                                    oriAccInc);
    }
}

void IPO::InitPathGen(PathGenType type, float smoothDistCart, float smoothDistJoint, int lookAhead)
{
    SetPathGenerator(CreatePathGenerator(type, smoothDistCart, smoothDistJoint, lookAhead));
}

void IPO::SetPathGenerator(std::unique_ptr<PathGenerator> generator)
{
    if (generator) {
        generator->m_ErrorCallback = [this](std::string const& text) {
            SendCRIServerCallback(CRI_EVENT_ERROR, m_CurrentCommand, m_ActiveProgram, text);
        };
    }
    std::unique_ptr<PathGenerator> previous;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        if (generator) {
            generator->m_PathSettings = m_Services.pathSettings;
        }
        previous = std::move(m_PathGenerator);
        m_PathGenerator = std::move(generator);
        ResetPath();
    }
    // Outside the step lock: the old generator waits for its computation,
    // whose error report may need the interpreter.
    previous.reset();
}

// --- Accessors -------------------------------------------------------------------------------

std::string IPO::GetName() const
{
    switch (m_IpoType) {
    case IPO_LOGIC:
        return "LogicIPO";
    case IPO_MOVETO:
        return "MoveToIPO";
    case IPO_MAIN:
    default:
        return "IPO";
    }
}

std::string IPO::getMainProgramFile()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    return ProgramFileName(0);
}

std::string IPO::getActiveProgramFile()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    return ProgramFileName(m_ActiveProgram);
}

int IPO::getActiveProgramCommandCount()
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    int const program = m_ActiveProgram;
    if (program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return 0;
    }
    return static_cast<int>(m_Programs[static_cast<std::size_t>(program)].m_Commands.size());
}

int IPO::getCurrentCommand() const
{
    return m_CurrentCommand;
}

int IPO::GetNrRobotJoints() const
{
    return m_PathGenerator && m_PathGenerator->m_Kinematic ? m_PathGenerator->m_Kinematic->jointCount : 0;
}

int IPO::GetNrExternalJoints() const
{
    return m_PathGenerator && m_PathGenerator->m_Kinematic ? m_PathGenerator->m_Kinematic->externalAxisCount : 0;
}

void IPO::PrintCommands(int program)
{
    std::vector<std::shared_ptr<Command>> commands;
    {
        std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
        commands = m_Programs.at(static_cast<std::size_t>(program)).m_Commands;
    }
    Log::addInfo("PrintCommands: ");
    for (auto const& command : commands) {
        Log::instance().addInternal(Logging::INFO, "IPO: cmd %s", command->ToString());
    }
}

int IPO::WriteXMLFile(int /*program*/, char* /*file*/)
{
    Log::addError("IPO: Writing program not implemented!");
    return 0;
}

// --- Loading ---------------------------------------------------------------------------------------

int IPO::LoadProgramAsync(std::string const& file, bool quiet)
{
    std::promise<int> promise;
    std::future<int> answer = promise.get_future();
    try {
        StartBackgroundThread([this, file, quiet, promise = std::make_shared<std::promise<int>>(std::move(promise))] {
            LoadProgramInvoke(file, quiet, std::move(*promise));
        });
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not start loader thread for %s: %s", file, e.what());
        return 1;
    }
    return answer.get();
}

int IPO::LoadProgramSynchronous(std::string const& file, bool quiet)
{
    std::promise<int> promise;
    std::future<int> answer = promise.get_future();
    LoadProgramInvoke(file, quiet, std::move(promise));
    return answer.get();
}

void IPO::LoadProgramInvoke(std::string file, bool quiet, std::promise<int> result)
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Tried to load program %s but another program is still being loaded", file);
        result.set_value(1);
        return;
    }
    if (file.find(' ') != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", file);
        result.set_value(2);
        return;
    }
    // From here on an asynchronous caller has its answer.
    result.set_value(0);

    try {
        if (!m_Programs.empty()) {
            DeleteAll();
        }
        {
            std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
            m_LoadCartVelocityMax = m_CartVelocityMax;
            std::copy(std::begin(m_JointVelocityMax), std::end(m_JointVelocityMax), std::begin(m_LoadJointVelocityMax));
        }
        m_LoadingPrograms.clear();
        int const loaded = LoadXMLFile(0, file, quiet, -1);
        std::vector<RobotProgram> programs;
        programs.swap(m_LoadingPrograms);
        if (loaded >= 0 && !programs.empty() && !programs[0].m_Commands.empty()) {
            // The finished programs replace the (empty) list in one step.
            std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
            std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
            m_Programs.swap(programs);
            m_MainProgramFile = file;
            m_ActiveProgram = 0;
            m_CurrentCommand = -1;
        } else {
            DeleteAll();
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Loading program %s failed: %s", file, e.what());
        m_LoadingPrograms.clear();
        DeleteAll();
    }
}

void IPO::DeleteAll()
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError("IPO: Could not delete programs, another program is being loaded");
        return;
    }
    if (m_IpoType != IPO_MOVETO) {
        Log::addInfo("IPO:    Deleting All Programs");
    }
    std::vector<RobotProgram> deleted;
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        m_Running = false;
        CallRunStateCallback(false);
        m_CurrentCommand = -1;
        {
            std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
            deleted.swap(m_Programs);
            m_MainProgramFile.clear();
        }
        m_ActiveProgram = 0;
    }
    deleted.clear();
    if (m_IpoType != IPO_MOVETO && m_Memory != nullptr) {
        m_Memory->Clear();
    }
}

int IPO::StartAt(std::string const& file, int command)
{
    Log::instance().addInternal(Logging::INFO, "Start at command requested: program '%s', command %d", file, command);
    if (m_Running) {
        Log::addError("Can not set start command while program is running");
        throw std::runtime_error("program is running");
    }
    {
        // Waits for a load in progress, then looks among the loaded programs.
        std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
        int found = -1;
        for (std::size_t i = 0; i < m_Programs.size(); ++i) {
            if (m_Programs[i].m_FileName == file) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found >= 0) {
            StartAtInternal(found, command);
            return 0;
        }
    }
    if (LoadProgramAsync(file, true) != 0) {
        throw std::runtime_error("could not load program");
    }
    // Waits for the loader, which holds m_LoadMutex already.
    StartBackgroundThread([this, command] { StartAtInternal(0, command); });
    return 0;
}

void IPO::StartAtInternal(int program, int command)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (m_Programs.empty()) {
        Log::addError("could not set start command, program not loaded");
        return;
    }
    if (!m_Running && m_CurrentCommand == -1) {
        // Straight into the paused state, with the events of a start and a
        // pause: the control cycle never sees this interpreter running here.
        BeginRun();
        EnterPause(USER);
    }
    bool const validProgram = program >= 0 && program < static_cast<int>(m_Programs.size());
    if (validProgram && program != m_ActiveProgram) {
        RobotProgram& selected = m_Programs[static_cast<std::size_t>(program)];
        selected.m_ParentProgram = 0;
        selected.m_ReturnCommand = Command::RESULT_END;
        m_ActiveProgram = program;
    }
    if (validProgram && command >= 0 &&
        command < static_cast<int>(m_Programs[static_cast<std::size_t>(program)].m_Commands.size())) {
        m_CurrentCommand = command;
        // The resume plans the chosen command afresh.
        ResetPath();
        return;
    }
    char const* const text = "Could not set start command, command index is not in program";
    Log::addError(text);
    Stop(ERROR, text);
}

bool IPO::DeleteProgramFile(std::string const& file)
{
    std::string const failure = "Could not delete program " + file;
    // Only a regular file inside the program directory, whatever links the
    // name runs through; a directory is never a program.
    auto const target =
        Foundation::ResolveInside(m_Services.directories.Programs(), file, Foundation::PathKind::RegularFile);
    std::error_code error;
    if (!target || !std::filesystem::remove(target.path, error) || error) {
        Log::addError(failure);
        OperatorMessage(failure);
        return false;
    }
    std::string const done = "Deleted program " + file;
    Log::addInfo(done);
    OperatorMessage(done);
    return true;
}

// --- Loader --------------------------------------------------------------------------------------------

bool IPO::SetupAndAddCommand(int programIndex, std::shared_ptr<Command> command, tinyxml2::XMLElement* element,
                             bool quiet)
{
    if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
        command->m_NrRobotJoints = m_PathGenerator->m_Kinematic->jointCount;
        command->m_NrExternalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
    }
    command->ReadXML(element, quiet);
    command->m_Ipo = m_Owner;
    command->m_Memory = m_Memory;
    command->m_UserFrames = m_Services.userFrames;
    command->m_InLogicProgram = m_IpoType == IPO_LOGIC;
    if (command->m_Valid) {
        m_LoadingPrograms.at(static_cast<std::size_t>(programIndex)).m_Commands.push_back(command);
    }
    return command->m_Valid;
}

int IPO::LoadXMLFile(int programIndex, std::string const& file, bool quiet, int parent)
{
    try {
        if (file.size() <= 3) {
            std::string const message = GetName() + " - Empty filename to load!";
            Log::addError(message);
            OperatorMessage(message);
            throw std::runtime_error("Empty filename!");
        }
        std::filesystem::path const directory = m_Services.directories.Programs();
        Log::addInfo(" ");
        Log::instance().addInternal(Logging::INFO, "%s: Starting to read program from %s", GetName(),
                                    (directory / file).string());

        // Links are resolved: the file must lie inside the program directory
        // and be a regular file.
        auto const resolved = Foundation::ResolveInside(directory, file, Foundation::PathKind::RegularFile);
        if (resolved.status == Foundation::Containment::Outside) {
            std::string const message = GetName() + " - Program outside the program directory: " + file;
            Log::addError(message);
            OperatorMessage(message);
            throw std::runtime_error("Program file " + file + " is outside the program directory!");
        }
        std::filesystem::path const& fullPath = resolved.path;
        std::error_code error;
        if (!resolved) {
            std::string const message = GetName() + " - Program not found: " + file;
            Log::addError(message);
            OperatorMessage(message);
            throw std::runtime_error("Program file " + file + " not found!");
        }
        if (std::filesystem::file_size(fullPath, error) == 0 || error) {
            std::string const message = "File empty: " + file;
            Log::addError(message);
            OperatorMessage(message);
            throw std::runtime_error("Program file " + file + " empty!");
        }
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(fullPath.string().c_str()) != tinyxml2::XML_SUCCESS) {
            Log::addError("XML parsing failed!");
            OperatorMessage("XML parsing failed!");
            throw std::runtime_error("XML parsing failed!");
        }

        m_LoadingPrograms.emplace_back(file);
        if (parent >= 0) {
            m_LoadingPrograms.back().AddAncestor(parent);
        }
        int const ownIndex = static_cast<int>(m_LoadingPrograms.size()) - 1;

        tinyxml2::XMLElement* const root = document.FirstChildElement("Program");
        tinyxml2::XMLElement* const first = root != nullptr ? root->FirstChildElement() : nullptr;
        if (first == nullptr) {
            throw std::runtime_error("No entries in program");
        }
        LoadXMLElements(ownIndex, first, quiet);

        if (!quiet) {
            Log::instance().addInternal(
                Logging::INFO, "%s: Program: %s (%d of %d) with %d points", GetName(), file, ownIndex,
                static_cast<int>(m_LoadingPrograms.size()),
                static_cast<int>(m_LoadingPrograms[static_cast<std::size_t>(ownIndex)].m_Commands.size()));
            Log::addInfo(" ");
        }
        if (m_IpoType == IPO_MAIN) {
            OperatorMessage("Program loaded: " + file);
        }
        return 0;
    } catch (std::exception const& e) {
        std::string const line = "Could not parse program " + file + ": " + e.what();
        Log::addError(line);
        OperatorMessage("Error in loading");
        if (programIndex >= 0 && programIndex < static_cast<int>(m_LoadingPrograms.size())) {
            RobotProgram const& failed = m_LoadingPrograms[static_cast<std::size_t>(programIndex)];
            SendCRIEvent(CRI_EVENT_ERROR, static_cast<int>(failed.m_Commands.size()), programIndex, failed.m_FileName,
                         line);
        }
        return -3;
    }
}

int IPO::LoadXMLElements(int programIndex, tinyxml2::XMLElement* first, bool quiet)
{
    // The commands of this program; looked up afresh after every sub-program
    // load, which may move the list.
    auto commands = [this, programIndex]() -> std::vector<std::shared_ptr<Command>>& {
        return m_LoadingPrograms.at(static_cast<std::size_t>(programIndex)).m_Commands;
    };
    auto commandAt = [&commands](int index) -> Command& { return *commands().at(static_cast<std::size_t>(index)); };
    auto append = [&commands](std::shared_ptr<Command> const& command) {
        commands().push_back(command);
        return static_cast<int>(commands().size()) - 1;
    };

    // Pending links: (p, k) makes the next command successor k of command p.
    std::vector<std::pair<int, int>> links{{0, 0}};
    auto popLink = [&links] {
        if (links.empty()) {
            throw std::runtime_error("Invalid block structure in program");
        }
        auto const link = links.back();
        links.pop_back();
        return link;
    };
    auto topIndex = [&links] {
        if (links.empty()) {
            throw std::runtime_error("Invalid block structure in program");
        }
        return links.back().first;
    };
    // Links the next command i behind the top pending link.
    auto linkTo = [&](int index) {
        auto const [p, k] = popLink();
        if (k != 0 || index != 0) {
            commandAt(p).m_Successor[k] = index;
        }
        commandAt(index).m_Pre = p;
    };
    // Ends a branch: its open end leads back to the head below it.
    auto closeBranch = [&] {
        auto const [p, k] = popLink();
        int const head = topIndex();
        commandAt(p).m_Successor[k] = head;
        Command& last = *commands().back();
        if (last.m_Successor[0] == Command::NO_SUCCESSOR) {
            last.m_Successor[0] = head;
        }
        return head;
    };
    // Ends a loop or matrix body.
    auto closeBody = [&] {
        popLink();
        int const head = topIndex();
        auto& list = commands();
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if ((*it)->m_Successor[0] == Command::NO_SUCCESSOR) {
                (*it)->m_Successor[0] = head;
                break;
            }
        }
        if (commandAt(head).m_Successor[1] == Command::NO_SUCCESSOR) {
            commandAt(head).m_Successor[1] = head;
        }
    };
    auto prepareBlockCommand = [&](Command& command, char const* element, tinyxml2::XMLElement* xml) {
        if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
            command.m_NrRobotJoints = m_PathGenerator->m_Kinematic->jointCount;
            command.m_NrExternalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
        }
        command.ReadXML(xml, quiet);
        command.m_Memory = m_Memory;
        command.m_UserFrames = m_Services.userFrames;
        command.m_InLogicProgram = m_IpoType == IPO_LOGIC;
        if (!command.m_Valid) {
            throw std::runtime_error(UnknownCommand(element));
        }
    };

    std::vector<bool> ifBlocks; // per open If: was its Else seen
    int openLoops = 0;
    int openMatrices = 0;

    for (tinyxml2::XMLElement* element = first; element != nullptr; element = element->NextSiblingElement()) {
        std::string const name = element->Name();

        if (name == "Header") {
            CheckHeaderConsistency(element, quiet);
        } else if (name == "Loop" || name == "Matrix") {
            bool const isLoop = name == "Loop";
            std::shared_ptr<Command> head;
            if (isLoop) {
                head = std::make_shared<CommandLoop>();
            } else {
                head = std::make_shared<CommandMatrix>();
            }
            prepareBlockCommand(*head, name.c_str(), element);
            int const index = append(head);
            if (isLoop) {
                head->m_Successor[1] = index;
                ++openLoops;
            } else {
                ++openMatrices;
            }
            if (index > 0) {
                linkTo(index);
            }
            links.emplace_back(index, 0);
            links.emplace_back(index, 1);
        } else if (name == "If") {
            auto head = std::make_shared<CommandIf>();
            prepareBlockCommand(*head, "If", element);
            int const index = append(head);
            head->m_Successor[1] = index;
            head->m_Successor[2] = index;
            ifBlocks.push_back(false);
            if (index > 0) {
                linkTo(index);
            }
            links.emplace_back(index, 0);
            links.emplace_back(index, 2);
            links.emplace_back(index, 1);
        } else if (name == "EndLoop") {
            if (openLoops == 0) {
                throw std::runtime_error("EndLoop without Loop!");
            }
            --openLoops;
            closeBody();
            if (!quiet) {
                Log::addInfo("          EndLoop");
            }
        } else if (name == "MatrixEnd") {
            if (openMatrices == 0) {
                throw std::runtime_error("MatrixEnd without Matrix!");
            }
            --openMatrices;
            closeBody();
            if (!quiet) {
                Log::addInfo("          MatrixEnd");
            }
        } else if (name == "Else") {
            if (ifBlocks.empty()) {
                throw std::runtime_error("Else without If!");
            }
            ifBlocks.back() = true;
            closeBranch();
            if (!quiet) {
                Log::addInfo("          Else");
            }
        } else if (name == "EndIf") {
            if (ifBlocks.empty()) {
                throw std::runtime_error("EndIf without If!");
            }
            bool const elseSeen = ifBlocks.back();
            ifBlocks.pop_back();
            if (!elseSeen) {
                closeBranch();
            }
            int const head = closeBranch();
            Command& ifCommand = commandAt(head);
            if (ifCommand.m_Successor[1] == Command::NO_SUCCESSOR) {
                ifCommand.m_Successor[1] = head;
            }
            if (ifCommand.m_Successor[2] == Command::NO_SUCCESSOR) {
                ifCommand.m_Successor[2] = head;
            }
            if (!quiet) {
                Log::addInfo("          EndIf");
            }
        } else if (name == "Sub") {
            auto sub = std::make_shared<CommandSub>();
            if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
                sub->m_NrRobotJoints = m_PathGenerator->m_Kinematic->jointCount;
                sub->m_NrExternalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
            }
            sub->ReadXML(element, quiet);
            sub->m_InLogicProgram = m_IpoType == IPO_LOGIC;
            if (m_LoadingPrograms.at(static_cast<std::size_t>(programIndex))
                    .IsAncestor(sub->m_File, m_LoadingPrograms)) {
                throw std::runtime_error("Sub program loop");
            }
            if (static_cast<int>(m_LoadingPrograms.size()) > m_MaxPrograms) {
                throw std::runtime_error("Max number of programs reached");
            }
            int called = -1;
            for (std::size_t i = 0; i < m_LoadingPrograms.size(); ++i) {
                if (m_LoadingPrograms[i].m_FileName == sub->m_File) {
                    called = static_cast<int>(i);
                    break;
                }
            }
            if (called >= 0) {
                m_LoadingPrograms[static_cast<std::size_t>(called)].AddAncestor(programIndex);
            } else {
                // Relative to the directory of the calling program.
                std::filesystem::path const caller(
                    m_LoadingPrograms.at(static_cast<std::size_t>(programIndex)).m_FileName);
                std::string const resolved = (caller.parent_path() / sub->m_File).generic_string();
                called = static_cast<int>(m_LoadingPrograms.size());
                if (LoadXMLFile(called, resolved, quiet, programIndex) != 0) {
                    throw std::runtime_error("Loading sub program failed");
                }
            }
            if (m_LoadingPrograms.at(static_cast<std::size_t>(called)).m_Commands.empty()) {
                throw std::runtime_error("No commands in sub program");
            }
            sub->m_ProgramIndex = called;
            sub->m_Memory = m_Memory;
            sub->m_UserFrames = m_Services.userFrames;
            sub->m_Messages = m_Services.messages;
            if (!sub->m_Valid) {
                throw std::runtime_error(UnknownCommand(name));
            }
            int const index = append(sub);
            linkTo(index);
            links.emplace_back(index, 0);
        } else {
            std::shared_ptr<Command> command;
            bool jointMaxima = false;
            bool velocityLimited = false;
            CreateCommand(name, command, jointMaxima, velocityLimited);
            if (!command || !SetupAndAddCommand(programIndex, command, element, quiet)) {
                throw std::runtime_error(UnknownCommand(name));
            }
            if (jointMaxima) {
                command->InitJointMaxVelocities(m_LoadJointVelocityMax);
            }
            if (velocityLimited) {
                command->m_Velocity =
                    static_cast<float>(std::min(static_cast<double>(command->m_Velocity), m_LoadCartVelocityMax));
            }
            int const index = static_cast<int>(commands().size()) - 1;
            linkTo(index);
            links.emplace_back(index, 0);
        }
    }

    if (openLoops != 0) {
        throw std::runtime_error("Nr of Loop and EndLoop do not fit!");
    }
    if (!ifBlocks.empty()) {
        throw std::runtime_error("Nr of If and EndIf do not fit!");
    }
    return 0;
}

void IPO::CreateCommand(std::string const& element, std::shared_ptr<Command>& command, bool& jointMaxima,
                        bool& velocityLimited)
{
    // Program elements read by SetupAndAddCommand. Output, gripper,
    // velocity, app and camera elements are not known to this loader.
    struct Entry {
        char const* name;
        std::shared_ptr<Command> (*create)(IPO&);
        bool jointMaxima;
        bool velocityLimited;
    };
    static Entry const table[] = {
        {"Linear",
         [](IPO& ipo) -> std::shared_ptr<Command> {
             return std::make_shared<CommandLinear>(&ipo.m_JointOffset, &ipo.m_CartOffset, "#base");
         },
         true, true},
        {"Circular", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandCircular>(); }, true, true},
        {"Relative",
         [](IPO& ipo) -> std::shared_ptr<Command> {
             return std::make_shared<CommandRelative>(&ipo.m_JointOffset, &ipo.m_CartOffset, "#base");
         },
         true, true},
        {"Joint",
         [](IPO& ipo) -> std::shared_ptr<Command> {
             return std::make_shared<CommandJoint>(&ipo.m_JointOffset, &ipo.m_CartOffset);
         },
         true, false},
        {"Comment", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandComment>(); }, false, false},
        {"Pause", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandPause>(); }, false, false},
        {"Stop", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandStop>(); }, false, false},
        {"Wait", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandWait>(); }, false, false},
        {"Store", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandStoreData>(); }, false, false},
        {"MathOperator", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandMathFunction>(); },
         false, false},
        {"MatrixDefinition",
         [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandMatrixDefinition>(); }, false, false},
        {"MatrixQuery", [](IPO&) -> std::shared_ptr<Command> { return std::make_shared<CommandMatrixQuery>(); }, false,
         false},
    };
    for (Entry const& entry : table) {
        if (element == entry.name) {
            command = entry.create(*this);
            jointMaxima = entry.jointMaxima;
            velocityLimited = entry.velocityLimited;
            return;
        }
    }
    command.reset();
}

void IPO::CheckHeaderConsistency(tinyxml2::XMLElement* header, bool quiet)
{
    if (m_IgnoreConsistencyCheck) {
        Log::addWarn("IPO: Consistency check skipped (flagIgnoreConsistencyCheck in project file is set to true)");
        return;
    }
    auto attribute = [header](char const* name) {
        char const* value = header->Attribute(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    std::string const software = attribute("Software");
    std::string const programTypeText = attribute("RobotType");
    std::string const programName = attribute("RobotName");
    std::string const programGripper = attribute("GripperType");

    int version = REQUIRED_SOFTWARE_VERSION;
    std::size_t const marker = software.find("V902-");
    if (marker != std::string::npos) {
        int parsed = 0;
        if (std::sscanf(software.c_str() + marker, "V902-%d", &parsed) == 1) {
            version = parsed;
        } else {
            Log::addError("Could not parse software version number in program");
        }
    }
    long velocitySetting = -1;
    if (char const* value = header->Attribute("VelocitySetting")) {
        velocitySetting = std::strtol(value, nullptr, 10);
    }

    if (velocitySetting < 0 && programName.empty() && programTypeText.empty() && programGripper.empty()) {
        if (!quiet) {
            Log::addWarn("Information on robot name/type/gripper not found, skipping consistency check.");
            Log::addInfo("");
        }
        return;
    }

    std::string const programType = LastPathComponent(programTypeText);
    Motion::RobotIdentity const system = m_Services.Identity();
    std::string const systemType = LastPathComponent(system.type);
    std::string const& systemGripper = system.gripper;
    std::string const& systemName = system.name;
    if (!quiet) {
        Log::addInfo("");
        Log::addInfo("IPO.LoadProgram: Consistency check:");
        Log::instance().addInternal(
            Logging::INFO,
            "System:   Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw version=\"V980-%d-xxx\"",
            systemName, systemType, systemGripper, m_VelocitySetting, REQUIRED_SOFTWARE_VERSION);
        Log::instance().addInternal(
            Logging::INFO,
            "Program:  Robot Name=\"%s\"  type=\"%s\" gripper=\"%s\" velocitySetting=\"%d\" sw version=\"%s\"",
            programName, programType, programGripper, static_cast<int>(velocitySetting), software);
        Log::addInfo("");
    }

    bool const nameOk = programName.empty() || programName == systemName;
    bool const typeOk = programType.empty() || programType == systemType;
    bool const gripperOk = programGripper.empty() || programGripper == systemGripper;

    auto fail = [this](char const* shortText, char const* longText) {
        OperatorMessage(shortText);
        throw std::runtime_error(longText);
    };
    auto versionFailure = [this, version] {
        OperatorMessage("Error: wrong program version");
        std::string text = version < REQUIRED_SOFTWARE_VERSION
                               ? "Version check failed: program was created with older version of Wexplan/Ovix (need "
                               : "Version check failed: program was created with newer version of Wexplan/Ovix (need ";
        text += Format(63, "V%d-XXX", REQUIRED_SOFTWARE_VERSION);
        text += ")";
        throw std::runtime_error(text);
    };
    char const* const differentRobot = "Consistency check failed: program was created for a different robot type!";

    if (velocitySetting >= 0 && velocitySetting != m_VelocitySetting) {
        if (version != REQUIRED_SOFTWARE_VERSION) {
            versionFailure();
        }
        if (nameOk && typeOk) {
            fail("Error: prog uses wrong config",
                 "Consistency check failed: program was created for a different velocity/voltage setting!");
        }
        fail("Error: prog for different robot", differentRobot);
    }
    if (version != REQUIRED_SOFTWARE_VERSION) {
        versionFailure();
    }
    if (!nameOk || !typeOk) {
        fail("Error: prog for different robot", differentRobot);
    }
    if (!gripperOk) {
        fail("Error: prog uses wrong gripper",
             "Consistency check failed: program was created for a different gripper type!");
    }
    if (!quiet) {
        Log::addInfo("Consistency verified.");
        Log::addInfo("");
    }
}

} // namespace Corvane::Programs
