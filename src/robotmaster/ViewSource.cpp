/*
 * Gathers the configuration view out of the robot's parts, reading each in the way its sharing
 * demands: atomics are loaded, project settings and external axes are copied under their locks,
 * and the kinematic model is read on the control cycle. FillView takes these one after another, so
 * the snapshot is not a single instant of all parts. The live view is left entirely to the live
 * source.
 */
#include "robotmaster/ViewSource.h"

#include <algorithm>
#include <vector>

#include "hardware/CanModule.h"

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
        // The 0 keeps the list in step with the module index: modules with id 16, no bus part and
        // id 18 give 16, 0, 18.
        ids.push_back(can != nullptr ? can->m_CanId.Id() : 0);
    }
    return ids;
}

} // namespace

void ViewSource::FillView(ConfigurationSnapshot& snapshot)
{
    snapshot.simulation = m_Parts.simulation;
    snapshot.velocitySetting = m_Parts.velocitySetting.load();
    snapshot.operationModesActive = m_Parts.operationModesActive;
    // Copied under the lock and used after its release, so identity and PLC settings come from one
    // state.
    ProjectSettings const settings = [this] {
        std::lock_guard<std::mutex> const lock(m_Parts.projectSettingsLock);
        return m_Parts.projectSettings;
    }();
    snapshot.identity = {settings.robotName, settings.ShownType(), settings.ShownGripper(), settings.robotGripper};
    snapshot.plc = settings.plc;
    snapshot.dataDirectory = m_Parts.services.rootPath / "Data";
    std::unique_ptr<Kinematic::RobotKinematic> const& kinematic = m_Parts.kinematic;
    snapshot.kinematicModel = kinematic != nullptr;
    snapshot.robotConfigured = m_Parts.protocol != nullptr && kinematic != nullptr;
    snapshot.config = m_Parts.config.Latest();
    {
        // The block releases the change lock before the call that runs on the cycle below.
        std::lock_guard<std::mutex> const lock(m_Parts.externalAxes.ChangeLock());
        snapshot.externalAxes = m_Parts.externalAxes.DefinedRecords();
    }
    JointLimits limits;
    // Holding this pointer keeps one set of settings alive for every read below.
    std::shared_ptr<RobotFileSettings const> const robotFile = m_Parts.robotFile.Get();
    std::copy(robotFile->variableJointLengths.begin(), robotFile->variableJointLengths.end(),
              snapshot.variableJoints.begin());
    // The function handed to the cycle captures nothing, so its inputs and outputs travel through
    // this struct of references to locals. They are used right after the call, which therefore
    // must not return before the function has finished.
    struct ModelRead {
        std::unique_ptr<Kinematic::RobotKinematic> const& kinematic;
        ConfigurationSnapshot& snapshot;
        JointLimits& limits;
    } read{kinematic, snapshot, limits};
    m_Parts.cycle.RunOnCycle(
        "JointLimits",
        [](void* argument) {
            ModelRead const& r = *static_cast<ModelRead*>(argument);
            // Without a model the limits and the virtual box stay as they were.
            if (r.kinematic) {
                r.limits.jointCount = r.kinematic->jointCount;
                r.kinematic->GetMinMaxValues(r.limits.limits);
                r.snapshot.virtualBox = {r.kinematic->virtualBoxActive, r.kinematic->virtualBoxMin,
                                         r.kinematic->virtualBoxMax};
            }
        },
        &read);
    if (kinematic) {
        snapshot.jointLimits = limits;
        snapshot.robotType = kinematic->robotType;
    }
    snapshot.hardwareProtocol = m_Parts.protocol != nullptr;
    snapshot.zeroTorqueAllowed = robotFile->ZeroTorqueAllowed();
    snapshot.cycleTimeMS = robotFile->cycleTimeMS;
    snapshot.displayPort = robotFile->displayPort;
    snapshot.jogBias = robotFile->jogBias;
    snapshot.functionButtonRefAll = robotFile->functionButtonRefAll;
    // The snapshot's array sets the bound, so the other three arrays must be at least as long.
    for (std::size_t n = 0; n < snapshot.dOutReset.size(); ++n) {
        snapshot.dOutReset[n] = m_Parts.dOutReset[n].load();
        snapshot.dOutError[n] = m_Parts.dOutError[n].load();
    }
    snapshot.plcTriggers = m_Parts.triggers.Triggers();
    snapshot.referencingProgram = m_Parts.referencing.Program();
    snapshot.runProgramAfterRefAll = m_Parts.referencing.ProgramAfterRefAll();
    snapshot.resetBeforeRefAll = m_Parts.referencing.ResetBeforeRefAll();
    snapshot.digitalIOModuleIds = DigitalIOModuleIds(m_Parts.protocol.get());
}

void ViewSource::RefreshLive(LiveView::Records& records, LiveView::Figures& figures,
                             ViewPublisher::ErrorTexts& errorTexts)
{
    m_Parts.live.Refresh(records, figures, errorTexts);
}

} // namespace Corvane
