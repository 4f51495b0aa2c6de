#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "hardware/AxisModule.h"
#include "hardware/DigitalIOModule.h"
#include "hardware/HardwareProtocol.h"

namespace Corvane::Test {

// A hardware protocol without a bus for the robot master's tests: six robot
// axes that reach every set-point at once, the tool axes and digital I/O
// modules a test adds, inputs the test sets, and a record of the calls the
// robot master made (names in order).
class FakeHardwareProtocol : public Hardware::HardwareProtocol {
public:
    FakeHardwareProtocol() : HardwareProtocol(nullptr)
    {
        for (auto& axis : m_Axes) {
            axis = std::make_shared<Hardware::AxisModule>();
            axis->m_Referenced = true;
        }
        m_ReferencingMandatory = false;
    }

    std::shared_ptr<Hardware::AxisModule> GetRobotAxis(unsigned i) override { return m_Axes.at(i); }
    std::shared_ptr<Hardware::AxisModule> GetToolAxis(unsigned i) override { return m_ToolAxes.at(i); }
    std::shared_ptr<Hardware::DigitalIOModule> GetDigitalIOModule(unsigned i) override { return m_DIOModules.at(i); }
    int GetRobotAxisCount() const override { return static_cast<int>(m_Axes.size()); }
    int GetToolAxisCount() const override { return static_cast<int>(m_ToolAxes.size()); }
    int GetDigitalIOModuleCount() const override { return static_cast<int>(m_DIOModules.size()); }
    bool GetConnectionStatus() const override { return m_Connected; }
    // An external axis is refused with this reason when it is not empty.
    // The CAN id of the last external axis taken.
    std::string AddExternalJoint(Hardware::ExternalAxis const& axis, int) override
    {
        if (m_ExternalAxisRefusal.empty()) {
            m_LastExternalAxisId = static_cast<int>(axis.Id.Id());
        }
        return m_ExternalAxisRefusal;
    }
    std::string m_ExternalAxisRefusal;
    std::atomic<int> m_LastExternalAxisId{-1};
    // A DIO module is refused with this reason when it is not empty.
    std::string AddDIOModule(Hardware::CanId, int) override { return m_DIOModuleRefusal; }
    std::string m_DIOModuleRefusal;

    void Init(std::string const& name, std::string const& type, std::string const& file) override
    {
        Record("Init");
        m_RobotName = name;
        m_RobotType = type;
        m_InitFile = file;
    }
    // Counted, not recorded: the robot master connects while it sets up.
    void Connect() override
    {
        ++m_ConnectCount;
        m_Connected = true;
    }
    void Disconnect() override
    {
        Record("Disconnect");
        m_Connected = false;
    }
    void GetError(std::string& text, std::string& shortCode) override
    {
        text = m_ErrorShort;
        shortCode = m_ErrorShort;
    }
    void ResetError() override { Record("ResetError"); }
    void AlignMotors() override { Record("AlignMotors"); }
    void RestartModules() override { Record("RestartModules"); }
    void ReferenceReset() override { Record("ReferenceReset"); }
    void ReferenceSingleJoint(std::shared_ptr<Hardware::AxisModule>) override { Record("ReferenceSingleJoint"); }
    void EnableMotors(bool on) override
    {
        Record(on ? "EnableMotors(true)" : "EnableMotors(false)");
        m_Enabled = on;
    }
    bool IsMotorsEnabled() override { return m_Enabled; }
    void SendSync() override { ++m_SyncCount; }
    void SetJoints(DataTypes::RobotState const& state) override
    {
        ++m_SetJointsCount;
        std::copy_n(state.jointSetPoints, 9, m_Commanded.begin());
        if (m_HoldDuringSetJoints) {
            m_HoldDuringSetJoints();
        }
    }
    void GetJoints(DataTypes::RobotState* state) override
    {
        ++m_GetJointsCount;
        if (m_ThrowInGetJoints == 1) {
            throw std::runtime_error("bus gone");
        }
        if (m_ThrowInGetJoints == 2) {
            throw 42; // not derived from std::exception
        }
        std::copy(m_Commanded.begin(), m_Commanded.end(), state->jointPositions);
        if (m_Actual) {
            std::copy(m_Actual->begin(), m_Actual->end(), state->jointPositions);
        }
    }
    void SetDigitalOutputs(std::array<bool, 64> const& outputs) override { m_Outputs = outputs; }
    void GetDigitalInputs(std::array<bool, 64>& inputs) const override { inputs = m_Inputs; }

    // Every call but the cyclic ones, in order.
    std::vector<std::string> m_Calls;
    std::atomic<bool> m_Connected{true};
    std::atomic<bool> m_Enabled{false}; // set by a hardware command, read by the cycle
    std::string m_ErrorShort = "NoError";
    std::string m_InitFile;
    int m_ThrowInGetJoints = 0; // 1 std::runtime_error, 2 an int
    int m_SetJointsCount = 0;
    int m_GetJointsCount = 0;
    int m_SyncCount = 0;
    int m_ConnectCount = 0;
    std::array<float, 9> m_Commanded{};
    // Positions the joints report instead of the commanded ones.
    std::optional<std::array<float, 9>> m_Actual;
    std::array<bool, 64> m_Inputs{};
    std::array<bool, 64> m_Outputs{};
    std::function<void()> m_HoldDuringSetJoints;
    // Runs after a call is recorded, on the caller's thread (the command
    // worker's for the commands): may block it or throw.
    std::function<void(std::string const& call)> m_OnCall;
    std::array<std::shared_ptr<Hardware::AxisModule>, 6> m_Axes;
    std::vector<std::shared_ptr<Hardware::AxisModule>> m_ToolAxes;
    std::vector<std::shared_ptr<Hardware::DigitalIOModule>> m_DIOModules;

private:
    void Record(std::string const& call)
    {
        m_Calls.push_back(call);
        if (m_OnCall) {
            m_OnCall(call);
        }
    }
};

} // namespace Corvane::Test
