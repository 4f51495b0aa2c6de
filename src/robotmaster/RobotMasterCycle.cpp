// The control cycle: tick, the cycle steps in their order with the safety
// reactions, the published robot state, the position log hand-over and the
// cycle statistics.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Interpolator access ----------------------------------------------------------------------

bool RobotMaster::IsRunning(IPO const& ipo) { return ipo.IsRunning(); }

int RobotMaster::CurrentCommand(IPO const& ipo) { return ipo.getCurrentCommand(); }

// --- Control cycle ------------------------------------------------------------------------------

// The robot master's side of the cycle's front (CommandInbox), plain calls.
struct RobotMaster::FrontHost {
    RobotMaster& master;

    void ApplyCommand(CycleCommand const& command) { master.ApplyCommand(command); }
    void TakeConfig() { master.TakeConfig(); }
    void ResetOutputsOnError() { master.m_IO.DOutResetOnError(false); }
    // The CAN bridge is on: the cycle stays off the bus, the hardware
    // commands go on.
    bool HardwareCommandsOffBus() { return master.IsCanBridgeOn(); }
    HardwareCommandQueue::TimePoint Now() { return master.m_Services.clock(); }
};

void RobotMaster::tick()
{
    // What the cycle hands to the servers goes the way that never waits.
    Foundation::CycleThread::Enter();
    m_Mailbox.BeginCycle();
    try {
        if (!StepOperationState()) {
            // The clients' commands are taken in every mode. In the CAN
            // bridge mode the cycle stays off the bus, but the hardware
            // commands still run: switching the bridge on queues the
            // drives' switch-off.
            Guarded([this] { m_Inbox.TakeOffBus(FrontHost{*this}); });
            m_Mailbox.EndCycle();
            return;
        }
        std::chrono::steady_clock::time_point const t0 = m_Services.clock();
        // SYNC first, at the same point of every cycle, also while a command
        // holds the hardware or a step fails.
        Guarded([this] { m_Protocol->SendSync(); });
        Guarded([this, t0] {
            // What the clients handed in, and the hardware commands' due steps.
            m_Inbox.TakeOnBus(FrontHost{*this}, t0);
            // The bridge went on since the cycle began: the bus is the client's.
            if (m_HoldHardware.load() > 0 || IsCanBridgeOn()) {
                return;
            }
            RunCycleSteps(t0);
            StepAppVariables();
        });
        Guarded([this] {
            StatePublisher::Statistics const statistics = m_StatePublisher.StepStatistics(
                {.clock = m_Services.clock, .cycleTimeMS = m_CycleTimeMS}, m_State, *m_Writer, *m_Services.counters);
            if (statistics.windowClosed) {
                m_CycleLoad = statistics.load;
            }
        });
        Guarded([this] { Publish(); });
        auto const busy = std::chrono::duration_cast<std::chrono::microseconds>(m_Services.clock() - t0);
        m_StatePublisher.AddBusyTime(static_cast<float>(busy.count()));
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
    m_Mailbox.EndCycle();
}

void RobotMaster::ReportLoopException(char const* what)
{
    Log::instance().addInternal(Logging::ERROR, "ROBOTMASTER LOOP EXCEPTION: %s", what);
    std::cout << "Error in Main Loop: " << what << std::endl;
}

template <typename Steps> void RobotMaster::Guarded(Steps&& steps)
{
    try {
        steps();
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

void RobotMaster::RunCycleSteps(std::chrono::steady_clock::time_point t0)
{
    // Steps 3 to 34; an exception ends them (tick reports it) and the cycle
    // goes on with the app variables.
    try {
        StepHardwareExchange();
        StepZeroTorqueFollow();
        StepTcpPose();
        m_StatePublisher.StepPositionLog(
            {.logging = m_PositionLogging, .request = m_PositionLogRequest.load(), .t0 = t0}, m_State, *m_Writer);
        StepProgramFields();
        m_Jogging.Watchdog().Check();
        m_Programs.CheckRunStateChanged();
        StepPositionVariable();
        StepSyncAndOverride();
        OpMode const mode = m_SafetyInputs.StepOperationModes(m_State.digitalInputs);
        m_Referencing.Step();
        if (m_MotorCommands.StepDelayedBrakeRelease(t0)) {
            m_IO.SetBrake(true, true);
        }
        m_SafetyInputs.StepErrorText(m_State, m_Commands.IsBusy());
        bool const referenced = StepReferencedForCartesianJog();
        if (StepSafetyReactions() && mode != OpMode::NoMotion) {
            // While a hardware command runs nothing moves: no program step
            // (a running one goes on after it), no direct move, no jogging.
            if (m_Commands.IsBusy()) {
                FreezeMotion();
            } else {
                StepMotionSource(referenced, mode);
            }
        }
        m_MotionSource.StepLogic(m_State, m_CycleTimeMS, m_Override);
        StepTool();
        m_PlcIO.Step({.channels = m_Config.plc, .tool = m_Kinematic->tool}, m_State);
        StepSetPointsReadBack();
        StatePublisher::StepHardwareValues(m_State, *m_Protocol, m_PlcIO.EStop());
        m_StatePublisher.StepCartesianSpeed(m_State, m_CycleTimeMS);
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

bool RobotMaster::StepOperationState()
{
    auto const mode = m_Services.process->Mode();
    if (mode == OperationMode::SeriousFailure) {
        if (m_Protocol->GetConnectionStatus()) {
            m_Protocol->Disconnect();
        }
        return false;
    }
    return mode == OperationMode::Normal;
}

void RobotMaster::StepHardwareExchange()
{
    m_State.kinematicState = 0;
    m_Protocol->SetJoints(m_State);
    m_Protocol->GetJoints(&m_State);
}

void RobotMaster::StepZeroTorqueFollow()
{
    if (!m_ZeroTorque.IsOn()) {
        return;
    }
    bool followed = false;
    // Only the nine joints of the state can follow; higher bits name tool
    // and platform axes, which have no set-point here.
    for (std::size_t j = 0; j < 9; ++j) {
        if (!m_ZeroTorqueJoints[j]) {
            continue;
        }
        if (j >= 6) {
            int const e = static_cast<int>(j) - 6;
            if (e < m_Protocol->GetExternalAxisCount() &&
                m_Protocol->GetExternalAxis(static_cast<unsigned>(e))->m_Mode.load() ==
                    Hardware::AxisModule::AxisMode::Velocity) {
                continue;
            }
        }
        m_State.jointSetPoints[j] = m_State.jointPositions[j];
        followed = true;
    }
    if (followed) {
        try {
            m_Kinematic->SetJoints(JointsOf(m_State.jointSetPoints), false);
        } catch (std::exception const&) {
            // The model keeps its position; the set-points follow anyway.
        }
    }
}

void RobotMaster::StepTcpPose()
{
    m_Kinematic->GetPosition(m_State);
    // The angles are a function of the pose alone; the pose is compared bit
    // for bit, as the angles of a signed zero differ from those of zero.
    if (m_AbcKnown && std::memcmp(m_State.tcp.Data(), m_AbcPose.Data(), 16 * sizeof(float)) == 0) {
        m_State.A = m_Abc[0];
        m_State.B = m_Abc[1];
        m_State.C = m_Abc[2];
        return;
    }
    m_State.UpdateABC();
    m_AbcPose = m_State.tcp;
    m_Abc[0] = m_State.A;
    m_Abc[1] = m_State.B;
    m_Abc[2] = m_State.C;
    m_AbcKnown = true;
}

void RobotMaster::StepProgramFields()
{
    // Copied only when it changed: the string keeps its storage.
    m_MainIPO.CopyMainProgramFile(m_State.programFile);
    int const command = CurrentCommand(m_MainIPO);
    m_State.programCommand = command;
    m_State.programCommandCount = m_MainIPO.CycleActiveProgramCommandCount();
    m_State.programRunState = IsRunning(m_MainIPO) ? 1 : command >= 0 ? 2 : 0;
}

void RobotMaster::StepPositionVariable()
{
    // Published without the memory's lock: "#position" reads the latest.
    m_ProgramMemory.PublishPosition(m_State);
}

CommandResult RobotMaster::SetOverride(float percent, char const* source, float deadband)
{
    if (!std::isfinite(percent)) {
        Log::instance().addInternal(Logging::WARN, "%s: Override ignored, no number", source);
        return CommandResult::InvalidParams("the override is no number");
    }
    float const value = std::clamp(percent, 0.0F, 100.0F);
    float const current = m_Override.load();
    if (deadband > 0.0F ? !(std::fabs(value - current) > deadband) : value == current) {
        return CommandResult::Unchanged();
    }
    m_Override.store(value);
    Log::instance().addInternal(Logging::INFO, "%s: Changing override to %.0f%%", source, static_cast<double>(value));
    return CommandResult::Done();
}

void RobotMaster::StepSyncAndOverride()
{
    // The SYNC went out at the start of the cycle.
    m_State.override = m_Override;
}

bool RobotMaster::StepReferencedForCartesianJog()
{
    if (!m_Protocol->GetConnectionStatus()) {
        return true;
    }
    return m_Protocol->m_ReferencingMandatory ? m_Protocol->IsReferenced() : true;
}

bool RobotMaster::StepSafetyReactions()
{
    SafetyInputs::Held const held =
        m_SafetyInputs.StepReactions({.debugMode = m_DebugMode, .brakeDOut = m_Config.brakeDOut}, m_State);
    if (!held.held) {
        return true;
    }
    if (held.mainHalted) {
        ResetVelocities();
    }
    ResetVelocities();
    return false;
}

void RobotMaster::StepMotionSource(bool referenced, OpMode mode)
{
    MotionSource::JogMode jogMode = MotionSource::JogMode::Other;
    switch (m_MotionMode.Type()) {
    case ROBOT_JOINT:
        jogMode = MotionSource::JogMode::Joints;
        break;
    case ROBOT_CART_BASE:
        jogMode = MotionSource::JogMode::CartesianBase;
        break;
    case ROBOT_CART_TOOL:
        jogMode = MotionSource::JogMode::CartesianTool;
        break;
    default:
        break;
    }
    bool const startPending = m_StartHold.Pending();
    // The held start's count goes on only while the program it holds runs.
    bool const startHeld = startPending && IsRunning(m_MainIPO) && m_StartHold.HoldsThisCycle();
    MotionSource::Result const result = m_MotionSource.Step({.referenced = referenced,
                                                             .jogMode = jogMode,
                                                             .jog = m_Jogging.Watchdog(),
                                                             .cycleMs = m_CycleTimeMS,
                                                             .overridePercent = m_Override,
                                                             .startPending = startPending,
                                                             .startHeld = startHeld,
                                                             .messages = *m_Services.messages},
                                                            m_State, *m_Kinematic);
    if (result.resetVelocities) {
        ResetVelocities();
    }
    auto const jog = [&]() -> Jogging::Cycle {
        return {.mode = mode, .cycleMs = m_CycleTimeMS, .overridePercent = m_Override};
    };
    switch (result.source) {
    case MotionSource::Source::JogJoints:
        m_Jogging.StepJoints(m_State, *m_Kinematic, jog());
        break;
    case MotionSource::Source::JogCartesianBase:
        m_Jogging.StepCartesian(Jogging::Frame::Base, m_State, *m_Kinematic, jog());
        break;
    case MotionSource::Source::JogCartesianTool:
        m_Jogging.StepCartesian(Jogging::Frame::Tool, m_State, *m_Kinematic, jog());
        break;
    default:
        break;
    }
}

void RobotMaster::StepTool()
{
    Tool& tool = m_Kinematic->tool;
    tool.Update();
    m_State.gripperValues[0] = tool.GetJoint();
    m_State.toolPositions[0] = tool.GetHWPosition();
}

void RobotMaster::StepSetPointsReadBack()
{
    Kinematic::JointArray joints;
    m_Kinematic->GetJoints(joints);
    std::copy(joints.begin(), joints.end(), m_State.jointSetPoints);
}

void RobotMaster::StepAppVariables()
{
    // After the steps, not at the cycle's front: a client's write is the
    // last word of the cycle that applies it. Taken before the interpreters'
    // step, a program that writes the same variable in that step would
    // overwrite it before the cycle publishes, and the client that waited
    // for its ticket (WaitForVariableWrite) and the change callback would see
    // the program's value follow its own within one cycle. A cycle that
    // skips its steps (the hardware held, the bridge on) takes none, as
    // WaitForVariableWrite expects.
    StepClientVariables();
    m_Services.updateProgramMemory(m_ProgramMemory);
}

void RobotMaster::Publish()
{
    // The modes as this cycle leaves them and the module counts as the main
    // loop last read them, with the rest: a STATUS line shows one state.
    m_State.motionMode = m_MotionMode.Type();
    m_State.operationModesActive = m_OpModesActive;
    m_State.operationMode = static_cast<int>(m_SafetyInputs.CurrentMode());
    m_State.robotAxisCount = m_PublishedRobotAxes.load(std::memory_order_relaxed);
    m_State.externalAxisCount = m_PublishedExternalAxes.load(std::memory_order_relaxed);
    StepStatus();
    m_PublishedState.Publish(m_State, m_Status);
}

namespace {

// What a client sees of an interpreter, read without a lock; the command
// count is the cycle's own (a lock only when the program list changed).
void StepInterpreter(IPO& ipo, RobotStatus::Interpreter& out, int commandCount)
{
    // The count first: names of that list or a later one go with it.
    out.programList = ipo.ProgramListChanges();
    out.runState = ipo.GetRunState();
    out.replayMode = ipo.GetReplayMode();
    out.lastStopReason = ipo.GetLastStopReason();
    out.programCount = ipo.LoadedProgramCount();
    out.activeProgram = ipo.GetActiveProgram();
    out.commandCount = commandCount;
    out.currentCommand = ipo.getCurrentCommand();
}

} // namespace

void RobotMaster::StepStatus()
{
    StepInterpreter(m_MainIPO, m_Status.main, m_State.programCommandCount);
    StepInterpreter(m_LogicIPO, m_Status.logic, m_LogicIPO.CycleActiveProgramCommandCount());
    m_Status.mainStopsOnError = m_MainIPO.StopsOnError();
    m_Status.lastProgramDuration = m_MainIPO.GetLastProgramDuration();
    m_Status.overridePercent = m_Override.load(std::memory_order_relaxed);
    m_Status.motionMode = m_MotionMode.Type();
    m_Status.referencingProgramRunning = m_Referencing.ProgramRunning();
    m_Status.hasProtocol = m_Protocol != nullptr;
    m_Status.motorsEnabled = m_Protocol && m_Protocol->IsMotorsEnabled();
    m_Status.busConnected = !m_Protocol || m_Protocol->GetConnectionStatus();
    m_Status.zeroTorque = m_ZeroTorque.IsOn();
    m_Status.moving = IsMoving();
    m_Status.commandRunning = m_Commands.IsBusy();
}

void RobotMaster::UpdateRobotState(DataTypes::RobotState& out) const
{
    m_PublishedState.Read(out);
}

std::uint64_t RobotMaster::ReadPublished(DataTypes::RobotState& state, RobotStatus& status) const
{
    return m_PublishedState.Read(state, status);
}

RobotStatus RobotMaster::Status() const
{
    RobotStatus status;
    m_PublishedState.ReadStatus(status);
    return status;
}

ProgramFileList::Snapshot RobotMaster::ProgramFiles(RobotStatus::Which which) const
{
    return which == RobotStatus::Which::Main ? m_MainFiles.Read() : m_LogicFiles.Read();
}

void RobotMaster::WaitForNewRobotState() const
{
    std::uint64_t const seen = m_PublishedState.Sequence();
    while (!m_PublishedState.WaitForNewer(seen, std::chrono::hours(1))) {
    }
}

bool RobotMaster::WaitForNewRobotState(std::chrono::milliseconds timeout) const
{
    return m_PublishedState.WaitForNewer(m_PublishedState.Sequence(), timeout);
}

void RobotMaster::ResetVelocities()
{
    Submit({.op = CycleCommand::Op::ResetVelocities}, "ResetVelocities");
    m_Services.resetExternalJointVelocities();
}

void RobotMaster::StartPositionLogging()
{
    m_PositionLogRequest.fetch_add(1);
    m_PositionLogging = true;
}

void RobotMaster::StopPositionLogging() { m_PositionLogging = false; }

std::uint64_t RobotMaster::GetSkippedInterpreterSteps() const { return m_MotionSource.SkippedSteps(); }

std::string RobotMaster::CycleStatisticsText() const
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "RobotMaster: cycle %d ms, load %.1f %%, overruns %llu, skipped interpreter steps %llu, dropped "
                  "position log lines %llu, skipped bus exchanges %llu",
                  m_CycleTimeMS, static_cast<double>(m_CycleLoad.load()) * 100.0,
                  static_cast<unsigned long long>(m_Timer ? m_Timer->m_Overruns.load() : 0),
                  static_cast<unsigned long long>(GetSkippedInterpreterSteps()),
                  static_cast<unsigned long long>(m_Writer->DroppedLines()),
                  static_cast<unsigned long long>(m_Protocol ? m_Protocol->SkippedExchanges() : 0));
    // The protocol's own counters of late exchanges and of the bus follow.
    return m_Protocol ? text + m_Protocol->ExchangeStatisticsText() : std::string(text);
}

} // namespace Corvane
