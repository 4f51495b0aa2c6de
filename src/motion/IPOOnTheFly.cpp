#include "motion/IPO.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/Log.h"
#include "foundation/ResolveInside.h"
#include "foundation/StringUtils.h"
#include "motion/IPOInternal.h"
#include "motion/ProgramLoader.h"
#include "programs/CommandDIO.h"
#include "programs/CommandGripper.h"
#include "programs/CommandJoint.h"
#include "programs/CommandLinear.h"
#include "programs/CommandRelative.h"
#include "programs/CommandWait.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

using namespace IPOInternal;

namespace {

// printf into a buffer of maxLength characters; longer text is cut.
template <typename... Args> std::string Format(std::size_t maxLength, char const* format, Args... args)
{
    std::vector<char> buffer(maxLength + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data());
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

// Runs a guarded part of the step and hands any exception text to report.
template <typename Body, typename Report> void Guarded(Body&& body, Report&& report)
{
    try {
        body();
    } catch (std::exception const& e) {
        report(std::string(e.what()));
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

void IPO::ReplacePrograms(std::vector<RobotProgram> programs)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
    for (RobotProgram& program : programs) {
        for (auto& command : program.m_Commands) {
            command->m_Ipo = m_Owner;
        }
    }
    m_Programs = std::move(programs);
    m_MainProgramFile = m_Programs.empty() ? std::string() : m_Programs[0].m_FileName;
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

IPO::StepResult IPO::GetNextPosition(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    // Another thread is changing the programs or the run state: this cycle
    // does nothing and the set-points stay where they are.
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return {StepStatus::Skipped};
    }
    TakePosted();

    if (m_RestartDelayMs > 0) {
        m_RestartDelayMs -= cycleMs;
        m_LastStartTime = m_Clock();
        return {StepStatus::Ran};
    }

    if (!m_Running) {
        return {StepStatus::Ended};
    }
    if (m_IpoType == IPO_LOGIC) {
        StepResult result{StepStatus::Ran};
        Guarded(
            [&] { result.cartesian = RunLogicCommands(cycleMs, overridePercent, state, false) == Command::CARTESIAN; },
            [&](std::string const& what) { ReportStepError(StepReport::Logic, what); });
        return result;
    }

    std::shared_ptr<Command> const command = CurrentCommand("GetNextPosition");
    if (command->m_Type == Command::LOGIC) {
        Guarded([&] { RunLogicCommands(cycleMs, overridePercent, state, true); },
                [&](std::string const& what) { ReportStepError(StepReport::LogicCommand, what); });
    } else {
        Guarded([&] { StepMotion(cycleMs, overridePercent, state); },
                [&](std::string const& what) { ReportStepError(StepReport::Motion, what); });
    }
    LookAhead(state);
    return {StepStatus::Ran};
}

void IPO::TakePosted()
{
    if (m_OffsetsPosted || m_LimitsPosted) {
        std::unique_lock<std::mutex> settings(m_SettingsMutex, std::try_to_lock);
        if (!settings.owns_lock()) {
            // A client is posting right now: taken at a later step.
            return;
        }
        if (m_OffsetsPosted.exchange(false)) {
            m_JointOffset = m_PostedJointOffset;
            m_CartOffset = m_PostedCartOffset;
        }
        // Limits change the generator's window; never during a computation.
        if (m_LimitsPosted && !(m_PathGenerator && m_PathGenerator->m_Computing)) {
            m_LimitsPosted = false;
            settings.unlock();
            ApplyLimits();
        }
    }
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

void IPO::LookAhead(DataTypes::RobotState* state)
{
    int const program = m_ActiveProgram;
    int const command = m_CurrentCommand;
    if (!m_Running || command < 0 || program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return;
    }
    PathGenerator* const generator = m_PathGenerator.get();
    if (generator == nullptr || (command == m_PathCommand && generator->m_PathAvailable) || generator->m_Computing) {
        return;
    }
    if (CurrentCommand("PreparePath")->m_Type == Command::LOGIC) {
        return;
    }
    PreparePath(state);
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
    int const result = command->Interpolate(cycleMs, overridePercent, state);
    Command::RunRequest const request = command->TakeRunRequest();
    if (request != Command::RunRequest::None && m_Owner != nullptr) {
        m_Owner->ApplyRunRequest(request);
    }
    return result;
}

void IPO::ApplyRunRequest(Command::RunRequest request)
{
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    switch (request) {
    case Command::RunRequest::Pause:
        if (m_Running) {
            EnterPause(PROGRAM);
            // The next motion is planned from where the program is resumed.
            MarkPathUnavailable();
        }
        break;
    case Command::RunRequest::Stop:
        if (GetRunState() != STOPPED) {
            Stop(PROGRAM, "");
        }
        break;
    case Command::RunRequest::None:
        break;
    }
}

int IPO::InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    std::shared_ptr<Command> const command = CurrentCommand("InterpolateLogic", 127);
    if (command->HasAbortCondition()) {
        return command->InterpolateLogic(cycleMs, overridePercent, state);
    }
    Log::instance().addInternal(Logging::ERROR, "IPO: Unknown command '%s' in InterpolateLogic!", command->m_Name);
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
        // A pass that a Stop ended inside a block leaves the block heads
        // mid-way (an If back from its branch, a Loop mid-count): every pass
        // starts from fresh commands.
        InitAllCommands();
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
    if (!m_Events.cri) {
        return;
    }
    std::string file;
    {
        std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
        file = ProgramFileName(program);
    }
    m_Events.cri(*this, event, command, program, file, text);
}

void IPO::SendCRIEvent(CRIEventType event, int command, int program, std::string const& file, std::string const& text)
{
    if (m_Events.cri) {
        m_Events.cri(*this, event, command, program, file, text);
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

void IPO::InitAllCommands()
{
    for (RobotProgram const& program : m_Programs) {
        for (auto const& command : program.m_Commands) {
            command->Init();
        }
    }
}

void IPO::BeginRun()
{
    RobotProgram const& main = m_Programs[0];
    Log::instance().addInternal(Logging::INFO, "%s: Starting program with %d points and %d subprograms, first: %s",
                                GetName(), static_cast<int>(main.m_Commands.size()),
                                static_cast<int>(m_Programs.size()) - 1, main.m_Commands[0]->m_Name);
    InitAllCommands();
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

Motion::IpoResult IPO::Start()
{
    // A running program is left alone: no lock, so its path never misses a
    // cycle.
    if (m_Running) {
        return Motion::IpoResult::Ok;
    }
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::addError(Motion::ResultText(Motion::IpoResult::LoadInProgress));
        return Motion::IpoResult::LoadInProgress;
    }
    // Serialised with Stop and Pause and kept out of a step in progress.
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (m_Running) {
        return Motion::IpoResult::Ok;
    }
    if (!HasProgram()) {
        OperatorMessage(Motion::ResultText(Motion::IpoResult::NoProgram));
        Log::instance().addInternal(Logging::ERROR, "%s:    Cannot start, no Program loaded", GetName());
        return Motion::IpoResult::NoProgram;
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
    return Motion::IpoResult::Ok;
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
        if (m_Events.error) {
            m_Events.error(*this, flag);
        }
    } else {
        Pause(reason);
        if (m_Events.error) {
            m_Events.error(*this, false);
        }
    }
}

void IPO::RestartCommand()
{
    // Only a paused command is planned again; a running path is left alone.
    if (m_Running) {
        return;
    }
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

void IPO::SetEvents(Motion::IpoEvents events)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_Events = std::move(events);
}

void IPO::SetOwner(IPO* owner)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    m_Owner = owner;
}

void IPO::SetVelocitySetting(int setting)
{
    std::lock_guard<std::mutex> const settings(m_SettingsMutex);
    m_VelocitySetting = setting;
}

void IPO::SetIgnoreConsistencyCheck(bool ignore)
{
    std::lock_guard<std::mutex> const settings(m_SettingsMutex);
    m_IgnoreConsistencyCheck = ignore;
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
    {
        std::lock_guard<std::mutex> const settings(m_SettingsMutex);
        m_PostedJointOffset = joint;
        m_PostedCartOffset = cart;
        m_OffsetsPosted = true;
    }
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "defined", joint, cart);
    }
}

void IPO::OffsetReset()
{
    std::array<float, 9> const joint{};
    std::array<float, 6> const cart{};
    {
        std::lock_guard<std::mutex> const settings(m_SettingsMutex);
        m_PostedJointOffset = joint;
        m_PostedCartOffset = cart;
        m_OffsetsPosted = true;
    }
    if (m_IpoType == IPO_MAIN) {
        LogOffsets(GetName(), "reset", joint, cart);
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
    {
        std::lock_guard<std::mutex> const settings(m_SettingsMutex);
        Limits& limits = m_PostedLimits;
        for (std::size_t i = 0; i < 9; ++i) {
            m_JointVelocityMax[i] = static_cast<double>(jointVel[i]);
            limits.jointVel[i] = jointVel[i];
            limits.jointAcc[i] = jointAcc[i];
            limits.jointAccInc[i] = jointAccInc[i];
        }
        m_CartVelocityMax = static_cast<double>(cartVel);
        limits.cartVel = cartVel;
        limits.cartAcc = cartAcc;
        limits.cartAccInc = cartAccInc;
        limits.oriVel = oriVel;
        limits.oriAcc = oriAcc;
        limits.oriAccInc = oriAccInc;
        m_LimitsPosted = true;
    }
    if (m_Running) {
        // The step hands them to the generator between two computations.
        return;
    }
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (m_LimitsPosted.exchange(false)) {
        ApplyLimits();
    }
}

void IPO::ApplyLimits()
{
    Limits limits;
    {
        std::lock_guard<std::mutex> const settings(m_SettingsMutex);
        limits = m_PostedLimits;
    }
    if (m_PathGenerator) {
        Motion::PathSettings const settings = m_Services.Path();
        m_PathGenerator->Init(settings.optimize, settings.slicingMs, m_IpoType != IPO_MAIN);
        m_PathGenerator->InitVelAcc(limits.jointVel.data(), limits.jointAcc.data(), limits.jointAccInc.data(),
                                    static_cast<double>(limits.cartVel), static_cast<double>(limits.cartAcc),
                                    static_cast<double>(limits.cartAccInc), limits.oriVel, limits.oriAcc,
                                    limits.oriAccInc);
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

void IPO::CopyMainProgramFile(std::string& out)
{
    std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
    if (m_Programs.empty()) {
        out.clear();
    } else if (out != m_Programs[0].m_FileName) {
        out = m_Programs[0].m_FileName;
    }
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

Motion::IpoResult IPO::LoadProgramAsync(std::string const& file, bool quiet)
{
    std::promise<Motion::IpoResult> promise;
    std::future<Motion::IpoResult> answer = promise.get_future();
    try {
        StartBackgroundThread(
            [this, file, quiet, promise = std::make_shared<std::promise<Motion::IpoResult>>(std::move(promise))] {
                LoadProgramInvoke(file, quiet, std::move(*promise));
            });
    } catch (std::system_error const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Could not start loader thread for %s: %s", file, e.what());
        return Motion::IpoResult::LoadInProgress;
    }
    return answer.get();
}

Motion::IpoResult IPO::LoadProgramSynchronous(std::string const& file, bool quiet)
{
    std::promise<Motion::IpoResult> promise;
    std::future<Motion::IpoResult> answer = promise.get_future();
    LoadProgramInvoke(file, quiet, std::move(promise));
    return answer.get();
}

Motion::LoaderSettings IPO::CopyLoaderSettings()
{
    Motion::LoaderSettings settings;
    settings.name = GetName();
    settings.announceLoaded = m_IpoType == IPO_MAIN;
    settings.logicProgram = m_IpoType == IPO_LOGIC;
    settings.maxPrograms = m_MaxPrograms;
    settings.elementContext = Programs::ElementContext{&m_JointOffset, &m_CartOffset};
    {
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        settings.owner = m_Owner;
        settings.memory = m_Memory;
        settings.services = m_Services;
        if (m_PathGenerator && m_PathGenerator->m_Kinematic) {
            settings.robotJoints = m_PathGenerator->m_Kinematic->jointCount;
            settings.externalJoints = m_PathGenerator->m_Kinematic->externalAxisCount;
        }
        auto const events = m_Events.cri;
        if (events) {
            settings.errorEvent = [this, events](int command, int program, std::string const& file,
                                                 std::string const& text) {
                events(*this, CRI_EVENT_ERROR, command, program, file, text);
            };
        }
    }
    {
        std::lock_guard<std::mutex> const guard(m_SettingsMutex);
        settings.cartVelocityMax = m_CartVelocityMax;
        settings.jointVelocityMax = m_JointVelocityMax;
        settings.velocitySetting = m_VelocitySetting;
        settings.ignoreConsistencyCheck = m_IgnoreConsistencyCheck;
    }
    if (!settings.ignoreConsistencyCheck) {
        settings.identity = settings.services.Identity();
    }
    return settings;
}

void IPO::LoadProgramInvoke(std::string file, bool quiet, std::promise<Motion::IpoResult> result)
{
    std::unique_lock<std::recursive_mutex> const load(m_LoadMutex, std::try_to_lock);
    if (!load.owns_lock()) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Tried to load program %s but another program is still being loaded", file);
        result.set_value(Motion::IpoResult::LoadInProgress);
        return;
    }
    if (file.find(' ') != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR,
                                    "IPO: Cannot load \"%s\" program, whitespace in filename not allowed!", file);
        result.set_value(Motion::IpoResult::BlankInFileName);
        return;
    }
    // From here on an asynchronous caller has its answer.
    result.set_value(Motion::IpoResult::Ok);

    try {
        if (!m_Programs.empty()) {
            DeleteAll();
        }
        Motion::ProgramLoader loader(CopyLoaderSettings());
        Motion::LoadOutcome outcome = loader.Load(file, quiet);
        if (outcome.Succeeded()) {
            // The finished programs replace the (empty) list in one step.
            std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
            std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
            m_Programs.swap(outcome.programs);
            m_MainProgramFile = file;
            m_ActiveProgram = 0;
            m_CurrentCommand = -1;
        } else {
            DeleteAll();
        }
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Loading program %s failed: %s", file, e.what());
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

Motion::IpoResult IPO::StartAt(std::string const& file, int command)
{
    Log::instance().addInternal(Logging::INFO, "Start at command requested: program '%s', command %d", file, command);
    auto refuseRunning = [] {
        Log::addError("Can not set start command while program is running");
        return Motion::IpoResult::ProgramRunning;
    };
    if (m_Running) {
        return refuseRunning();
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
            return StartAtInternal(found, command);
        }
    }
    if (m_Running) {
        return refuseRunning();
    }
    if (LoadProgramAsync(file, true) != Motion::IpoResult::Ok) {
        return Motion::IpoResult::LoadRefused;
    }
    // Waits for the loader, which holds m_LoadMutex already.
    StartBackgroundThread([this, command] { StartAtInternal(0, command); });
    return Motion::IpoResult::Ok;
}

Motion::IpoResult IPO::StartAtInternal(int program, int command)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    if (m_Programs.empty()) {
        Log::addError("could not set start command, program not loaded");
        return Motion::IpoResult::NoProgram;
    }
    // A Start between the caller's check and these locks: the running
    // program keeps its place.
    if (m_Running) {
        Log::addError("Can not set start command while program is running");
        return Motion::IpoResult::ProgramRunning;
    }
    if (m_CurrentCommand == -1) {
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
        return Motion::IpoResult::Ok;
    }
    char const* const text = "Could not set start command, command index is not in program";
    Log::addError(text);
    Stop(ERROR, text);
    return Motion::IpoResult::Ok;
}

Motion::IpoResult IPO::DeleteProgramFile(std::string const& file)
{
    std::string const failure = std::string(Motion::ResultText(Motion::IpoResult::NotDeleted)) + " " + file;
    // Only a regular file inside the program directory, whatever links the
    // name runs through; a directory is never a program.
    auto const target =
        Foundation::ResolveInside(m_Services.directories.Programs(), file, Foundation::PathKind::RegularFile);
    std::error_code error;
    if (!target || !std::filesystem::remove(target.path, error) || error) {
        Log::addError(failure);
        OperatorMessage(failure);
        return Motion::IpoResult::NotDeleted;
    }
    std::string const done = "Deleted program " + file;
    Log::addInfo(done);
    OperatorMessage(done);
    return Motion::IpoResult::Ok;
}


// --- On-the-fly commands -------------------------------------------------------

namespace {

constexpr float ON_THE_FLY_ACCELERATION = 40.0f;
constexpr float ON_THE_FLY_SMOOTH = 20.0f;
constexpr float LINEAR_PERCENT_BASE = 150.0f; // mm/s at 100 %

bool UsableMotion(std::string const& name, float velocity, bool finite)
{
    if (!finite || !std::isfinite(velocity) || velocity <= 0.0f) {
        Log::instance().addInternal(Logging::ERROR,
                                    "%s: Refused on-the-fly motion: velocity not above 0 or a value not finite", name);
        return false;
    }
    return true;
}

std::string Format(char const* format, std::initializer_list<double> values)
{
    std::array<double, 10> v{};
    std::copy(values.begin(), values.end(), v.begin());
    char text[256];
    std::snprintf(text, sizeof text, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    return text;
}

std::string JointsText(char const* what, std::array<float, 9> const& j)
{
    return Format((std::string("IPO:     Added ") + what +
                   " %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext %.1lf %.1lf %.1lf")
                      .c_str(),
                  {j[0], j[1], j[2], j[3], j[4], j[5], j[6], j[7], j[8]});
}

} // namespace

void IPO::PrepareBuiltCommand(Command& command, Motion::LoaderSettings const& settings) const
{
    command.m_Ipo = settings.owner;
    command.m_Memory = settings.memory;
    command.m_UserFrames = settings.services.userFrames;
    command.m_InLogicProgram = settings.logicProgram;
    if (command.m_Type != Command::LOGIC) {
        command.InitJointMaxVelocities(settings.jointVelocityMax.data());
    }
}

void IPO::AppendOnTheFly(std::shared_ptr<Command> command, std::string const& logLine)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    Motion::LoaderSettings const settings = CopyLoaderSettings();
    PrepareBuiltCommand(*command, settings);
    if (command->m_Type != Command::LOGIC) {
        command->m_Acceleration = ON_THE_FLY_ACCELERATION;
        command->m_Smooth = ON_THE_FLY_SMOOTH;
    }
    {
        // The step reads the program list under m_StepMutex: it never sees
        // a half-linked command.
        std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
        std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
        if (m_Programs.empty()) {
            m_Programs.emplace_back("new.xml");
            m_MainProgramFile = "new.xml";
        }
        auto& commands = m_Programs[0].m_Commands;
        commands.push_back(std::move(command));
        std::size_t const n = commands.size();
        if (n >= 2) {
            commands[n - 2]->m_Successor[0] = static_cast<int>(n - 1);
            commands[n - 1]->m_Pre = static_cast<int>(n - 2);
        }
    }
    Log::addInfo(logLine);
}

void IPO::AddCommandWait(int nr, long ms)
{
    long const bounded = std::clamp<long>(ms, 0, std::numeric_limits<std::int32_t>::max() - 1);
    auto command = std::make_shared<CommandWait>(static_cast<int>(bounded));
    command->m_CommandNumber = nr;
    char text[96];
    std::snprintf(text, sizeof text, "IPO:     Added CommandWait %ld ms", ms);
    AppendOnTheFly(command, text);
}

void IPO::AddCommandGripper(int nr, std::array<float, 3> const& values)
{
    auto command = std::make_shared<CommandGripper>(values[0], values[1], values[2]);
    command->m_CommandNumber = nr;
    AppendOnTheFly(command, Format("IPO:     Added CommandGripper %.1lf %.1lf %.1lf", {values[0], values[1], values[2]}));
}

void IPO::AddCommandDIO(int nr, int channel, bool state)
{
    if (!CommandDIO::ChannelInRange(channel, false)) {
        Log::instance().addInternal(Logging::ERROR, "%s: Refused output command, channel %d does not exist", GetName(),
                                    channel);
        return;
    }
    auto command = std::make_shared<CommandDIO>(channel, state, false);
    command->m_CommandNumber = nr;
    char text[96];
    std::snprintf(text, sizeof text, "IPO:     Added CommandDIO ch: %d state: %d", channel, static_cast<int>(state));
    AppendOnTheFly(command, text);
}

void IPO::AddCommandJoint(int nr, int /*jointCount*/, std::array<float, 9> const& joints, float velPercent)
{
    if (!UsableMotion(GetName(), velPercent, AllFinite(joints))) {
        return;
    }
    auto command = std::make_shared<CommandJoint>(&m_JointOffset, &m_CartOffset, joints);
    command->m_CommandNumber = nr;
    command->m_VelPercent = velPercent;
    AppendOnTheFly(command, JointsText("joint motion", joints));
}

void IPO::AddCommandRelativeJoint(int nr, int /*jointCount*/, std::array<float, 9> const& deltas, float velPercent)
{
    if (!UsableMotion(GetName(), velPercent, AllFinite(deltas))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, deltas);
    command->m_CommandNumber = nr;
    command->m_VelPercent = velPercent;
    AppendOnTheFly(command, JointsText("relative joint motion", deltas));
}

void IPO::AddCommandRelativeLinear(int nr, float dx, float dy, float dz, float vel, std::string const& userFrame)
{
    if (!UsableMotion(GetName(), vel, AllFinite({dx, dy, dz}))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{dx, dy, dz},
                                                     DataTypes::Vector3{}, std::array<float, 3>{},
                                                     CommandRelative::CARTBASE, userFrame);
    command->m_CommandNumber = nr;
    command->m_Velocity = vel;
    AppendOnTheFly(command, Format("IPO:     Added relative linear motion %.1lf %.1lf %.1lf", {dx, dy, dz}));
}

void IPO::AddCommandRelativeTool(int nr, float dx, float dy, float dz, float vel)
{
    if (!UsableMotion(GetName(), vel, AllFinite({dx, dy, dz}))) {
        return;
    }
    auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{dx, dy, dz},
                                                     DataTypes::Vector3{}, std::array<float, 3>{},
                                                     CommandRelative::CARTTOOL, "#base");
    command->m_CommandNumber = nr;
    command->m_Velocity = vel;
    AppendOnTheFly(command, Format("IPO:     Added relative linear motion %.1lf %.1lf %.1lf", {dx, dy, dz}));
}

void IPO::AddCommandLinear(int nr, float x, float y, float z, float a, float b, float c, float e1, float e2, float e3,
                           float vel, std::string const& userFrame)
{
    float const velocity = vel / 100.0f * LINEAR_PERCENT_BASE;
    if (!UsableMotion(GetName(), velocity, AllFinite({x, y, z, a, b, c, e1, e2, e3}))) {
        return;
    }
    auto command = std::make_shared<CommandLinear>(&m_JointOffset, &m_CartOffset, DataTypes::Vector3{x, y, z},
                                                   DataTypes::Vector3{a, b, c}, std::array<float, 3>{e1, e2, e3},
                                                   userFrame);
    command->m_CommandNumber = nr;
    command->m_Velocity = velocity;
    AppendOnTheFly(command, Format("IPO:     Added Command Linear: %.1lf %.1lf %.1lf --  %.1lf %.1lf %.1lf  with "
                                   "%.1lf mm/s",
                                   {x, y, z, a, b, c, velocity}));
}

// --- Direct moves ---------------------------------------------------------------------

namespace {

constexpr float DIRECT_MOVE_MIN_VELOCITY = 0.001f;

bool Finite(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc, std::array<float, 3> const& external)
{
    return AllFinite({position.x, position.y, position.z, abc.x, abc.y, abc.z, external[0], external[1], external[2]});
}

float CappedVelocity(float vel, Motion::LoaderSettings const& settings)
{
    return static_cast<float>(std::min(static_cast<double>(vel), settings.cartVelocityMax));
}

} // namespace

void IPO::LoadDirectMove(float velocity,
                         std::function<std::shared_ptr<Command>(Motion::LoaderSettings const&)> build)
{
    std::lock_guard<std::recursive_mutex> const load(m_LoadMutex);
    DeleteAll();
    // NaN fails this test too.
    if (!(velocity > DIRECT_MOVE_MIN_VELOCITY)) {
        return;
    }
    Motion::LoaderSettings const settings = CopyLoaderSettings();
    std::shared_ptr<Command> command = build(settings);
    if (!command) {
        return;
    }
    if (settings.robotJoints >= 0) {
        command->m_NrRobotJoints = settings.robotJoints;
        command->m_NrExternalJoints = settings.externalJoints;
    }
    PrepareBuiltCommand(*command, settings);
    RobotProgram program;
    program.m_Commands.push_back(std::move(command));
    std::lock_guard<std::recursive_mutex> const step(m_StepMutex);
    std::lock_guard<std::mutex> const guard(m_ProgramsMutex);
    m_Programs.push_back(std::move(program));
    m_ActiveProgram = 0;
    m_CurrentCommand = -1;
}

void IPO::MoveJoint(std::array<float, 9> const& joints, float velPercent)
{
    LoadDirectMove(AllFinite(joints) ? velPercent : 0.0f, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandJoint>(&m_JointOffset, &m_CartOffset, joints);
        command->m_VelPercent = std::min(velPercent, 100.0f);
        return command;
    });
}

void IPO::MoveRelativeJoint(std::array<float, 9> const& deltas, float velPercent)
{
    LoadDirectMove(AllFinite(deltas) ? velPercent : 0.0f, [&](Motion::LoaderSettings const&) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, deltas);
        command->m_VelPercent = velPercent;
        return command;
    });
}

void IPO::MoveLinear(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                     std::array<float, 3> const& external, float vel, std::string const& userFrame)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandLinear>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                       userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

void IPO::MoveRelativeBase(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                           std::array<float, 3> const& external, float vel, std::string const& userFrame)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTBASE, userFrame);
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

void IPO::MoveRelativeTool(DataTypes::Vector3 const& position, DataTypes::Vector3 const& abc,
                           std::array<float, 3> const& external, float vel)
{
    LoadDirectMove(Finite(position, abc, external) ? vel : 0.0f, [&](Motion::LoaderSettings const& settings) {
        auto command = std::make_shared<CommandRelative>(&m_JointOffset, &m_CartOffset, position, abc, external,
                                                         CommandRelative::CARTTOOL, "#base");
        command->m_Velocity = CappedVelocity(vel, settings);
        return command;
    });
}

// --- Program browser ------------------------------------------------------------------

namespace {

constexpr char const* BROWSER_PRESET = "storage01.xml";
constexpr char const* BROWSER_NONE = "n/a";

bool IsUp(std::string const& path) { return path == "../" || path == ".."; }

} // namespace

std::string IPO::GetProgramsDirectoryAbsolute() const
{
    std::string text = m_Services.directories.Programs().string();
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

int IPO::ListLocked(int index, std::string* name)
{
    std::filesystem::path const directory = m_Services.directories.Programs() / m_ProgPath;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        std::fprintf(stderr, "could not open dir: %s\n", error.message().c_str());
        m_ProgShowEntries = 0;
        return 0;
    }
    std::vector<std::string> entries;
    if (!m_ProgPath.empty()) {
        entries.emplace_back("../");
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string const file = it->path().filename().string();
        if (file.empty() || file[0] == '.') {
            continue;
        }
        std::error_code kindError;
        bool const isDirectory = it->is_directory(kindError);
        entries.push_back(m_ProgPath + file + (isDirectory ? "/" : ""));
    }
    std::sort(entries.begin(), entries.end(), &StringUtils::FileComparator);
    int const count = static_cast<int>(entries.size());
    if (name != nullptr) {
        *name = index >= 0 && index < count ? entries[static_cast<std::size_t>(index)] : BROWSER_NONE;
    }
    m_ProgShowEntries = count;
    return count;
}

int IPO::GetFilename(int index, std::string* name)
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return ListLocked(index, name);
}

void IPO::ProgShowCntIncrease()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    if (m_ProgShowCnt + 1 < m_ProgShowEntries) {
        ++m_ProgShowCnt;
    }
}

void IPO::ProgShowCntDecrease()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    if (m_ProgShowCnt > 0) {
        --m_ProgShowCnt;
    }
}

std::string IPO::SelectedEntryLocked()
{
    std::string name = BROWSER_PRESET;
    ListLocked(m_ProgShowCnt, &name);
    return name;
}

std::string IPO::GetCurrentProgShowName()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return SelectedEntryLocked();
}

void IPO::SendCurrentProgShowName()
{
    std::string name;
    int selected = 0;
    {
        std::lock_guard<std::mutex> const guard(m_BrowserMutex);
        name = SelectedEntryLocked();
        selected = m_ProgShowCnt;
    }
    if (name.size() > 1) {
        std::size_t const slash = name.rfind('/', name.size() - 2);
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
    }
    Log::instance().addInternal(Logging::INFO, "IPO:     Sending selected filename %d: %s", selected, name);
    m_Services.messages.DisplayFilename(name);
}

void IPO::SetProgPath(std::string const& path)
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    if (IsUp(path)) {
        std::size_t const slash = m_ProgPath.size() > 1 ? m_ProgPath.rfind('/', m_ProgPath.size() - 2) : std::string::npos;
        m_ProgPath = slash == std::string::npos ? std::string() : m_ProgPath.substr(0, slash + 1);
        if (!m_ProgShowCntStack.empty()) {
            m_ProgShowCnt = m_ProgShowCntStack.back();
            m_ProgShowCntStack.pop_back();
        }
        return;
    }
    if (path.find("..") != std::string::npos) {
        // Only "../" may go up: a path through ".." could leave the program
        // directory.
        Log::addWarn("IPO: Changing to a relative path is not supported!");
        return;
    }
    m_ProgPath = path;
    m_ProgShowCntStack.push_back(m_ProgShowCnt);
}

Motion::IpoResult IPO::LoadDirectoryOrProgram(std::string const& name)
{
    if (!name.empty() && name.back() == '/') {
        Log::instance().addInternal(Logging::INFO, "IPO: Changing program directory %s", name);
        SetProgPath(name);
        SendCurrentProgShowName();
        return Motion::IpoResult::DirectoryChanged;
    }
    if (name.find("..") != std::string::npos) {
        Log::instance().addInternal(Logging::ERROR, "IPO: Program file %s is outside the program directory!", name);
        return Motion::IpoResult::OutsideProgramDirectory;
    }
    Log::instance().addInternal(Logging::INFO, "IPO: Loading program %s", name);
    Stop(USER, "");
    DeleteAll();
    OffsetReset();
    return LoadProgramAsync(name, false);
}

Motion::IpoResult IPO::LoadCurrentDirectoryOrProgram() { return LoadDirectoryOrProgram(GetCurrentProgShowName()); }

void IPO::GotoBasedir()
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    m_ProgPath.clear();
    m_ProgShowCnt = 0;
    m_ProgShowCntStack.clear();
    std::string scratch;
    ListLocked(0, &scratch);
}

bool IPO::IsSelectedEntryAFile()
{
    std::string const entry = GetCurrentProgShowName();
    return std::filesystem::status(GetProgramsDirectoryAbsolute() + entry).type() ==
           std::filesystem::file_type::regular;
}

std::string IPO::GetProgPath() const
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return m_ProgPath;
}

int IPO::GetProgShowCnt() const
{
    std::lock_guard<std::mutex> const guard(m_BrowserMutex);
    return m_ProgShowCnt;
}

} // namespace Corvane::Programs
