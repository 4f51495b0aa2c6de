/*
 * Takes a snapshot of a hardware protocol's modules into plain values. Group walks one axis group
 * by index and StatusOf copies each axis, adding the drive words where the axis is a CANopen
 * drive; the digital I/O slots and the referencing state follow. The module values are loaded one
 * after the other, so a record can mix values from slightly different moments.
 */
#include "robotmaster/HardwareStatus.h"

#include <memory>

#include "hardware/AxisModule.h"
#include "hardware/CanModule.h"
#include "hardware/DigitalIOModule.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/canopen/AxisModuleCanOpen.h"
#include "hardware/canopen/HardwareProtocolCANopen.h"

namespace Corvane {

namespace {

// The CAN id of a module with a bus part, else its index within its group.
template <typename Module> unsigned ModuleId(Module const& module, unsigned index)
{
    // The cast asks the object's real type, so modules with and without a bus part can share a
    // group.
    auto const* can = dynamic_cast<Hardware::CanModule const*>(&module);
    return can != nullptr ? static_cast<unsigned>(can->m_CanId.Id()) : index;
}

ModuleStatus StatusOf(Hardware::AxisModule const& axis, unsigned index)
{
    ModuleStatus m;
    m.id = ModuleId(axis, index);
    // An axis that is referenced and is referencing again gives 3.
    m.referenceState = (axis.m_Referencing.load() ? 2 : 0) + (axis.m_Referenced.load() ? 1 : 0);
    m.errorCode = axis.m_ErrorCode.load();
    m.boardTemperature = axis.m_TemperatureBoard.load();
    m.motorTemperature = axis.m_TemperatureMotor.load();
    m.referenced = axis.m_Referenced.load();
    m.ready = axis.m_Ready.load();
    m.checkReady = axis.m_CheckReady.load();
    // Other axes keep the defaults, so a 0 in these four fields may just mean that the axis is no
    // CANopen drive.
    if (auto const* drive = dynamic_cast<Hardware::AxisModuleCanOpen const*>(&axis)) {
        m.controlWord = drive->m_ControlWord.load();
        m.statusWord = drive->m_StatusWord.load();
        m.profile = drive->m_ActualProfile.load();
        m.expectedProfile = drive->m_Profile.load();
    }
    return m;
}

template <typename Get> void Group(int count, Get get, std::vector<ModuleStatus>& modules)
{
    // clear() keeps the capacity, which lets a refresh of the same size do without allocating.
    modules.clear();
    for (int i = 0; i < count; ++i) {
        auto const index = static_cast<unsigned>(i);
        auto const axis = get(index);
        if (axis) {
            modules.push_back(StatusOf(*axis, index));
        } else {
            // A missing axis still gets an entry, so an axis's place in the list stays its index
            // in the group. Apart from the id it reads as 0 and false, which looks the same as an
            // axis that isn't ready.
            ModuleStatus missing;
            missing.id = index;
            modules.push_back(missing);
        }
    }
}

} // namespace

// Starts from an empty record, so its lists allocate; a caller that refreshes often should keep a
// record and use the overload below.
HardwareStatus ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode)
{
    HardwareStatus hw;
    ReadHardwareStatus(protocol, opModesActive, opMode, hw);
    return hw;
}

// Every field of the record is overwritten or its list rebuilt, so nothing from an earlier refresh
// remains.
void ReadHardwareStatus(Hardware::HardwareProtocol& protocol, bool opModesActive, int opMode, HardwareStatus& hw)
{
    Group(protocol.GetRobotAxisCount(), [&](unsigned i) { return protocol.GetRobotAxis(i); }, hw.robotAxes);
    Group(protocol.GetToolAxisCount(), [&](unsigned i) { return protocol.GetToolAxis(i); }, hw.toolAxes);
    Group(protocol.GetExternalAxisCount(), [&](unsigned i) { return protocol.GetExternalAxis(i); }, hw.externalAxes);
    Group(protocol.GetPlatformAxisCount(), [&](unsigned i) { return protocol.GetPlatformAxis(i); }, hw.platformAxes);
    hw.digitalIO.clear();
    for (int i = 0; i < protocol.GetDigitalIOModuleCount(); ++i) {
        auto const index = static_cast<unsigned>(i);
        auto const module = protocol.GetDigitalIOModule(index);
        DigitalIOModuleStatus slot;
        // Has to be set in both cases, because the field defaults to true. Unlike a missing axis,
        // an empty slot keeps the id 0 and not its index.
        slot.present = module != nullptr;
        if (module) {
            slot.id = ModuleId(*module, index);
            slot.inputs = static_cast<unsigned>(module->m_InputCount.load());
            slot.outputs = static_cast<unsigned>(module->m_OutputCount.load());
            slot.firstInput = static_cast<unsigned>(module->m_FirstInput.load());
            slot.firstOutput = static_cast<unsigned>(module->m_FirstOutput.load());
            slot.errorCode = module->m_ErrorCode.load();
        }
        // Pushed for empty slots too, so the position in the list is the slot number.
        hw.digitalIO.push_back(slot);
    }
    hw.referencing = protocol.IsReferencing();
    hw.referenced = protocol.IsReferenced();
    hw.referencingMandatory = protocol.m_ReferencingMandatory.load();
    // Told from the protocol's own type, not from its modules, so it holds even when no drive is
    // present.
    hw.canOpen = dynamic_cast<Hardware::HardwareProtocolCANopen const*>(&protocol) != nullptr;
    hw.opModesActive = opModesActive;
    hw.opMode = opMode;
}

} // namespace Corvane
