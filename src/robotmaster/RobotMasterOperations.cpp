#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/CanModule.h"
#include "robotmaster/RobotParts.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

namespace {

// The CAN ids of the protocol's digital I/O modules (0 for one without a
// bus part); none without a protocol.
std::vector<int> DigitalIOModuleIds(Hardware::HardwareProtocol* protocol)
{
    std::vector<int> ids;
    if (protocol == nullptr) {
        return ids;
    }
    int const count = protocol->GetDigitalIOModuleCount();
    for (int i = 0; i < count; ++i) {
        auto const module = protocol->GetDigitalIOModule(static_cast<unsigned>(i));
        auto const* can = dynamic_cast<Hardware::CanModule const*>(module.get());
        ids.push_back(can != nullptr ? can->m_CanId.Id() : 0);
    }
    return ids;
}

} // namespace

// --- What the parts answer for the door ------------------------------------------------------

std::uint64_t RobotMaster::PublishedStateCount() const { return m_Parts->m_PublishedState.Sequence(); }

bool RobotMaster::WaitForPublication(std::uint64_t seen, std::chrono::milliseconds timeout) const
{
    return m_Parts->m_PublishedState.WaitForNewer(seen, timeout);
}

std::chrono::steady_clock::time_point RobotMaster::PublishedStateTime() const
{
    return m_Parts->m_PublishedState.PublishedAt();
}

bool RobotMaster::ReadPublishedState(std::uint64_t publication, DataTypes::RobotState& out) const
{
    return m_Parts->m_PublishedState.ReadAt(publication, out);
}

ProgramControl& RobotMaster::Programs() { return m_Parts->m_Programs; }

MotorCommands& RobotMaster::Motors() { return m_Parts->m_MotorCommands; }

Referencing& RobotMaster::JointReferencing() { return m_Parts->m_Referencing; }

IOCommands& RobotMaster::IO() { return m_Parts->m_IO; }

RobotView::Snapshot RobotMaster::View() const { return m_Parts->m_Views.View(); }

std::uint64_t RobotMaster::ViewCount() const { return m_Parts->m_Views.ViewCount(); }

LiveView::Snapshot RobotMaster::Live() const { return m_Parts->m_Views.Live(); }

void RobotMaster::PublishLive() { m_Parts->m_Views.PublishLive(); }

Programs::IPO::ReplayMode RobotMaster::MainReplayMode() const { return m_Parts->m_Programs.MainReplayMode(); }

bool RobotMaster::MainStopsOnError() const { return m_Parts->m_Programs.MainStopsOnError(); }

DataTypes::RobotState RobotMaster::Snapshot() const
{
    DataTypes::RobotState state;
    UpdateRobotState(state);
    return state;
}

bool RobotMaster::IsSimulation() const { return m_Parts->m_Simulation; }

float RobotMaster::Override() const { return m_Parts->m_Override.load(); }

void RobotMaster::ViewHost::FillView(ConfigurationSnapshot& snapshot)
{
    RobotMaster& master = m_Master;
    snapshot.simulation = master.m_Parts->m_Simulation;
    snapshot.velocitySetting = master.m_Parts->m_VelocitySetting.load();
    snapshot.operationModesActive = master.m_Parts->m_OpModesActive;
    ProjectSettings const settings = master.GetProjectSettings();
    snapshot.identity = {settings.robotName, settings.ShownType(), settings.ShownGripper(), settings.robotGripper};
    snapshot.plc = settings.plc;
    snapshot.dataDirectory = master.m_Parts->m_Services.rootPath / "Data";
    snapshot.kinematicModel = master.m_Parts->m_Kinematic != nullptr;
    snapshot.robotConfigured = master.m_Parts->m_Protocol != nullptr && master.m_Parts->m_Kinematic != nullptr;
    snapshot.config = master.m_Parts->m_CycleConfig.Latest();
    {
        std::lock_guard<std::mutex> const lock(master.m_Parts->m_ExternalAxes.ChangeLock());
        snapshot.externalAxes = master.m_Parts->m_ExternalAxes.DefinedRecords();
    }
    JointLimits limits;
    std::shared_ptr<RobotFileSettings const> const robotFile = master.m_Parts->m_RobotFile.Get();
    std::copy(robotFile->variableJointLengths.begin(), robotFile->variableJointLengths.end(),
              snapshot.variableJoints.begin());
    master.m_Parts->m_Mailbox.RunOnCycle("JointLimits", [&master, &snapshot, &limits] {
        if (master.m_Parts->m_Kinematic) {
            limits.jointCount = master.m_Parts->m_Kinematic->jointCount;
            master.m_Parts->m_Kinematic->GetMinMaxValues(limits.limits);
            snapshot.virtualBox = {master.m_Parts->m_Kinematic->virtualBoxActive, master.m_Parts->m_Kinematic->virtualBoxMin,
                                   master.m_Parts->m_Kinematic->virtualBoxMax};
        }
    });
    if (master.m_Parts->m_Kinematic) {
        snapshot.jointLimits = limits;
        snapshot.robotType = master.m_Parts->m_Kinematic->robotType;
    }
    snapshot.hardwareProtocol = master.m_Parts->m_Protocol != nullptr;
    snapshot.zeroTorqueAllowed = robotFile->ZeroTorqueAllowed();
    snapshot.cycleTimeMS = robotFile->cycleTimeMS;
    snapshot.displayPort = robotFile->displayPort;
    snapshot.jogBias = robotFile->jogBias;
    snapshot.functionButtonRefAll = robotFile->functionButtonRefAll;
    for (std::size_t n = 0; n < snapshot.dOutReset.size(); ++n) {
        snapshot.dOutReset[n] = master.m_Parts->m_DOutResetState[n].load();
        snapshot.dOutError[n] = master.m_Parts->m_DOutErrorState[n].load();
    }
    snapshot.plcTriggers = master.m_Parts->m_PlcIO.Triggers().Triggers();
    snapshot.referencingProgram = master.m_Parts->m_Referencing.Program();
    snapshot.runProgramAfterRefAll = master.m_Parts->m_Referencing.ProgramAfterRefAll();
    snapshot.resetBeforeRefAll = master.m_Parts->m_Referencing.ResetBeforeRefAll();
    snapshot.digitalIOModuleIds = DigitalIOModuleIds(master.m_Parts->m_Protocol.get());
}

void RobotMaster::ViewHost::RefreshLive(LiveView::Records& records, LiveView::Figures& figures,
                                        ViewPublisher::ErrorTexts& errorTexts)
{
    m_Master.m_Parts->m_LiveSource.Refresh(records, figures, errorTexts);
}

// process state

OperationMode RobotMaster::ProcessOperationMode() const
{
    return m_Parts->m_Services.process->Mode();
}

} // namespace Corvane
