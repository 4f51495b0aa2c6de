#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "robotmaster/RobotMaster.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

namespace {

// A configured channel: 0 to 63, or -1 for none.
bool IsConfigChannel(int channel) { return channel == -1 || RobotMasterInternal::IsChannel(channel); }

} // namespace

DataTypes::RobotState RobotMaster::Snapshot() const
{
    DataTypes::RobotState state;
    UpdateRobotState(state);
    return state;
}

bool RobotMaster::IsSimulation() const { return m_Simulation; }

float RobotMaster::CycleLoad() const { return m_CycleLoad.load(); }

float RobotMaster::Override() const { return m_Override.load(); }

CommandResult RobotMaster::SetDOutTargets(Commands::SetDOutTargets const& targets)
{
    SetupChange change(*this);
    for (std::size_t n = 0; n < m_DOutResetState.size(); ++n) {
        if (targets.reset[n]) {
            m_DOutResetState[n].store(*targets.reset[n]);
        }
        if (targets.error[n]) {
            m_DOutErrorState[n].store(*targets.error[n]);
        }
    }
    change.Made();
    return CommandResult::Done();
}

bool RobotMaster::OperationModesActive() const { return m_OpModesActive; }

OpMode RobotMaster::CurrentOpMode() const { return m_SafetyInputs.CurrentMode(); }

CommandResult RobotMaster::SetBrakeConfig(int brakeDOut, std::optional<int> brakeDelayMS, int eStopDIn)
{
    if (!IsConfigChannel(brakeDOut) || !IsConfigChannel(eStopDIn)) {
        return CommandResult::InvalidParams("channel outside -1 to 63");
    }
    if (brakeDelayMS && *brakeDelayMS < 0) {
        return CommandResult::InvalidParams("negative brake delay");
    }
    SetupChange change(*this);
    ChangeConfig([=](RobotConfig& config) {
        config.brakeDOut = brakeDOut;
        config.brakeDelayMS = brakeDelayMS.value_or(config.brakeDelayMS);
        config.eStopDIn = eStopDIn;
    });
    // The robot file keeps them (the set-up lock orders the two changes).
    ChangeRobotFile([=](RobotFileSettings& settings) {
        settings.brakeDOut = brakeDOut;
        settings.brakeDelayMS = brakeDelayMS.value_or(settings.brakeDelayMS);
        settings.eStopDIn = eStopDIn;
    });
    change.Made();
    return CommandResult::Done();
}

CommandResult RobotMaster::SetPLCChannels(PLCInterface::Channels const& channels)
{
    SetupChange change(*this);
    ChangeConfig([&channels](RobotConfig& config) { config.plc = channels; });
    change.Made();
    return CommandResult::Done();
}

void RobotMaster::PublishView()
{
    ConfigurationSnapshot snapshot;
    snapshot.simulation = m_Simulation;
    snapshot.velocitySetting = m_VelocitySetting.load();
    snapshot.operationModesActive = m_OpModesActive;
    ProjectSettings const settings = GetProjectSettings();
    snapshot.identity = {settings.robotName, settings.ShownType(), settings.ShownGripper(), settings.robotGripper};
    snapshot.plc = settings.plc;
    snapshot.dataDirectory = m_Services.rootPath / "Data";
    snapshot.kinematicModel = m_Kinematic != nullptr;
    snapshot.robotConfigured = m_Protocol != nullptr && m_Kinematic != nullptr;
    snapshot.config = m_ConfigMailbox.Latest();
    {
        std::lock_guard<std::mutex> const lock(m_ExternalAxes.ChangeLock());
        snapshot.externalAxes = m_ExternalAxes.DefinedRecords();
    }
    JointLimits limits;
    std::shared_ptr<RobotFileSettings const> const robotFile = RobotFile();
    std::copy(robotFile->variableJointLengths.begin(), robotFile->variableJointLengths.end(),
              snapshot.variableJoints.begin());
    RunOnCycle("JointLimits", [this, &snapshot, &limits] {
        if (m_Kinematic) {
            limits.jointCount = m_Kinematic->jointCount;
            m_Kinematic->GetMinMaxValues(limits.limits);
            snapshot.virtualBox = {m_Kinematic->virtualBoxActive, m_Kinematic->virtualBoxMin,
                                   m_Kinematic->virtualBoxMax};
        }
    });
    if (m_Kinematic) {
        snapshot.jointLimits = limits;
        snapshot.robotType = m_Kinematic->robotType;
    }
    snapshot.hardwareProtocol = m_Protocol != nullptr;
    snapshot.zeroTorqueAllowed = robotFile->ZeroTorqueAllowed();
    snapshot.cycleTimeMS = robotFile->cycleTimeMS;
    snapshot.displayPort = robotFile->displayPort;
    snapshot.jogBias = robotFile->jogBias;
    snapshot.functionButtonRefAll = robotFile->functionButtonRefAll;
    for (std::size_t n = 0; n < snapshot.dOutReset.size(); ++n) {
        snapshot.dOutReset[n] = m_DOutResetState[n].load();
        snapshot.dOutError[n] = m_DOutErrorState[n].load();
    }
    snapshot.plcTriggers = m_PlcIO.Triggers().Triggers();
    snapshot.referencingProgram = m_Referencing.Program();
    snapshot.runProgramAfterRefAll = m_Referencing.ProgramAfterRefAll();
    snapshot.resetBeforeRefAll = m_Referencing.ResetBeforeRefAll();
    snapshot.digitalIOModuleIds = DigitalIOModuleIds();
    m_View.Publish(std::move(snapshot));
    // A set-up change may have changed the modules (the external axes):
    // the client that made it reads them with its reply. It runs as a
    // change ends (a destructor): a failing module read is logged, never
    // thrown.
    try {
        PublishLive();
    } catch (std::exception const& e) {
        Log::addError(std::string("RobotMaster: the live view was not refreshed: ") + e.what());
    }
}

void RobotMaster::TakeConfig()
{
    int const eStopDIn = m_Config.eStopDIn;
    if (m_ConfigMailbox.Take(m_Config) && m_Config.eStopDIn != eStopDIn) {
        m_PlcIO.EStop() = EStopInput(m_Config.eStopDIn, m_Simulation);
    }
}

// process state

int RobotMaster::SystemCounter(int number) const
{
    return m_Services.counters->GetSystemVar(static_cast<SystemCounters::SystemVar>(number));
}

OperationMode RobotMaster::ProcessOperationMode() const
{
    return m_Services.process->Mode();
}

std::string RobotMaster::SeriousFailReason() const { return m_Services.process->SeriousFailReason(); }

} // namespace Corvane
