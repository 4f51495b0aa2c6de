#pragma once

#include <atomic>

#include "hardware/ExternalAxis.h"
#include "hardware/HardwareModule.h"

namespace Corvane::Hardware {

// One motor axis: a robot joint, an external, tool or platform axis. Joint
// units are degrees for rotary and millimetres for linear axes;
// position = (increments - m_GearZero) / m_GearScale.
class AxisModule : public HardwareModule {
public:
    enum class AxisMode : int {
        Position = 0,   // position set-points
        Torque = 1,     // torque commands
        ZeroTorque = 2, // the robot master's zero-torque mode
        Velocity = 3,   // velocity set-points
    };

    // The axis mode that drives an external axis of this motion mode.
    static AxisMode ModeOf(ExternalAxis::JointMode mode);

    std::atomic<AxisMode> m_Mode{AxisMode::Position};
    std::atomic<double> m_TargetPosition{0.0};
    std::atomic<double> m_TargetVelocity{0.0};
    std::atomic<double> m_ActualPosition{0.0};
    std::atomic<double> m_ActualVelocity{0.0};
    std::atomic<double> m_MaxVelocity{0.0};
    std::atomic<double> m_Current{0.0};
    std::atomic<double> m_CurrentScale{1.0};
    std::atomic<double> m_CurrentZero{0.0};
    std::atomic<double> m_PowerVoltage{0.0};
    std::atomic<double> m_TemperatureBoard{0.0};
    std::atomic<double> m_TemperatureMotor{0.0};
    std::atomic<double> m_GearScale{0.0};
    std::atomic<double> m_GearZero{0.0};
    std::atomic<bool> m_Referenced{false};
    std::atomic<bool> m_Aligned{false};
    std::atomic<bool> m_Referencing{false};
    std::atomic<bool> m_Ready{false};
    std::atomic<bool> m_CheckReady{false};
    std::atomic<bool> m_CurrentHighByteIsStatus{false};
};

} // namespace Corvane::Hardware
