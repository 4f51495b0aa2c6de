#include "robotmaster/HardwareStatus.h"

#include <memory>

#include "hardware/AxisModule.h"
#include "hardware/DigitalIOModule.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane {

namespace {

ModuleStatus StatusOf(Hardware::AxisModule const& axis)
{
    ModuleStatus m;
    m.errorCode = axis.m_ErrorCode.load();
    m.boardTemperature = axis.m_TemperatureBoard.load();
    m.motorTemperature = axis.m_TemperatureMotor.load();
    m.referenced = axis.m_Referenced.load();
    m.ready = axis.m_Ready.load();
    m.checkReady = axis.m_CheckReady.load();
    if (auto const* drive = dynamic_cast<Hardware::AxisModuleCanOpen const*>(&axis)) {
        m.controlWord = drive->m_ControlWord.load();
        m.statusWord = drive->m_StatusWord.load();
        m.profile = drive->m_ActualProfile.load();
        m.expectedProfile = drive->m_Profile.load();
    }
    return m;
}

template <typename Get> std::vector<ModuleStatus> Group(int count, Get get)
{
    std::vector<ModuleStatus> modules;
    for (int i = 0; i < count; ++i) {
        auto const axis = get(static_cast<unsigned>(i));
        modules.push_back(axis ? StatusOf(*axis) : ModuleStatus{});
    }
    return modules;
}

} // namespace

HardwareStatus ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode)
{
    HardwareStatus hw;
    hw.robotAxes = Group(protocol.GetRobotAxisCount(), [&](unsigned i) { return protocol.GetRobotAxis(i); });
    hw.toolAxes = Group(protocol.GetToolAxisCount(), [&](unsigned i) { return protocol.GetToolAxis(i); });
    hw.externalAxes = Group(protocol.GetExternalAxisCount(), [&](unsigned i) { return protocol.GetExternalAxis(i); });
    hw.platformAxes = Group(protocol.GetPlatformAxisCount(), [&](unsigned i) { return protocol.GetPlatformAxis(i); });
    for (int i = 0; i < protocol.GetDigitalIOModuleCount(); ++i) {
        auto const module = protocol.GetDigitalIOModule(static_cast<unsigned>(i));
        hw.digitalIOErrorCodes.push_back(module ? module->m_ErrorCode.load() : 0U);
    }
    hw.canOpen = dynamic_cast<Hardware::HardwareProtocolCANopen const*>(&protocol) != nullptr;
    hw.opModesActive = opModesActive;
    hw.opMode = opMode;
    return hw;
}

} // namespace Corvane
