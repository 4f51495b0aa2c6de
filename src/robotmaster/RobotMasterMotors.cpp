// Motors, brake and hardware: reset, enabling, the brake, aligning, setting
// joints to zero and the zero-torque mode.
#include "robotmaster/RobotMaster.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/Log.h"
#include "hardware/CanModule.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Motors, brake and hardware ---------------------------------------------------------------------

bool RobotMaster::Reset()
{
    HardwareCommandQueue::Command command{"Reset", {}, true};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Referencing.AbandonReferenceAll();
        TakeActualJointsAsSetPoints();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->ResetError(); }));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Protocol->GetJoints(&m_State);
        DOutResetOnReset();
        LogInfo("RobotMaster: Resetting DOuts on reset");
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    // A reset the full queue refuses changes nothing. Once taken, the main
    // program and the velocities are reset at once: its first step waits.
    if (!SubmitCommand(std::move(command))) {
        return false;
    }
    LogInfo("RobotMaster: Resetting Joints");
    m_MainIPO.ErrorState(IPO::USER, false, "");
    ResetVelocities();
    return true;
}

void RobotMaster::TakeActualJointsAsSetPoints()
{
    bool velocityMode[3] = {false, false, false};
    int const externals = m_Protocol->GetExternalAxisCount();
    for (int k = 0; k < 3 && k < externals; ++k) {
        velocityMode[k] = m_Protocol->GetExternalAxis(static_cast<unsigned>(k))->m_Mode.load() ==
            Hardware::AxisModule::AxisMode::Velocity;
    }
    for (std::size_t j = 0; j < 6; ++j) {
        m_State.jointSetPoints[j] = m_State.jointPositions[j];
    }
    for (std::size_t k = 0; k < 3; ++k) {
        m_State.jointSetPoints[6 + k] = velocityMode[k] ? 0.0F : m_State.jointPositions[6 + k];
    }
    m_Jogging.ResetRamps();
    Kinematic::JointArray const setPoints = JointsOf(m_State.jointSetPoints);
    m_Kinematic->ResetLastJoints(setPoints);
    try {
        m_Kinematic->SetJoints(setPoints, false);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "Error: Could not set joints during Reset: %s", e.what());
    }
    m_Kinematic->tool.SetHWPosition(m_State.toolPositions[0]);
}

void RobotMaster::EnableMotors(bool on)
{
    if (on) {
        // Decided at once, as the caller asks: the input as the last cycle
        // saw it.
        if (m_PlcIO.EStopHoldsMotors()) {
            Log::addWarn("RobotMaster: Can not enable motors, e-stop is detected!");
            return;
        }
        LogInfo("RobotMaster: Enabling Motors");
    }
    HardwareCommandQueue::Command command{on ? "EnableMotors(true)" : "EnableMotors(false)", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    if (on) {
        // Before any drive takes torque its set-point is where it stands.
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            if (!m_Protocol->IsMotorsEnabled()) {
                m_Protocol->GetJoints(&m_State);
                TakeActualJointsAsSetPoints();
            }
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->EnableMotors(true); }));
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            SetBrake(true, false);
            m_MainIPO.RestartCommand();
            return true;
        }));
    } else {
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            LogInfo("RobotMaster: Disabling Motors");
            ResetVelocities();
            SetBrake(false, false);
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->EnableMotors(false); }));
    }
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    SubmitCommand(std::move(command));
}

void RobotMaster::SetBrake(bool release, bool now)
{
    Submit({.op = CycleCommand::Op::Brake, .value = release, .now = now}, "SetBrake");
}

void RobotMaster::ApplyBrake(bool release, bool now)
{
    int const brakeDOut = m_Config.brakeDOut;
    if (!IsChannel(brakeDOut)) {
        return;
    }
    bool const high = m_State.digitalOutputs[brakeDOut];
    Tool& tool = m_Kinematic->tool;
    bool const brakeIsGripper = ToolIsDigital() && tool.channelOpenClose == brakeDOut;
    if (!release) {
        LogBrake(high, "Enabling brake", "Brake is already enabled");
        if (brakeIsGripper && AllInterpolatorsStopped()) {
            tool.SetTargetValue(0.0F);
            tool.UpdateNoVel();
        }
        m_State.digitalOutputs[brakeDOut] = false;
    } else if (now) {
        LogBrake(!high, "Releasing brake", "Brake is already released");
        if (brakeIsGripper) {
            ApplyGripperPosition(100.0F);
        }
        m_State.digitalOutputs[brakeDOut] = true;
    } else {
        LogBrake(!high, "Releasing brake (delayed)", "Brake is already released (delayed)");
        m_BrakeReleaseRequestTime = m_Services.clock();
        m_BrakeReleasePending = true;
    }
}

void RobotMaster::LogBrake(bool changes, char const* changeText, char const* sameText)
{
    if (changes) {
        LogInfo(changeText);
    } else {
        Log::addDebug(sameText);
    }
}

void RobotMaster::AlignMotors()
{
    m_Services.messages->ToDisplayAndClients("Aligning Motors");
    HardwareCommandQueue::Command command{"AlignMotors", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(50ms));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->AlignMotors(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(50ms));
    SubmitCommand(std::move(command));
}

void RobotMaster::ResetAllJointsToZero()
{
    m_Services.messages->ToDisplayAndClients("Set Joints to Zero..");
    HardwareCommandQueue::Command command{"ResetAllJointsToZero", {}, true};
    command.steps.push_back(HardwareCommandQueue::Pause(20ms));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        ResetVelocities();
        SetBrake(false, false);
        return true;
    }));
    // The drives lose their torque (confirmed by what they report) before
    // any position is redefined; the set-points stay where the joints stand.
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->EnableMotors(false); }));
    command.steps.push_back(HardwareCommandQueue::Pause(2ms));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        if (AnyAxisEnabled()) {
            Log::addError("RobotMaster: Can not set joints to zero, the motors did not switch off");
            return false;
        }
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] {
        for (int i = 0; i < m_Protocol->GetRobotAxisCount(); ++i) {
            m_Protocol->SetToZeroPos(m_Protocol->GetRobotAxis(static_cast<unsigned>(i)));
        }
        for (int i = 0; i < m_Protocol->GetExternalAxisCount(); ++i) {
            m_Protocol->SetToZeroPos(m_Protocol->GetExternalAxis(static_cast<unsigned>(i)));
        }
        m_Protocol->SetPlatformJointsToZeroPos();
    }));
    // A few cycles read the new positions back; then the set-points are the
    // positions the modules report, whatever they are (a module that did
    // not take the zero keeps its position and is not driven anywhere).
    command.steps.push_back(HardwareCommandQueue::Pause(ZeroReadBackPause()));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Protocol->GetJoints(&m_State);
        TakeActualJointsAsSetPoints();
        // A joint that does not report zero now was not set to zero: the
        // command fails with its name (the drives stay off).
        ThrowUnlessJointsAtZero();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->ResetError(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(ZeroReadBackPause()));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Protocol->GetJoints(&m_State);
        TakeActualJointsAsSetPoints();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    SubmitCommand(std::move(command));
}

void RobotMaster::ThrowUnlessJointsAtZero() const
{
    // Robot axes, then the external axes in position mode (a velocity axis
    // has no position to redefine).
    int const robot = std::min(m_Protocol->GetRobotAxisCount(), 6);
    int const external = std::min(m_Protocol->GetExternalAxisCount(), 3);
    std::string failed;
    auto check = [&](std::shared_ptr<Hardware::AxisModule> const& axis, std::size_t slot, char const* kind, int number) {
        if (!axis || axis->m_Mode.load() == Hardware::AxisModule::AxisMode::Velocity) {
            return;
        }
        float const position = m_State.jointPositions[slot];
        if (std::abs(position) <= ZERO_TOLERANCE) {
            return;
        }
        auto const* bus = dynamic_cast<Hardware::CanModule const*>(axis.get());
        char text[160];
        std::snprintf(text, sizeof(text), "%s%s %d (node %s) reports %.3f", failed.empty() ? "" : ", ", kind, number,
                      bus != nullptr ? bus->m_CanId.to_string().c_str() : "?", static_cast<double>(position));
        failed += text;
    };
    for (int j = 0; j < robot; ++j) {
        check(m_Protocol->GetRobotAxis(static_cast<unsigned>(j)), static_cast<std::size_t>(j), "joint", j + 1);
    }
    for (int e = 0; e < external; ++e) {
        check(m_Protocol->GetExternalAxis(static_cast<unsigned>(e)), static_cast<std::size_t>(6 + e), "external axis",
              e + 1);
    }
    if (!failed.empty()) {
        Log::addError("RobotMaster: Joints not set to zero: " + failed);
        throw std::runtime_error("Joints not set to zero: " + failed);
    }
}

bool RobotMaster::AnyAxisEnabled() const
{
    int const axes = m_Protocol->GetAllAxisCount();
    for (int j = 0; j < axes; ++j) {
        if (m_Protocol->GetAxis(static_cast<unsigned>(j))->is_enabled()) {
            return true;
        }
    }
    return false;
}

std::chrono::milliseconds RobotMaster::ZeroReadBackPause() const
{
    // Three cycles: the modules' answers to the last frames have arrived.
    return std::chrono::milliseconds(3 * std::max(m_CycleTimeMS, 1));
}

void RobotMaster::SetZeroTorqueMode(bool on)
{
    if (on == m_ZeroTorqueMode) {
        return;
    }
    if (!IsZeroTorqueAllowed()) {
        LogInfo("RobotMaster: Tried to switch zero torque mode but is not allowed for any joint");
        return;
    }
    LogInfo(on ? "RobotMaster: Enabling zero torque mode" : "RobotMaster: Disabling zero torque mode");
    int const axes = std::min(m_Protocol->GetAllAxisCount(), 16);
    for (int j = 0; j < axes; ++j) {
        if (m_ZeroTorqueJoints[static_cast<std::size_t>(j)]) {
            m_Protocol->GetAxis(static_cast<unsigned>(j))->m_Mode =
                on ? Hardware::AxisModule::AxisMode::ZeroTorque : Hardware::AxisModule::AxisMode::Position;
        }
    }
    m_ZeroTorqueMode = on;
}

bool RobotMaster::IsZeroTorqueAllowed() const
{
    return std::any_of(m_ZeroTorqueJoints.begin(), m_ZeroTorqueJoints.end(), [](bool bit) { return bit; });
}

} // namespace Corvane
