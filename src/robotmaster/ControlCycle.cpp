#include "robotmaster/ControlCycle.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>

#include "foundation/CycleThread.h"
#include "foundation/Log.h"
#include "robotmaster/OperationMode.h"
#include "robotmaster/ProcessState.h"

namespace Corvane {

using Programs::IPO;

// The inbox's front (CommandInbox), plain calls.
struct ControlCycle::Front {
    ControlCycle& cycle;

    void ApplyCommand(CycleCommand const& command) { cycle.m_Parts.applier.Apply(command); }
    void TakeConfig() { cycle.m_Parts.config.Take(); }
    void ResetOutputsOnError() { cycle.m_Parts.io.DOutResetOnError(false); }
    // The CAN bridge is on: the cycle stays off the bus, the hardware
    // commands go on.
    bool HardwareCommandsOffBus() { return cycle.m_Parts.services.process->Mode() == OperationMode::CanBridge; }
    HardwareCommandQueue::TimePoint Now() { return cycle.m_Parts.services.clock(); }
};

ControlCycle::ControlCycle(Parts parts) : m_Parts(parts) {}

void ControlCycle::Tick()
{
    // What the cycle hands to the servers goes the way that never waits.
    Foundation::CycleThread::Enter();
    CycleMailbox& mailbox = m_Parts.mailbox;
    mailbox.BeginCycle();
    try {
        if (!StepOperationState()) {
            // The clients' commands are taken in every mode. In the CAN
            // bridge mode the cycle stays off the bus, but the hardware
            // commands still run: switching the bridge on queues the
            // drives' switch-off.
            Guarded([this] { m_Parts.inbox.TakeOffBus(Front{*this}); });
            mailbox.EndCycle();
            return;
        }
        std::chrono::steady_clock::time_point const t0 = m_Parts.services.clock();
        // SYNC first, at the same point of every cycle, also while a command
        // holds the hardware or a step fails.
        Guarded([this] { m_Parts.protocol->SendSync(); });
        Guarded([this, t0] {
            // What the clients handed in, and the hardware commands' due steps.
            m_Parts.inbox.TakeOnBus(Front{*this}, t0);
            // The bridge went on since the cycle began: the bus is the client's.
            if (m_Parts.holdHardware.load() > 0 || m_Parts.services.process->Mode() == OperationMode::CanBridge) {
                return;
            }
            RunCycleSteps(t0);
            StepAppVariables();
        });
        Guarded([this] {
            StatePublisher::Statistics const statistics =
                m_StatePublisher.StepStatistics({.clock = m_Parts.services.clock, .cycleTimeMS = m_Parts.cycleTimeMS},
                                                m_Parts.state, *m_Parts.writer, *m_Parts.services.counters);
            if (statistics.windowClosed) {
                m_Parts.cycleLoad = statistics.load;
            }
        });
        Guarded([this] { Publish(); });
        auto const busy = std::chrono::duration_cast<std::chrono::microseconds>(m_Parts.services.clock() - t0);
        m_StatePublisher.AddBusyTime(static_cast<float>(busy.count()));
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
    mailbox.EndCycle();
}

void ControlCycle::ReportLoopException(char const* what)
{
    Log::instance().addInternal(Logging::ERROR, "ROBOTMASTER LOOP EXCEPTION: %s", what);
    std::cout << "Error in Main Loop: " << what << std::endl;
}

template <typename Steps> void ControlCycle::Guarded(Steps&& steps)
{
    try {
        steps();
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

void ControlCycle::RunCycleSteps(std::chrono::steady_clock::time_point t0)
{
    // Steps 3 to 34; an exception ends them (Tick reports it) and the cycle
    // goes on with the app variables.
    DataTypes::RobotState& state = m_Parts.state;
    try {
        StepHardwareExchange();
        StepZeroTorqueFollow();
        StepTcpPose();
        m_StatePublisher.StepPositionLog(
            {.logging = m_Parts.positionLogging, .request = m_Parts.positionLogRequest.load(), .t0 = t0}, state,
            *m_Parts.writer);
        StepProgramFields();
        m_Parts.jogging.Watchdog().Check();
        m_Parts.programs.CheckRunStateChanged();
        // 10: published without the memory's lock: "#position" reads the latest.
        m_Parts.programMemory.PublishPosition(state);
        StepSyncAndOverride();
        OpMode const mode = m_Parts.safetyInputs.StepOperationModes(state.digitalInputs);
        m_Parts.referencing.Step();
        if (m_Parts.motors.StepDelayedBrakeRelease(t0)) {
            m_Parts.io.SetBrake(true, true);
        }
        m_Parts.safetyInputs.StepErrorText(state, m_Parts.commands.IsBusy());
        bool const referenced = StepReferencedForCartesianJog();
        if (StepSafetyReactions() && mode != OpMode::NoMotion) {
            // While a hardware command runs nothing moves: no program step
            // (a running one goes on after it), no direct move, no jogging.
            if (m_Parts.commands.IsBusy()) {
                FreezeMotion();
            } else {
                StepMotionSource(referenced, mode);
            }
        }
        m_Parts.motionSource.StepLogic(state, m_Parts.cycleTimeMS, m_Parts.overridePercent);
        StepTool();
        m_Parts.plcIO.Step({.channels = m_Parts.config.Cycle().plc, .tool = m_Parts.kinematic->tool}, state);
        StepSetPointsReadBack();
        StatePublisher::StepHardwareValues(state, *m_Parts.protocol, m_Parts.plcIO.EStop());
        m_StatePublisher.StepCartesianSpeed(state, m_Parts.cycleTimeMS);
    } catch (std::exception const& e) {
        ReportLoopException(e.what());
    } catch (...) {
        ReportLoopException("unknown exception");
    }
}

bool ControlCycle::StepOperationState()
{
    auto const mode = m_Parts.services.process->Mode();
    if (mode == OperationMode::SeriousFailure) {
        if (m_Parts.protocol->GetConnectionStatus()) {
            m_Parts.protocol->Disconnect();
        }
        return false;
    }
    return mode == OperationMode::Normal;
}

void ControlCycle::StepHardwareExchange()
{
    DataTypes::RobotState& state = m_Parts.state;
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    state.kinematicState = 0;
    protocol.SetJoints(state);
    protocol.GetJoints(&state);
}

void ControlCycle::StepZeroTorqueFollow()
{
    if (!m_Parts.zeroTorque.IsOn()) {
        return;
    }
    DataTypes::RobotState& state = m_Parts.state;
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    bool followed = false;
    // Only the nine joints of the state can follow; higher bits name tool
    // and platform axes, which have no set-point here.
    for (std::size_t j = 0; j < 9; ++j) {
        if (!m_Parts.zeroTorqueJoints[j]) {
            continue;
        }
        if (j >= 6) {
            int const e = static_cast<int>(j) - 6;
            if (e < protocol.GetExternalAxisCount() &&
                protocol.GetExternalAxis(static_cast<unsigned>(e))->m_Mode.load() ==
                    Hardware::AxisModule::AxisMode::Velocity) {
                continue;
            }
        }
        state.jointSetPoints[j] = state.jointPositions[j];
        followed = true;
    }
    if (followed) {
        try {
            Kinematic::JointArray joints;
            std::copy_n(state.jointSetPoints, 9, joints.begin());
            m_Parts.kinematic->SetJoints(joints, false);
        } catch (std::exception const&) {
            // The model keeps its position; the set-points follow anyway.
        }
    }
}

// The steps the cycle calls once each from its own functions are defined
// inline, so that they are inlined there: the cycle pays no call for them.
inline void ControlCycle::StepTcpPose()
{
    DataTypes::RobotState& state = m_Parts.state;
    m_Parts.kinematic->GetPosition(state);
    // The angles are a function of the pose alone; the pose is compared bit
    // for bit, as the angles of a signed zero differ from those of zero.
    if (m_AbcKnown && std::memcmp(state.tcp.Data(), m_AbcPose.Data(), 16 * sizeof(float)) == 0) {
        state.A = m_Abc[0];
        state.B = m_Abc[1];
        state.C = m_Abc[2];
        return;
    }
    state.UpdateABC();
    m_AbcPose = state.tcp;
    m_Abc[0] = state.A;
    m_Abc[1] = state.B;
    m_Abc[2] = state.C;
    m_AbcKnown = true;
}

void ControlCycle::StepProgramFields()
{
    DataTypes::RobotState& state = m_Parts.state;
    IPO& main = m_Parts.interpreters.main;
    // Copied only when it changed: the string keeps its storage.
    main.CopyMainProgramFile(state.programFile);
    int const command = main.getCurrentCommand();
    state.programCommand = command;
    state.programCommandCount = main.CycleActiveProgramCommandCount();
    state.programRunState = main.IsRunning() ? 1 : command >= 0 ? 2 : 0;
}

void ControlCycle::StepSyncAndOverride()
{
    // The SYNC went out at the start of the cycle.
    m_Parts.state.override = m_Parts.overridePercent;
}

bool ControlCycle::StepReferencedForCartesianJog()
{
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    if (!protocol.GetConnectionStatus()) {
        return true;
    }
    return protocol.m_ReferencingMandatory ? protocol.IsReferenced() : true;
}

bool ControlCycle::StepSafetyReactions()
{
    SafetyInputs::Held const held = m_Parts.safetyInputs.StepReactions(
        {.debugMode = m_Parts.debugMode, .brakeDOut = m_Parts.config.Cycle().brakeDOut}, m_Parts.state);
    if (!held.held) {
        return true;
    }
    m_Parts.motors.ResetVelocities();
    return false;
}

inline void ControlCycle::StepMotionSource(bool referenced, OpMode mode)
{
    DataTypes::RobotState& state = m_Parts.state;
    Kinematic::RobotKinematic& kinematic = *m_Parts.kinematic;
    MotionSource::JogMode jogMode = MotionSource::JogMode::Other;
    switch (m_Parts.motionMode.Type()) {
    case RobotOperations::ROBOT_JOINT:
        jogMode = MotionSource::JogMode::Joints;
        break;
    case RobotOperations::ROBOT_CART_BASE:
        jogMode = MotionSource::JogMode::CartesianBase;
        break;
    case RobotOperations::ROBOT_CART_TOOL:
        jogMode = MotionSource::JogMode::CartesianTool;
        break;
    default:
        break;
    }
    StartHold& startHold = m_Parts.startHold;
    bool const startPending = startHold.Pending();
    // The held start's count goes on only while the program it holds runs.
    bool const startHeld = startPending && m_Parts.interpreters.main.IsRunning() && startHold.HoldsThisCycle();
    MotionSource::Result const result = m_Parts.motionSource.Step({.referenced = referenced,
                                                                   .jogMode = jogMode,
                                                                   .jog = m_Parts.jogging.Watchdog(),
                                                                   .cycleMs = m_Parts.cycleTimeMS,
                                                                   .overridePercent = m_Parts.overridePercent,
                                                                   .startPending = startPending,
                                                                   .startHeld = startHeld,
                                                                   .messages = *m_Parts.services.messages},
                                                                  state, kinematic);
    if (result.resetVelocities) {
        m_Parts.motors.ResetVelocities();
    }
    auto const jog = [&]() -> Jogging::Cycle {
        return {.mode = mode, .cycleMs = m_Parts.cycleTimeMS, .overridePercent = m_Parts.overridePercent};
    };
    switch (result.source) {
    case MotionSource::Source::JogJoints:
        m_Parts.jogging.StepJoints(state, kinematic, jog());
        break;
    case MotionSource::Source::JogCartesianBase:
        m_Parts.jogging.StepCartesian(Jogging::Frame::Base, state, kinematic, jog());
        break;
    case MotionSource::Source::JogCartesianTool:
        m_Parts.jogging.StepCartesian(Jogging::Frame::Tool, state, kinematic, jog());
        break;
    default:
        break;
    }
}

void ControlCycle::FreezeMotion()
{
    std::fill_n(m_Parts.state.jointSetPointVelocities, 9, 0.0F);
    m_Parts.jogging.ResetRamps();
}

void ControlCycle::StepTool()
{
    Tool& tool = m_Parts.kinematic->tool;
    tool.Update();
    m_Parts.state.gripperValues[0] = tool.GetJoint();
    m_Parts.state.toolPositions[0] = tool.GetHWPosition();
}

void ControlCycle::StepSetPointsReadBack()
{
    Kinematic::JointArray joints;
    m_Parts.kinematic->GetJoints(joints);
    std::copy(joints.begin(), joints.end(), m_Parts.state.jointSetPoints);
}

void ControlCycle::StepAppVariables()
{
    // After the steps, not at the cycle's front: a client's write is the
    // last word of the cycle that applies it. Taken before the interpreters'
    // step, a program that writes the same variable in that step would
    // overwrite it before the cycle publishes, and the client that waited
    // for its ticket (WaitForVariableWrite) and the change callback would see
    // the program's value follow its own within one cycle. A cycle that
    // skips its steps (the hardware held, the bridge on) takes none, as
    // WaitForVariableWrite expects.
    m_Parts.variables.Apply();
    m_Parts.services.updateProgramMemory(m_Parts.programMemory);
}

inline void ControlCycle::Publish()
{
    // The modes as this cycle leaves them and the module counts as the main
    // loop last read them, with the rest: a STATUS line shows one state.
    DataTypes::RobotState& state = m_Parts.state;
    state.motionMode = m_Parts.motionMode.Type();
    state.operationModesActive = m_Parts.operationModesActive;
    state.operationMode = static_cast<int>(m_Parts.safetyInputs.CurrentMode());
    state.robotAxisCount = m_Parts.publishedRobotAxes.load(std::memory_order_relaxed);
    state.externalAxisCount = m_Parts.publishedExternalAxes.load(std::memory_order_relaxed);
    StepStatus();
    m_Parts.published.Publish(state, m_Status);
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

inline void ControlCycle::StepStatus()
{
    IPO& main = m_Parts.interpreters.main;
    IPO& logic = m_Parts.interpreters.logic;
    Hardware::HardwareProtocol* const protocol = m_Parts.protocol.get();
    StepInterpreter(main, m_Status.main, m_Parts.state.programCommandCount);
    StepInterpreter(logic, m_Status.logic, logic.CycleActiveProgramCommandCount());
    m_Status.mainStopsOnError = main.StopsOnError();
    m_Status.lastProgramDuration = main.GetLastProgramDuration();
    m_Status.overridePercent = m_Parts.overridePercent.load(std::memory_order_relaxed);
    m_Status.motionMode = m_Parts.motionMode.Type();
    m_Status.referencingProgramRunning = m_Parts.referencing.ProgramRunning();
    m_Status.hasProtocol = protocol != nullptr;
    m_Status.motorsEnabled = protocol != nullptr && protocol->IsMotorsEnabled();
    m_Status.busConnected = protocol == nullptr || protocol->GetConnectionStatus();
    m_Status.zeroTorque = m_Parts.zeroTorque.IsOn();
    m_Status.moving = IsMoving();
    m_Status.commandRunning = m_Parts.commands.IsBusy();
}

bool ControlCycle::IsMoving() const
{
    return m_Parts.interpreters.main.IsRunning() || m_Parts.interpreters.moveTo.IsRunning() ||
        m_Parts.jogging.Watchdog().AnyRequested();
}

} // namespace Corvane
