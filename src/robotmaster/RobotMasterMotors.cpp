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
        m_MotorCommands.TakeActualJointsAsSetPoints();
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->ResetError(); }));
    command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
        m_Protocol->GetJoints(&m_State);
        m_IO.DOutResetOnReset();
        LogInfo("RobotMaster: Resetting DOuts on reset");
        return true;
    }));
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    // A reset the full queue refuses changes nothing. Once taken, the main
    // program and the velocities are reset at once: its first step waits.
    if (!m_MotorCommands.Submit(std::move(command))) {
        return false;
    }
    LogInfo("RobotMaster: Resetting Joints");
    m_MainIPO.ErrorState(IPO::USER, false, "");
    ResetVelocities();
    return true;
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
                m_MotorCommands.TakeActualJointsAsSetPoints();
            }
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->EnableMotors(true); }));
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            m_IO.SetBrake(true, false);
            m_MainIPO.RestartCommand();
            return true;
        }));
    } else {
        command.steps.push_back(HardwareCommandQueue::OnCycle([this] {
            LogInfo("RobotMaster: Disabling Motors");
            ResetVelocities();
            m_IO.SetBrake(false, false);
            return true;
        }));
        command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->EnableMotors(false); }));
    }
    command.steps.push_back(HardwareCommandQueue::Pause(1ms));
    m_MotorCommands.Submit(std::move(command));
}

void RobotMaster::AlignMotors()
{
    m_Services.messages->ToDisplayAndClients("Aligning Motors");
    m_MotorCommands.Submit(m_MotorCommands.AlignMotors());
}

void RobotMaster::ResetAllJointsToZero()
{
    m_Services.messages->ToDisplayAndClients("Set Joints to Zero..");
    m_MotorCommands.Submit(m_MotorCommands.ResetAllJointsToZero([this] {
        ResetVelocities();
        m_IO.SetBrake(false, false);
    }));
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
    std::shared_ptr<RobotFileSettings const> const settings = RobotFile();
    int const axes = std::min(m_Protocol->GetAllAxisCount(), 16);
    for (int j = 0; j < axes; ++j) {
        if (settings->zeroTorqueJoints[static_cast<std::size_t>(j)]) {
            m_Protocol->GetAxis(static_cast<unsigned>(j))->m_Mode =
                on ? Hardware::AxisModule::AxisMode::ZeroTorque : Hardware::AxisModule::AxisMode::Position;
        }
    }
    m_ZeroTorqueMode = on;
}

bool RobotMaster::IsZeroTorqueAllowed() const
{
    return RobotFile()->ZeroTorqueAllowed();
}

} // namespace Corvane
