/*
 * Turns each motor operation into a list of steps and queues it, so that the hardware work runs in
 * a fixed order. Cycle steps read and write the shared robot state and the kinematic model, bus
 * steps talk to the modules through the protocol, and pauses lie between them. Changes of the
 * brake, the velocities and the outputs go on through the mailbox instead of being made here. The
 * steps capture this object, so it has to outlive every command it has queued. The delayed brake
 * release runs beside the queue, on a request time and a pending flag that are compared with the
 * configured delay.
 */
#include "robotmaster/MotorCommands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/Log.h"
#include "hardware/CanModule.h"
#include "motion/IPO.h"
#include "robotmaster/CycleMailbox.h"
#include "robotmaster/ErrorTextJudge.h"
#include "robotmaster/OperatorMessageRoute.h"
#include "robotmaster/PlcIO.h"
#include "robotmaster/ReferenceAllSequence.h"

namespace Corvane {

using namespace std::chrono_literals;

// --- Operations --------------------------------------------------------------------------------------

bool MotorCommands::Reset()
{
    HardwareCommandQueue::Command command{"Reset", {}, true};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    // The sequence is abandoned before the set-points are taken, so that it cannot go on from
    // set-points that have just been replaced.
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Parts.referenceAll.Abandon();
        TakeActualJointsAsSetPoints();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->ResetError(); }));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Parts.protocol->GetJoints(&m_Parts.state);
        m_Parts.mailbox.Submit({.op = CycleCommand::Op::DOutResetOnReset}, "DOutResetOnReset");
        Log::addInfo("RobotMaster: Resetting DOuts on reset");
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    // A reset the full queue refuses changes nothing. Once taken, the main
    // program and the velocities are reset at once: its first step waits.
    if (!Submit(std::move(command))) {
        return false;
    }
    Log::addInfo("RobotMaster: Resetting Joints");
    m_Parts.main.ErrorState(Programs::IPO::USER, false, "");
    ResetVelocities();
    return true;
}

// Only enabling asks the emergency-stop input; disabling is queued whatever the input says. A full
// queue shows in the log alone, as nothing is returned.
void MotorCommands::EnableMotors(bool on)
{
    if (on) {
        // Decided at once, as the caller asks: the input as the last cycle
        // saw it.
        if (m_Parts.plc.EStopHoldsMotors()) {
            Log::addWarn("RobotMaster: Can not enable motors, e-stop is detected!");
            return;
        }
        Log::addInfo("RobotMaster: Enabling Motors");
    }
    HardwareCommandQueue::Command command{on ? "EnableMotors(true)" : "EnableMotors(false)", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    if (on) {
        // Before any drive takes torque its set-point is where it stands.
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            // Drives that already hold torque keep their set-points: taking the actual joints then
            // would cut into a motion under way.
            if (!m_Parts.protocol->IsMotorsEnabled()) {
                m_Parts.protocol->GetJoints(&m_Parts.state);
                TakeActualJointsAsSetPoints();
            }
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->EnableMotors(true); }));
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            // The release is only requested here, after the bus step that enables the drives, and
            // it waits for the configured delay, so the brake still holds while torque builds up.
            SetBrake(true, false);
            m_Parts.main.RestartCommand();
            return true;
        }));
    } else {
        // The brake is requested before the bus step takes the torque away; the other way round a
        // loaded joint could sag in between.
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            Log::addInfo("RobotMaster: Disabling Motors");
            ResetVelocities();
            SetBrake(false, false);
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->EnableMotors(false); }));
    }
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    Submit(std::move(command));
}

void MotorCommands::AlignMotors()
{
    m_Parts.messages.ToDisplayAndClients("Aligning Motors");
    HardwareCommandQueue::Command command{"AlignMotors", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(50ms));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->AlignMotors(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(50ms));
    Submit(std::move(command));
}

void MotorCommands::ResetAllJointsToZero()
{
    m_Parts.messages.ToDisplayAndClients("Set Joints to Zero..");
    Submit(ResetAllJointsToZeroCommand([this] {
        ResetVelocities();
        SetBrake(false, false);
    }));
}

// Velocities are kept in two places, the cycle's own and those other servers hold for the external
// axes; clearing just one would leave the other still asking for motion.
void MotorCommands::ResetVelocities()
{
    m_Parts.mailbox.Submit({.op = CycleCommand::Op::ResetVelocities}, "ResetVelocities");
    m_Parts.resetExternalVelocities();
}

void MotorCommands::SetBrake(bool release, bool now)
{
    m_Parts.mailbox.Submit({.op = CycleCommand::Op::Brake, .value = release, .now = now}, "SetBrake");
}

// --- Hardware commands -------------------------------------------------------------------------------

bool MotorCommands::Submit(HardwareCommandQueue::Command command)
{
    // Copied first, because the command is moved into the queue and its name could no longer be
    // relied on for the warning.
    std::string const name = command.name;
    if (!m_Parts.commands.Submit(std::move(command))) {
        Log::instance().addInternal(Logging::WARN, "RobotMaster: Command %s refused, %d commands are waiting", name,
                                    static_cast<int>(HardwareCommandQueue::MAX_WAITING));
        return false;
    }
    return true;
}

// Makes the robot's present pose the commanded one, so that nothing jumps when motion resumes. It
// works on the positions already in the state, so a caller that needs fresh ones calls GetJoints
// first. Slots 0 to 5 are the robot joints, 6 to 8 the external axes.
void MotorCommands::TakeActualJointsAsSetPoints()
{
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    DataTypes::RobotState& state = m_Parts.state;
    Kinematic::RobotKinematic& kinematic = *m_Parts.kinematic;
    bool velocityMode[3] = {false, false, false};
    int const externals = protocol.GetExternalAxisCount();
    for (int k = 0; k < 3 && k < externals; ++k) {
        velocityMode[k] = protocol.GetExternalAxis(static_cast<unsigned>(k))->m_Mode.load() ==
            Hardware::AxisModule::AxisMode::Velocity;
    }
    for (std::size_t j = 0; j < 6; ++j) {
        state.jointSetPoints[j] = state.jointPositions[j];
    }
    for (std::size_t k = 0; k < 3; ++k) {
        // For a velocity axis the set-point is a speed: a position of 250 copied here would be a
        // command to move, so it gets 0.
        state.jointSetPoints[6 + k] = velocityMode[k] ? 0.0F : state.jointPositions[6 + k];
    }
    m_Parts.jogging.ResetRamps();
    Kinematic::JointArray setPoints;
    std::copy_n(state.jointSetPoints, 9, setPoints.begin());
    // The model's last joints are replaced before SetJoints, so the new pose is not measured
    // against the one before the reset.
    kinematic.ResetLastJoints(setPoints);
    try {
        kinematic.SetJoints(setPoints, false);
    } catch (std::exception const& e) {
        // A pose the model rejects is logged and the step goes on: the set-points in the state
        // already match the actual joints and stay so.
        Log::instance().addInternal(Logging::ERROR, "Error: Could not set joints during Reset: %s", e.what());
    }
    kinematic.tool.SetHWPosition(state.toolPositions[0]);
}

// Only builds the command; the caller submits it. The order matters: motion stops, torque goes and
// is checked, and only then are positions redefined, since a driven axis whose zero shifts would
// see a sudden position error. No step switches the drives on again.
HardwareCommandQueue::Command MotorCommands::ResetAllJointsToZeroCommand(std::function<void()> stopMotion)
{
    HardwareCommandQueue::Command command{"ResetAllJointsToZero", {}, true};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    command.steps.push_back(HardwareCommandQueue::OnCycle([stopMotion = std::move(stopMotion)] {
        stopMotion();
        return true;
    }));
    // The drives lose their torque (confirmed by what they report) before
    // any position is redefined; the set-points stay where the joints stand.
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->EnableMotors(false); }));
    command.steps.push_back(HardwareCommandQueue::Pause(2ms));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        if (AnyAxisEnabled()) {
            Log::addError("RobotMaster: Can not set joints to zero, the motors did not switch off");
            return false;
        }
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] {
        Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
        for (int i = 0; i < protocol.GetRobotAxisCount(); ++i) {
            protocol.SetToZeroPos(protocol.GetRobotAxis(static_cast<unsigned>(i)));
        }
        for (int i = 0; i < protocol.GetExternalAxisCount(); ++i) {
            protocol.SetToZeroPos(protocol.GetExternalAxis(static_cast<unsigned>(i)));
        }
        protocol.SetPlatformJointsToZeroPos();
    }));
    // A few cycles read the new positions back; then the set-points are the
    // positions the modules report, whatever they are (a module that did
    // not take the zero keeps its position and is not driven anywhere).
    command.steps.push_back(HardwareCommandQueue::Pause(ZeroReadBackPause()));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Parts.protocol->GetJoints(&m_Parts.state);
        TakeActualJointsAsSetPoints();
        // A joint that does not report zero now was not set to zero: the
        // command fails with its name (the drives stay off).
        ThrowUnlessJointsAtZero();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Parts.protocol->ResetError(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(ZeroReadBackPause()));
    // Positions are read and taken over once more, so the set-points also match what the modules
    // report after the error reset.
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Parts.protocol->GetJoints(&m_Parts.state);
        TakeActualJointsAsSetPoints();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    return command;
}

bool MotorCommands::AnyAxisEnabled() const
{
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    int const axes = protocol.GetAllAxisCount();
    for (int j = 0; j < axes; ++j) {
        if (protocol.GetAxis(static_cast<unsigned>(j))->is_enabled()) {
            return true;
        }
    }
    return false;
}

void MotorCommands::ThrowUnlessJointsAtZero() const
{
    Hardware::HardwareProtocol& protocol = *m_Parts.protocol;
    // Robot axes, then the external axes in position mode (a velocity axis
    // has no position to redefine).
    int const robot = std::min(protocol.GetRobotAxisCount(), 6);
    int const external = std::min(protocol.GetExternalAxisCount(), 3);
    std::string failed;
    auto check = [&](std::shared_ptr<Hardware::AxisModule> const& axis, std::size_t slot, char const* kind, int number) {
        if (!axis || axis->m_Mode.load() == Hardware::AxisModule::AxisMode::Velocity) {
            return;
        }
        float const position = m_Parts.state.jointPositions[slot];
        // Within the tolerance 0.0005 passes, while 0.004 is reported. A NaN fails this comparison
        // and is reported too.
        if (std::abs(position) <= ZERO_TOLERANCE) {
            return;
        }
        // Only a CAN module has a node id to name; another kind of axis shows a question mark.
        auto const* bus = dynamic_cast<Hardware::CanModule const*>(axis.get());
        char text[160];
        std::snprintf(text, sizeof(text), "%s%s %d (node %s) reports %.3f", failed.empty() ? "" : ", ", kind, number,
                      bus != nullptr ? bus->m_CanId.to_string().c_str() : "?", static_cast<double>(position));
        failed += text;
    };
    for (int j = 0; j < robot; ++j) {
        check(protocol.GetRobotAxis(static_cast<unsigned>(j)), static_cast<std::size_t>(j), "joint", j + 1);
    }
    for (int e = 0; e < external; ++e) {
        check(protocol.GetExternalAxis(static_cast<unsigned>(e)), static_cast<std::size_t>(6 + e), "external axis",
              e + 1);
    }
    // Thrown only after all axes were checked, so one message names every joint that failed, for
    // example joint 2 and external axis 1 together.
    if (!failed.empty()) {
        Log::addError("RobotMaster: Joints not set to zero: " + failed);
        throw std::runtime_error("Joints not set to zero: " + failed);
    }
}

std::chrono::milliseconds MotorCommands::ZeroReadBackPause() const
{
    // At a 10 ms cycle this is 30 ms; a cycle time of 0 counts as 1 and gives 3 ms, so the pause
    // is never empty. The value is fixed when the command is built.
    return std::chrono::milliseconds(3 * std::max(m_Parts.cycleTimeMS, 1));
}

void MotorCommands::RequestDelayedBrakeRelease()
{
    // The time is stored before the flag: set the other way round, the cycle could see the request
    // with an old time and release the brake at once. A repeated request starts the delay anew.
    m_BrakeReleaseRequestTime = m_Parts.clock();
    m_BrakeReleasePending = true;
}

bool MotorCommands::TakeDueBrakeRelease(std::chrono::steady_clock::time_point t0)
{
    // With a delay of 200 ms, a request is not yet due at exactly 200 ms, but is at any time
    // after. If the error text forbids the release, the request stays pending and is tried again
    // at the next call, without a new delay.
    if (t0 - m_BrakeReleaseRequestTime.load() > std::chrono::milliseconds(m_Parts.config.brakeDelayMS) &&
        ErrorTextJudge::AllowsBrakeRelease(m_Parts.state.errorText)) {
        m_BrakeReleasePending = false;
        return true;
    }
    return false;
}

void MotorCommands::LogBrake(bool changes, char const* changeText, char const* sameText)
{
    if (changes) {
        Log::addInfo(changeText);
    } else {
        Log::addDebug(sameText);
    }
}

} // namespace Corvane
