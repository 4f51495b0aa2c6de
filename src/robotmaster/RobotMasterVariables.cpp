// Program variables written by clients: one policy for CRI, Modbus and the
// apps. A write is checked and queued on the client's thread; the control
// cycle applies it, creating a missing variable while the memory lets
// clients create more, or, for a write that may not create one, refusing it
// (the verdict goes back through the inbox).

#include <algorithm>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "programs/VariableName.h"
#include "robotmaster/RobotMaster.h"

namespace Corvane {

RobotOperations::VariableWriteResult RobotMaster::WriteVariable(VariableWrite const& write, std::uint64_t* ticket)
{
    if (!Programs::IsClientVariableName(write.name)) {
        return VariableWriteResult::BadName;
    }
    VariableWrite lowered = write;
    lowered.name = Programs::ToLowerCase(write.name);
    if (!write.createIfMissing) {
        // Refused at once when missing now; the cycle checks again.
        if (!m_ProgramMemory.HasVariable(lowered.name)) {
            return VariableWriteResult::Unknown;
        }
    } else if (!m_ProgramMemory.ClientMayWrite(lowered.name)) {
        return VariableWriteResult::TooMany;
    }
    std::uint64_t queued = 0;
    switch (m_VariableInbox.Push(lowered, queued)) {
    case VariableInbox::PushResult::Queued:
        break;
    case VariableInbox::PushResult::NameTooLong:
        return VariableWriteResult::BadName;
    case VariableInbox::PushResult::Full:
        return VariableWriteResult::QueueFull;
    }
    if (ticket != nullptr) {
        *ticket = queued;
    }
    return VariableWriteResult::Queued;
}

bool RobotMaster::WaitForVariableWrite(std::uint64_t ticket, std::chrono::milliseconds timeout) const
{
    // A cycle that skips its steps (set-up not finished, the hardware held,
    // a serious failure, the CAN bridge) applies nothing: no wait for it.
    if (m_HoldHardware.load() > 0 || m_Services.process->Mode() != OperationMode::Normal) {
        return m_VariableInbox.Applied() >= ticket;
    }
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (m_VariableInbox.Applied() < ticket) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return false;
        }
        WaitForNewRobotState(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

CommandResult RobotMaster::VariableWriteOutcome(std::uint64_t ticket, std::chrono::milliseconds timeout) const
{
    if (!WaitForVariableWrite(ticket, timeout)) {
        return CommandResult::Accepted();
    }
    if (m_VariableInbox.Refused(ticket)) {
        return CommandResult::Refused("variable_not_known");
    }
    return CommandResult::Done();
}

void RobotMaster::StepClientVariables()
{
    std::size_t const count = m_VariableInbox.Take();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view const name = m_VariableInbox.Name(i);
        VariableInbox::Value const& w = m_VariableInbox.Taken(i);
        auto const& v = w.values;
        bool const create = w.createIfMissing;
        bool existed = true;
        try {
            if (create && !m_ProgramMemory.ClientMayWrite(name)) {
                ++refused;
                continue;
            }
            switch (w.kind) {
            case VariableWrite::Kind::Number:
                existed = m_ProgramMemory.SetVariableSingle(name, v[0], create);
                break;
            case VariableWrite::Kind::Joints:
                existed = m_ProgramMemory.SetVariablePosJoint(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                              v[8], create);
                break;
            case VariableWrite::Kind::Cartesian:
                existed = m_ProgramMemory.SetVariablePosCart(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                             v[8], create);
                break;
            case VariableWrite::Kind::Position: {
                DataTypes::RobotState& s = m_VariableScratch;
                for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
                    s.jointSetPoints[j] = static_cast<float>(v[static_cast<std::size_t>(j)]);
                }
                s.A = static_cast<float>(v[12]);
                s.B = static_cast<float>(v[13]);
                s.C = static_cast<float>(v[14]);
                s.tcp.SetRotationABCDeg(s.A, s.B, s.C);
                s.tcp.SetTranslation(static_cast<float>(v[9]), static_cast<float>(v[10]), static_cast<float>(v[11]));
                existed = m_ProgramMemory.SetVariablePos(name, s, create, w.content);
                break;
            }
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not set program variable \"%s\": %s",
                                        StringUtils::ForLog(name), std::string(e.what()));
        }
        if (!existed && !create) {
            // Nothing was created; the client's reply says so.
            m_VariableInbox.MarkRefused(i);
        }
    }
    if (refused > 0) {
        Log::instance().addInternal(Logging::ERROR,
                                    "RobotMaster: %d program variables not created: too many program variables",
                                    static_cast<int>(refused));
    }
    m_VariableInbox.MarkApplied();
}

} // namespace Corvane
