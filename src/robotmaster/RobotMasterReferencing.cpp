// Referencing: all joints (with or without a program), single joints, and the
// referencing settings.
#include "robotmaster/RobotMaster.h"

#include <algorithm>

#include "foundation/Log.h"
#include "robotmaster/RobotMasterInternal.h"

namespace Corvane {

using Programs::IPO;
using namespace std::chrono_literals;

using namespace RobotMasterInternal;

// --- Referencing -------------------------------------------------------------------------------------

void RobotMaster::ReferenceAllJoints(bool withProgram)
{
    if (!m_Protocol->IsMotorsEnabled()) {
        return;
    }
    m_Services.messages->ToDisplayAndClients(withProgram ? "Ref All Joints with Program" : "Ref All Joints");
    if (m_ResetBeforeRefAll) {
        ReferenceJointsReset();
        EnableMotors(true);
    }
    ReferenceAllSequence::Table table;
    for (std::size_t i = 0; i < table.jointToRef.size(); ++i) {
        table.jointToRef[i] = m_RefAllJoints[i].load();
        table.refDelaySeconds[i] = m_RefAllDelays[i].load();
    }
    bool const programPending = withProgram && m_RunProgramAfterRefAll;
    // The sequence is the cycle's: a client's start is applied there.
    RunOnCycle("ReferenceAll", [this, &table, programPending] { m_ReferenceAll.Start(table, programPending); });
}

void RobotMaster::ServeReferenceAllJoint()
{
    int const axis = m_RefAllJointHandedOver.load();
    if (axis < 0) {
        return;
    }
    // Submitted before the hand-over is cleared: the sequence sees a command
    // running all along.
    try {
        ReferenceJoint(axis);
    } catch (std::exception const& e) {
        Log::instance().addInternal(Logging::ERROR, "RobotMaster: Referencing joint %d failed: %s", axis + 1, e.what());
    }
    m_RefAllJointHandedOver.store(-1);
}

CommandResult RobotMaster::ReferenceAllWithProgram()
{
    m_ReferenceAll.ClearProgramPending();
    if (std::optional<std::string> const refusal = m_ReferencingWithProgram.Start()) {
        return CommandResult::Refused(*refusal);
    }
    return CommandResult::Accepted();
}

void RobotMaster::StopForReferencing()
{
    if (IsRunning(m_MainIPO)) {
        StopProgram(IPO::REFERENCING);
    } else if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::REFERENCING, "");
    }
}

void RobotMaster::ReferenceJointsReset()
{
    StopForReferencing();
    HardwareCommandQueue::Command command{"ReferenceJointsReset", {}};
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    command.steps.push_back(HardwareCommandQueue::OnBus([this] { m_Protocol->ReferenceReset(); }));
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    SubmitCommand(std::move(command));
}

void RobotMaster::ReferenceJoint(std::shared_ptr<Hardware::AxisModule> axis, std::string const& name)
{
    m_Services.messages->ToDisplayAndClients("Ref Joint " + name);
    int const brake = OnCycle() ? m_Config.brakeDOut : m_ConfigMailbox.Latest().brakeDOut;
    bool const brakeApplied = IsChannel(brake) && !OutputHigh(brake);
    if (brakeApplied) {
        m_Services.messages->ToDisplayAndClients("Can not reference, brake active!");
        Log::instance().addInternal(Logging::ERROR, "Can not reference joint %s, brake active", name);
        return;
    }
    if (IsRunning(m_MainIPO)) {
        StopProgram(IPO::REFERENCING);
    }
    if (IsRunning(m_MoveToIPO)) {
        m_MoveToIPO.Stop(IPO::REFERENCING, "");
    }
    HardwareCommandQueue::Command command{"ReferenceJoint " + name, {}};
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    command.steps.push_back(
        HardwareCommandQueue::OnBus([this, axis = std::move(axis)] { m_Protocol->ReferenceSingleJoint(axis); }));
    command.steps.push_back(HardwareCommandQueue::Pause(10ms));
    SubmitCommand(std::move(command));
}

std::shared_ptr<Hardware::AxisModule> RobotMaster::AxisOfType(int type, unsigned index) const
{
    int count = 0;
    switch (type) {
    case 0:
        count = m_Protocol->GetRobotAxisCount();
        break;
    case 1:
        count = m_Protocol->GetExternalAxisCount();
        break;
    case 2:
        count = m_Protocol->GetToolAxisCount();
        break;
    case 3:
        count = m_Protocol->GetPlatformAxisCount();
        break;
    default:
        return nullptr;
    }
    if (count <= 0 || index >= static_cast<unsigned>(count)) {
        return nullptr;
    }
    return type == 0 ? m_Protocol->GetRobotAxis(index)
        : type == 1  ? m_Protocol->GetExternalAxis(index)
        : type == 2  ? m_Protocol->GetToolAxis(index)
                     : m_Protocol->GetPlatformAxis(index);
}

void RobotMaster::ReferenceJoint(int type, unsigned index)
{
    static char const* const prefixes[] = {"A", "E", "T", "P"};
    if (std::shared_ptr<Hardware::AxisModule> axis = AxisOfType(type, index)) {
        ReferenceJoint(std::move(axis), prefixes[type] + std::to_string(index + 1));
    }
}

void RobotMaster::ReferenceJoint(int n)
{
    if (n < 0) {
        return;
    }
    int const robot = m_Protocol->GetRobotAxisCount();
    if (n < robot) {
        ReferenceJoint(0, static_cast<unsigned>(n));
    } else if (n < robot + m_Protocol->GetExternalAxisCount()) {
        ReferenceJoint(1, static_cast<unsigned>(n - robot));
    }
}

void RobotMaster::ReferenceJointAlt(int n)
{
    if (n >= 0 && n <= 5) {
        if (m_Protocol->GetRobotAxisCount() > n) {
            ReferenceJoint(0, static_cast<unsigned>(n));
        }
    } else if (n >= 6 && n <= 8) {
        if (m_Protocol->GetExternalAxisCount() >= n - 5) {
            ReferenceJoint(1, static_cast<unsigned>(n - 6));
        }
    }
}

void RobotMaster::SetReferencingMandatory(bool mandatory)
{
    Log::instance().addInternal(Logging::INFO, "Setting referencing mandatory: %s", mandatory ? "true" : "false");
    m_Protocol->m_ReferencingMandatory = mandatory;
}

} // namespace Corvane
