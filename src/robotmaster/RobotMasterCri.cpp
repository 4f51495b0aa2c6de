/*
 * Hands out copies of the kinematic model, checks tool files, enters the serious failure and takes
 * over the PLC settings. Most calls are passed on to the parts; what is added here is their order
 * and what happens when a step fails. A copied model is moved to the published joints, and a
 * failing live view does not undo a serious failure.
 */
#include <algorithm>
#include <exception>
#include <mutex>

#include "hardware/CanModule.h"
#include "kinematics/Tool.h"
#include "hardware/HardwareServices.h"
#include "foundation/Log.h"
#include "robotmaster/RobotParts.h"

namespace Corvane {

std::unique_ptr<Kinematic::RobotKinematic> RobotMaster::CloneKinematic() const
{
    KinematicCopy::Cloned cloned = m_Parts->m_KinematicCopy.Clone();
    // Only a model cloned from the copy gets the published joints; one from another source is
    // returned with the joints it came with.
    if (cloned.source != KinematicCopy::Source::Copy) {
        return std::move(cloned.model);
    }
    // The configuration is the copy's; the joints are where the cycle last
    // published the robot.
    DataTypes::RobotState state;
    UpdateRobotState(state);
    Kinematic::JointArray joints{};
    std::copy_n(state.jointSetPoints, joints.size(), joints.begin());
    try {
        cloned.model->SetJoints(joints, false);
    } catch (std::exception const& e) {
        // Not fatal: the caller still gets the model, at the joints it was cloned with.
        Log::instance().addInternal(Logging::WARN, "RobotMaster: kinematic copy keeps its joints: %s", e.what());
    }
    return std::move(cloned.model);
}

// CRI

bool RobotMaster::ToolFileExists(std::string const& name) const
{
    return m_Parts->m_Kinematic && Tool::CheckConfigFileExists(name, m_Parts->m_Kinematic->Services().directories);
}

// --- Process state for the CRI clients -----------------------------------------

void RobotMaster::EnterSeriousFailure(std::string const& reason)
{
    m_Parts->m_Services.process->EnterSeriousFailure(reason);
    // The failure is entered whatever the modules' reads do.
    try {
        PublishLive();
    } catch (std::exception const& e) {
        Log::addError(std::string("RobotMaster: the live view was not refreshed: ") + e.what());
    }
}

CommandResult RobotMaster::SetPLCSettings(PLCSettings const& settings)
{
    {
        // Held only for the store; the lock is released before the channels are set up.
        std::lock_guard<std::mutex> const lock(m_Parts->m_ProjectSettingsLock);
        m_Parts->m_ProjectSettings.plc = settings;
    }
    return m_Parts->m_Setup.SetPLCChannels(RobotConfig::PLCChannelsOf(settings));
}

} // namespace Corvane
