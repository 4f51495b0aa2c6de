/*
 * Links a PLC to the robot through digital channels: it derives status outputs, turns rising edges
 * of command inputs into Host calls, and starts programs from triggers. ProcessInputs walks the
 * INPUTS table, compares each level with m_LastLevel and hands accepted edges to Act, which picks
 * the action from the state the Host reports at that moment. ScanTriggers works the same way on
 * edges, but keeps the last level in each trigger instead of in this class.
 */
#include "robotmaster/PLCInterface.h"

#include "foundation/Log.h"
#include "robotmaster/ErrorTextJudge.h"

namespace Corvane {

namespace {

bool IsChannel(int channel) { return channel >= 0 && channel < 64; }

// A row's position is also its Input value and its index in m_LastLevel, so the table must keep
// the order of the Input enum.
struct InputRow {
    int PLCInterface::Channels::*channel;
    char const* refusal; // nullptr: never refused
};

// In the order the inputs are looked at.
constexpr InputRow INPUTS[PLCInterface::INPUT_COUNT] = {
    {&PLCInterface::Channels::enable, "PLCInterface: Enable requested but E-Stop detected"},
    {&PLCInterface::Channels::play, "PLCInterface: Play requested but E-Stop detected"},
    {&PLCInterface::Channels::pause, "PLCInterface: Pause requested but E-Stop detected"},
    {&PLCInterface::Channels::reference, "PLCInterface: Reference all requested but E-Stop detected"},
    {&PLCInterface::Channels::shutdown, nullptr},
    {&PLCInterface::Channels::altStart, "PLCInterface: AltStart requested but E-Stop detected"},
    {&PLCInterface::Channels::altStop, "PLCInterface: AltStop requested but E-Stop detected"},
};

// These three values must match what Host::MainRunState returns.
constexpr int PAUSED = 0;
constexpr int STOPPED = 1;
constexpr int RUNNING = 2;

} // namespace

PLCInterface::PLCInterface(Host& host) : m_Host(host) {}

void PLCInterface::WriteStatusOutputs(Channels const& channels, Status const& status, bool (&outputs)[64])
{
    if (!channels.active) {
        return;
    }
    // A missing error text counts as a fault.
    bool noFault = status.errorText != nullptr && ErrorTextJudge::AllowsBrakeRelease(*status.errorText);
    // The emergency stop input can only take noFault away, never grant it, and simulation makes
    // its level irrelevant.
    if (noFault && status.eStopMonitored) {
        noFault = status.eStopInputHigh || status.simulation;
    }
    auto write = [&outputs](int channel, bool value) {
        if (IsChannel(channel)) {
            outputs[channel] = value;
        }
    };
    // If two roles share a channel, the later write decides its level.
    write(channels.noFault, noFault);
    write(channels.fault, !noFault);
    write(channels.programRunning, status.programRunning);
    // Not the plain inverse of programRunning: during a fault with no program running, both
    // outputs are low.
    write(channels.programNotRunning, noFault && !status.programRunning);
    write(channels.robotIsReferenced, status.referenced);
}

void PLCInterface::ProcessInputs(Channels const& channels, bool const (&inputs)[64], bool eStopDetected,
                                 int connectedCycles)
{
    // Returning here leaves m_LastLevel as it was, so the next processed cycle compares with the
    // last one that got past this check.
    if (!channels.active || connectedCycles <= 1) {
        return;
    }
    // Several edges in one cycle all act, in table order, so Enable is handled before Play.
    for (int i = 0; i < INPUT_COUNT; ++i) {
        int const channel = channels.*INPUTS[i].channel;
        if (!IsChannel(channel)) {
            continue;
        }
        bool const level = inputs[channel];
        if (level && !m_LastLevel[i]) {
            if (INPUTS[i].refusal != nullptr && eStopDetected) {
                Log::addInfo(INPUTS[i].refusal);
            } else {
                Act(static_cast<Input>(i));
            }
        }
        // Stored after a refusal too, so a request made during an emergency stop does not start by
        // itself once the stop clears; the input must go low and high again.
        m_LastLevel[i] = level;
    }
}

void PLCInterface::Say(char const* log, char const* message)
{
    Log::addInfo(log);
    m_Host.ServerMessage(message);
}

// Resets before the motors are switched on; shared by Enable and AltStart.
void PLCInterface::ResetAndEnable(char const* log, char const* message)
{
    Say(log, message);
    m_Host.Reset();
    m_Host.EnableMotors(true);
}

void PLCInterface::Act(Input input)
{
    switch (input) {
    case Enable:
        // Comes first so that the main program is in its error state whether the edge leads to a
        // reset or to enabling.
        m_Host.ProgramErrorState();
        if (m_Host.MotorsEnabled()) {
            Say("PLCInterface: Reset", "PLC: Reset");
            m_Host.Reset();
        } else {
            ResetAndEnable("PLCInterface: Enable", "PLC: Enable");
        }
        return;
    case Play:
        if (m_Host.MainRunning()) {
            Say("PLCInterface: Stop", "PLC: Stop");
            m_Host.StopProgram();
        } else {
            Say("PLCInterface: Play", "PLC: Play");
            m_Host.StartProgram();
        }
        return;
    case Pause:
        // Toggles between running and paused; a stopped program is left alone, so this input
        // cannot start one.
        switch (m_Host.MainRunState()) {
        case PAUSED:
            Say("PLCInterface: Continue", "PLC: Continue");
            m_Host.StartProgram();
            break;
        case RUNNING:
            Say("PLCInterface: Pause", "PLC: Pause");
            m_Host.PauseProgram();
            break;
        default:
            break;
        }
        return;
    case Reference:
        Say("PLCInterface: Starting Reference All Joints", "PLC: RefAll");
        // The program is stopped before the referencing sequence is requested.
        if (m_Host.MainRunning()) {
            m_Host.StopProgram();
        }
        m_Host.ReferenceAllJoints(true);
        return;
    case Shutdown:
        Say("PLCInterface: Shutting down the system", "PLC: Shutdown");
        if (m_Host.MainRunning()) {
            m_Host.StopProgram();
        }
        m_Host.ShutdownSystem();
        return;
    // Takes one step per edge. With motors off and mandatory referencing still to do, the first
    // edge resets and enables, the next starts referencing, and one after referencing is complete
    // starts the program. Once the program runs, a further edge does nothing.
    case AltStart: {
        bool const enabled = m_Host.MotorsEnabled();
        if (!enabled) {
            ResetAndEnable("PLCInterface: AltStart - Reset/Enable", "PLC: Reset/Enable");
        } else if (m_Host.ReferencingMandatory() && !m_Host.IsReferenced()) {
            if (m_Host.RefAllActive()) {
                Say("PLCInterface: RefAll already running", "RefAll already running");
            } else {
                Say("PLCInterface: AltStart - RefAll", "PLC: RefAll");
                if (m_Host.MainRunning()) {
                    m_Host.StopProgram();
                }
                m_Host.ReferenceAllJoints(true);
            }
        } else if (!m_Host.MainRunning()) {
            Say("PLCInterface: AltStart - StartProgram", "PLC: Start");
            m_Host.StartProgram();
        }
        return;
    }
    case AltStop:
        // Escalates with each edge: a running program is paused, a paused one stopped, and with a
        // stopped one the robot is reset.
        switch (m_Host.MainRunState()) {
        case RUNNING:
            Say("PLCInterface: AltStop - Pause", "PLC: Pause");
            m_Host.PauseProgram();
            break;
        case PAUSED:
            Say("PLCInterface: AltStop - Stop", "PLC: Stop");
            m_Host.StopProgram();
            break;
        case STOPPED:
            Say("PLCInterface: AltStop - Reset", "PLC: Reset");
            m_Host.Reset();
            break;
        default:
            break;
        }
        return;
    case INPUT_COUNT:
        return;
    }
}

void PLCInterface::ScanTriggers(std::vector<PLCTrigger::PLCInterfaceTrigger>& triggers, int count,
                                bool const (&inputs)[64], bool const (&signals)[100])
{
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    // Bounded by both values, so a count above the list's size is harmless and a negative one
    // scans nothing.
    for (int i = 0; i < count && static_cast<std::size_t>(i) < triggers.size(); ++i) {
        Trigger& trigger = triggers[static_cast<std::size_t>(i)];
        // Must come before the branches below, which test only the upper bound before indexing.
        if (trigger.m_Channel < 0) {
            continue;
        }
        bool level = false;
        if (trigger.m_SignalType == Trigger::DIn && trigger.m_Channel < Trigger::DIN_CHANNELS) {
            level = inputs[trigger.m_Channel];
        } else if (trigger.m_SignalType == Trigger::GSig && trigger.m_Channel < Trigger::GSIG_CHANNELS) {
            level = signals[trigger.m_Channel];
        } else {
            Log::instance().addInternal(Logging::INFO, "RobotMaster: PLC-Interface - Trigger %d has no signal %d", i,
                                        trigger.m_Channel);
            continue;
        }
        if (level && trigger.m_Active && !trigger.m_LastLevel) {
            Log::instance().addInternal(Logging::INFO, "RobotMaster: PLC-Interface - Trigger %d detected!", i);
            if (trigger.m_TargetType == Trigger::Program) {
                m_Host.LoadProgramAndStartAsync(trigger.m_FileName);
            }
        }
        // Updated for inactive triggers as well, so one activated while its signal is high waits
        // for the next rising edge.
        trigger.m_LastLevel = level;
    }
}

} // namespace Corvane
