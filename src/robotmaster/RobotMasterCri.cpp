#include <mutex>

#include "hardware/CanModule.h"
#include "kinematics/Tool.h"
#include "hardware/HardwareServices.h"
#include "robotmaster/RobotMaster.h"
#include "robotmaster/StateSingleton.h"

namespace Corvane {

namespace {

// The CAN id of a module with a bus part, else its index within its kind.
template <typename Module> unsigned ModuleId(std::shared_ptr<Module> const& module, unsigned index)
{
    auto const* can = dynamic_cast<Hardware::CanModule const*>(module.get());
    return can != nullptr ? static_cast<unsigned>(can->m_CanId.Id()) : index;
}

template <typename Get>
std::vector<RobotOperations::AxisModuleInfo> Axes(int count, Get const& get)
{
    std::vector<RobotOperations::AxisModuleInfo> axes;
    for (int i = 0; i < count; ++i) {
        auto const u = static_cast<unsigned>(i);
        std::shared_ptr<Hardware::AxisModule> const axis = get(u);
        RobotOperations::AxisModuleInfo info;
        info.id = ModuleId(axis, u);
        if (axis) {
            info.referenceState = (axis->m_Referencing.load() ? 2 : 0) + (axis->m_Referenced.load() ? 1 : 0);
        }
        axes.push_back(info);
    }
    return axes;
}

} // namespace

std::unique_ptr<Kinematic::RobotKinematic> RobotMaster::CloneKinematic() const
{
    std::lock_guard<std::recursive_mutex> work(m_WorkLock);
    return m_Kinematic ? m_Kinematic->clone() : nullptr;
}

// CRI

std::optional<RobotOperations::HardwareInfo> RobotMaster::ReadHardwareInfo() const
{
    Hardware::HardwareProtocol* const protocol = m_Protocol.get();
    if (protocol == nullptr) {
        return std::nullopt;
    }
    HardwareInfo info;
    info.robot = Axes(protocol->GetRobotAxisCount(), [protocol](unsigned i) { return protocol->GetRobotAxis(i); });
    info.external =
        Axes(protocol->GetExternalAxisCount(), [protocol](unsigned i) { return protocol->GetExternalAxis(i); });
    info.tool = Axes(protocol->GetToolAxisCount(), [protocol](unsigned i) { return protocol->GetToolAxis(i); });
    info.platform =
        Axes(protocol->GetPlatformAxisCount(), [protocol](unsigned i) { return protocol->GetPlatformAxis(i); });
    int const modules = protocol->GetDigitalIOModuleCount();
    info.digitalIOCount = modules;
    for (int j = 0; j < modules; ++j) {
        auto const u = static_cast<unsigned>(j);
        auto const module = protocol->GetDigitalIOModule(u);
        if (!module) {
            continue;
        }
        DigitalIOModuleInfo entry;
        entry.id = ModuleId(module, u);
        entry.inputs = static_cast<unsigned>(module->m_InputCount.load());
        entry.outputs = static_cast<unsigned>(module->m_OutputCount.load());
        entry.firstInput = static_cast<unsigned>(module->m_FirstInput.load());
        entry.firstOutput = static_cast<unsigned>(module->m_FirstOutput.load());
        info.digitalIO.push_back(entry);
    }
    info.referencing = protocol->IsReferencing();
    info.referenced = protocol->IsReferenced();
    info.referencingMandatory = protocol->m_ReferencingMandatory.load();
    return info;
}

bool RobotMaster::SetDigitalIOModules(std::vector<int> const& ids)
{
    if (!m_Protocol) {
        return false;
    }
    m_Protocol->SetDIOModules(ids);
    return true;
}

bool RobotMaster::HasKinematicModel() const { return m_Kinematic != nullptr; }

bool RobotMaster::IsRobotConfigured() const { return m_Protocol != nullptr && m_Kinematic != nullptr; }

std::optional<RobotOperations::JointLimits> RobotMaster::ReadJointLimits() const
{
    std::lock_guard<std::recursive_mutex> const work(m_WorkLock);
    if (!m_Kinematic) {
        return std::nullopt;
    }
    JointLimits limits;
    limits.jointCount = m_Kinematic->jointCount;
    m_Kinematic->GetMinMaxValues(limits.limits);
    return limits;
}

bool RobotMaster::SetJointLimits(std::array<std::array<float, 2>, 9> const& limits)
{
    std::lock_guard<std::recursive_mutex> const work(m_WorkLock);
    if (!m_Kinematic) {
        return false;
    }
    m_Kinematic->SetMinMaxValues(limits);
    return true;
}

bool RobotMaster::ToolFileExists(std::string const& name) const
{
    return m_Kinematic && Tool::CheckConfigFileExists(name, m_Kinematic->Services().directories);
}

std::optional<float> RobotMaster::GripperJoint() const
{
    if (!m_Kinematic) {
        return std::nullopt;
    }
    return m_Kinematic->tool.GetJoint();
}

RobotOperations::ProgramRunInfo RobotMaster::ReadProgramRunInfo(Interpreter which)
{
    Programs::IPO& ipo = which == Interpreter::Main ? m_MainIPO : m_LogicIPO;
    ProgramRunInfo info;
    info.mainFile = ipo.getMainProgramFile();
    info.activeFile = ipo.getActiveProgramFile();
    info.commandCount = ipo.getActiveProgramCommandCount();
    info.currentCommand = ipo.getCurrentCommand();
    info.runState = ipo.GetRunState();
    info.replayMode = ipo.GetReplayMode();
    return info;
}

bool RobotMaster::IsMainProgramRunning() const { return m_MainIPO.IsRunning(); }

std::chrono::steady_clock::duration RobotMaster::LastProgramDuration() const
{
    return m_MainIPO.GetLastProgramDuration();
}

void RobotMaster::ResetMainProgramOffset() { m_MainIPO.OffsetReset(); }

void RobotMaster::SetMainProgramOffset(std::array<float, 9> const& joint, std::array<float, 6> const& cart)
{
    m_MainIPO.OffsetSet(joint, cart);
}

Motion::IpoResult RobotMaster::DeleteProgramFile(std::string const& name) { return m_MainIPO.DeleteProgramFile(name); }

Motion::IpoResult RobotMaster::LoadDirectoryOrProgram(std::string const& name)
{
    return m_MainIPO.LoadDirectoryOrProgram(name);
}

Motion::IpoResult RobotMaster::StartMainProgramAt(std::string const& name, int command)
{
    return m_MainIPO.StartAt(name, command);
}

void RobotMaster::AddCommandRelativeJoint(int number, int jointCount, std::array<float, 9> const& deltas,
                                          float velocity)
{
    m_MainIPO.AddCommandRelativeJoint(number, jointCount, deltas, velocity);
}

void RobotMaster::AddCommandRelativeTool(int number, float x, float y, float z, float velocity)
{
    m_MainIPO.AddCommandRelativeTool(number, x, y, z, velocity);
}

// --- Process state for the CRI clients -----------------------------------------

std::filesystem::path RobotMaster::DataDirectory() const { return StateSingleton::m_Instance.m_RootPath / "Data"; }

std::optional<std::string> RobotMaster::SeriousFailure() const
{
    if (StateSingleton::m_Instance.m_OperationMode.load() != static_cast<int>(Hardware::OperationMode::SeriousFailure)) {
        return std::nullopt;
    }
    return StateSingleton::GetSeriousFailReason();
}

void RobotMaster::EnterSeriousFailure(std::string const& reason)
{
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.m_OperationMode.store(static_cast<int>(Hardware::OperationMode::SeriousFailure));
}

RobotOperations::RobotIdentity RobotMaster::Identity() const
{
    RobotIdentity identity;
    identity.name = StateSingleton::m_Instance.m_RobotName;
    identity.type = StateSingleton::GetRobotTypeNonTemporary();
    identity.gripper = StateSingleton::GetRobotGripperNonTemporary();
    identity.gripperFile = StateSingleton::m_Instance.m_RobotGripper;
    return identity;
}

int RobotMaster::ReadCounter(int number) const
{
    return StateSingleton::m_Instance.GetSystemVar(static_cast<StateSingleton::SystemVar>(number));
}

RobotOperations::PLCSettings RobotMaster::ReadPLCSettings() const { return StateSingleton::m_Instance.m_PLCInterface; }

void RobotMaster::SetPLCSettings(PLCSettings const& settings)
{
    StateSingleton::m_Instance.m_PLCInterface = settings;
    SetPLCChannels(RobotConfig::PLCChannelsOf(settings));
}

void RobotMaster::PostOperatorMessage(std::string const& text, bool display)
{
    if (display) {
        StateSingleton::DisplayAndServerSetMessage(text);
    } else {
        StateSingleton::ServerSetMessage(text);
    }
}

} // namespace Corvane
