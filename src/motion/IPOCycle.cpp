// The interpreter's step in the control cycle: logic commands, motion through
// the path generator, results, end of program and step errors.
#include "motion/IPO.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"

namespace Corvane::Programs {

namespace {

// printf into a buffer of maxLength characters; longer text is cut.
template <typename... Args> std::string CycleFormat(std::size_t maxLength, char const* format, Args... args)
{
    std::vector<char> buffer(maxLength + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data());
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

// Appends to the window that starts with `first` the commands that follow
// it: successor 0, the end of the program, sub-program calls, a logic
// command, an unsmoothed command and single steps end the window.
void FillWindow(PathGenerator& generator, RobotProgram const& program, std::shared_ptr<Command> const& first,
                bool singleSteps)
{
    if (singleSteps) {
        return;
    }
    Command const* previous = first.get();
    int next = previous->m_Successor[0];
    for (int count = 1; count < generator.m_LookAhead && next >= 1 && previous->m_Smooth > 0; ++count) {
        std::shared_ptr<Command> const& following = program.m_Commands.at(static_cast<std::size_t>(next));
        if (following->m_Type == Command::LOGIC) {
            break;
        }
        generator.SetNextCmd(following, next, following->m_Successor[0]);
        previous = following.get();
        next = following->m_Successor[0];
    }
}

} // namespace

// --- Control cycle ------------------------------------------------------------------

IPO::StepResult IPO::GetNextPosition(int cycleMs, float overridePercent, DataTypes::RobotState* state)
{
    // Another thread is changing the programs or the run state: this cycle
    // does nothing and the set-points stay where they are.
    m_StepsBegun.fetch_add(1);
    m_StepThread.store(std::this_thread::get_id());
    std::unique_lock<std::recursive_mutex> step(m_StepMutex, std::try_to_lock);
    if (!step.owns_lock()) {
        return {StepStatus::Skipped};
    }
    // A Stop or Pause the cycle asked for while a client held the lock, and
    // one a client handed over, first: this step already follows them.
    TakeCycleHalt();
    TakeCycleRestart();
    TakeHaltRequest();
    TakePosted();

    if (m_RestartDelayMs > 0) {
        m_RestartDelayMs -= cycleMs;
        m_LastStartTime = m_Clock();
        return {StepStatus::Ran};
    }

    if (!m_Running) {
        m_Moving.store(false);
        return {StepStatus::Ended};
    }
    m_LastCycleMs = cycleMs;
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
    HaltKind const halt = m_HaltKind;
    if (halt != HaltKind::None && !m_Running) {
        // The program ended by itself (or was stopped at once) on the way;
        // a start kept for the end of a stop takes effect now.
        bool const startAfter = halt == HaltKind::Stop && m_StartAfterHalt && StartableAfter(m_HaltReason);
        DropHalt();
        if (startAfter) {
            StartAfterHalt();
        }
    } else if ((halt == HaltKind::Pause || halt == HaltKind::Stop) && !FollowingPath()) {
        // The path ended (at rest) or was left while it came to rest.
        CompleteHalt();
    }
    // A halt coasting or on its way still moves the robot.
    m_Moving.store(m_Running && (m_HaltKind != HaltKind::None || m_Halt.Moving()));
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
            // Copied under the lock the step only tried.
            Limits const limits = m_PostedLimits;
            settings.unlock();
            ApplyLimits(limits);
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
        throw std::out_of_range(
            CycleFormat(maxLength, "IPO-Error: Invalid command index in %s: activeProgram=%d, currentPoint=%d: %s",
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
    if (StepFailureHalt(state)) {
        return;
    }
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
        // The override scales the advance of the path time only.
        float const scaled = static_cast<float>(cycleMs) * overridePercent;
        auto const nominalUs = static_cast<std::int64_t>(static_cast<double>(scaled) * 1000.0 / 100.0);
        FollowOverride(nominalUs);
        AdvanceHalt(nominalUs);
        int commandIndex = m_CurrentCommand;
        std::int64_t consumedUs = 0;
        int result = Command::RESULT_BUSY;
        try {
            result = generator->GetJointPosition(m_PathTimeBase, m_PathTime, cycleMs, *state, m_VelocityLimit,
                                                 state->jointSetPoints, commandIndex, consumedUs);
        } catch (std::exception const& e) {
            // The path fails under way: the robot comes to rest first.
            if (!BeginFailureHalt(e.what())) {
                throw;
            }
            StepFailureHalt(state);
            return;
        }
        if (result == Command::RESULT_END) {
            // A command appended on the fly after the path was planned links
            // the path's last command on: the program goes on with it.
            auto const& commands = m_Programs[static_cast<std::size_t>(m_ActiveProgram.load())].m_Commands;
            if (commandIndex >= 0 && commandIndex < static_cast<int>(commands.size())) {
                result = std::max(result, commands[static_cast<std::size_t>(commandIndex)]->m_Successor[0]);
            }
        }
        if (commandIndex != m_CurrentCommand && m_ReplayMode == STEP) {
            Pause(REPLAY_STEP);
            generator->SetPathUnavailable();
        }
        m_CurrentCommand = commandIndex;
        m_PathCommand = commandIndex;
        m_PathTimeBase += consumedUs;
        m_Halt.Track(m_PathTimeBase, state->jointSetPoints);
        m_PathTime = m_PathTimeBase + nominalUs;
        HandleResult(result);
        if ((m_HaltKind == HaltKind::Pause || m_HaltKind == HaltKind::Stop) &&
            m_Halt.GetMode() == Motion::PathHalt::Mode::AtRest) {
            CompleteHalt();
        }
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
    if (generator == nullptr || generator->m_Computing) {
        return;
    }
    // Windows follow each other without a cycle between them only while the
    // program runs on by itself: a halt or single steps plan where they are.
    bool const ahead = m_HaltKind == HaltKind::None && m_ReplayMode != STEP;
    RobotProgram const& active = m_Programs[static_cast<std::size_t>(program)];
    if (command == m_PathCommand && generator->m_PathAvailable) {
        // While the path runs, the window after it is planned.
        int const next = ahead && !generator->NextWindowDefined() ? generator->NextWindowCommand() : -1;
        if (next >= 0 && next < static_cast<int>(active.m_Commands.size())) {
            std::shared_ptr<Command> const first = active.m_Commands[static_cast<std::size_t>(next)];
            if (first->m_Type != Command::LOGIC &&
                generator->SetNextWindowFirstCmd(first, next, first->m_Successor[0])) {
                FillWindow(*generator, active, first, m_ReplayMode == STEP);
                generator->ComputePathStartThread();
            }
        }
        return;
    }
    std::shared_ptr<Command> const current = CurrentCommand("PreparePath");
    if (current->m_Type == Command::LOGIC) {
        return;
    }
    if (ahead && generator->TakeNextWindow(command, current.get(), state->jointSetPoints)) {
        // The window planned while the last one ran goes on from here.
        m_PathCommand = command;
        m_PathTime = 0;
        m_PathTimeBase = 0;
        m_Halt.ForgetHistory();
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

    generator->SetFirstCmd(command, state, m_CurrentCommand, command->m_Successor[0]);
    FillWindow(*generator, program, command, m_ReplayMode == STEP);
    generator->ComputePathStartThread();
    m_PathTime = 0;
    m_PathTimeBase = 0;
    // A new path starts at rest, on a path time of its own.
    m_Halt.ForgetHistory();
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
    // Within the step, which holds the step lock: taken again it would be
    // a lock call on the control cycle.
    switch (request) {
    case Command::RunRequest::Pause:
        if (m_Running && !DeferHalt(HaltKind::Pause, PROGRAM, "")) {
            EnterPause(PROGRAM);
            // The next motion is planned from where the program is resumed.
            MarkPathUnavailable();
        }
        break;
    case Command::RunRequest::Stop:
        if (GetRunState() != STOPPED) {
            static std::string const none;
            ApplyStop(PROGRAM, none);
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
    // The reason before the run flag: a thread that sees the program no
    // longer running reads why it stopped, not an earlier run's reason.
    m_LastStopReason = PLAN;
    m_Running = false;
    CallRunStateCallback(false);
    m_LastProgramDuration = now - m_LastStartTime;
    if (m_IpoType == IPO_MAIN) {
        RaiseEvent(IpoEvent::Stopped, -1, m_ActiveProgram, "PLAN");
        OperatorMessage("Program done");
        Log::addInfo("IPO: Program done");
        Log::addInfo(" ");
    } else if (m_IpoType == IPO_MOVETO) {
        RaiseEvent(IpoEvent::Stopped, -1, m_ActiveProgram, "PLAN");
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
        RaiseEvent(IpoEvent::CommandChanged, command, program, "");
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
    RaiseEvent(IpoEvent::Error, command, program, report == StepReport::LogicCommand ? message : what);
    ErrorState(COMMAND_ERROR, true, what);
}

std::string IPO::ProgramFileName(int program) const
{
    if (program < 0 || program >= static_cast<int>(m_Programs.size())) {
        return {};
    }
    return m_Programs[static_cast<std::size_t>(program)].m_FileName;
}

void IPO::RaiseEvent(IpoEvent event, int command, int program, std::string const& text)
{
    if (!m_Events.run) {
        return;
    }
    if (Foundation::CycleThread::IsCurrent()) {
        // The control cycle raises its events inside the step, whose lock
        // every change of the program list holds as well: the file name is
        // handed on in place, without the list's lock and without a copy.
        std::unique_lock<std::recursive_mutex> const step(m_StepMutex, std::try_to_lock);
        if (step.owns_lock()) {
            static std::string const NO_FILE;
            bool const listed = program >= 0 && program < static_cast<int>(m_Programs.size());
            m_Events.run(*this, event, command, program,
                         listed ? m_Programs[static_cast<std::size_t>(program)].m_FileName : NO_FILE, text);
            return;
        }
    }
    std::string file;
    {
        std::lock_guard<std::mutex> const programs(m_ProgramsMutex);
        file = ProgramFileName(program);
    }
    m_Events.run(*this, event, command, program, file, text);
}

void IPO::CallRunStateCallback(bool running)
{
    if (m_RunStateCallback) {
        m_RunStateCallback(running);
    }
}

} // namespace Corvane::Programs
