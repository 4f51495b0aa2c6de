/*
 * Takes variable writes from clients in two stages. Queue checks a write on the caller's thread,
 * lowers the case of its name and pushes it into the inbox; Apply, on the control cycle, takes the
 * batch, writes the entries into the program memory and marks refusals before it marks the batch
 * applied. The memory is consulted in both stages, because its variables may change between them.
 */
#include "robotmaster/ClientVariables.h"

#include <exception>
#include <string>
#include <string_view>

#include "foundation/Log.h"
#include "foundation/LogText.h"
#include "programs/VariableName.h"

namespace Corvane {

ClientVariables::ClientVariables(Programs::ProgramMemory& memory) : m_Memory(memory) {}

ClientVariables::WriteResult ClientVariables::Queue(Write const& write, std::uint64_t* ticket)
{
    if (!Programs::IsClientVariableName(write.name)) {
        return WriteResult::BadName;
    }
    Write lowered = write;
    lowered.name = Programs::ToLowerCase(write.name);
    if (!write.createIfMissing) {
        // Refused at once when missing now; the cycle checks again.
        if (!m_Memory.HasVariable(lowered.name)) {
            return WriteResult::Unknown;
        }
    } else if (!m_Memory.ClientMayWrite(lowered.name)) {
        return WriteResult::TooMany;
    }
    std::uint64_t queued = 0;
    switch (m_Inbox.Push(lowered, queued)) {
    case VariableInbox::PushResult::Queued:
        break;
    case VariableInbox::PushResult::NameTooLong:
        return WriteResult::BadName;
    case VariableInbox::PushResult::Full:
        return WriteResult::QueueFull;
    }
    // Only a queued write gets this far; on any refusal the caller's ticket keeps its old value.
    if (ticket != nullptr) {
        *ticket = queued;
    }
    return WriteResult::Queued;
}

void ClientVariables::Apply()
{
    std::size_t const count = m_Inbox.Take();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view const name = m_Inbox.Name(i);
        VariableInbox::Value const& w = m_Inbox.Taken(i);
        auto const& v = w.values;
        bool const create = w.createIfMissing;
        // Stays true unless a setter returns false, so a write that threw is logged below and not
        // marked refused.
        bool existed = true;
        try {
            // Asked again for each entry, since earlier ones in this batch may have used up the
            // room that was there when Queue asked. The entry is only counted, so one log line
            // covers them all.
            if (create && !m_Memory.ClientMayWrite(name)) {
                ++refused;
                continue;
            }
            switch (w.kind) {
            case Write::Kind::Number:
                existed = m_Memory.SetVariableSingle(name, v[0], create);
                break;
            case Write::Kind::Joints:
                existed = m_Memory.SetVariablePosJoint(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                              v[8], create);
                break;
            case Write::Kind::Cartesian:
                existed = m_Memory.SetVariablePosCart(name, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                             v[8], create);
                break;
            case Write::Kind::Position: {
                DataTypes::RobotState& s = m_Scratch;
                // The joints start at index 0, x, y, z are at 9 to 11 and A, B, C at 12 to 14.
                // Other fields of the scratch state are not set here.
                for (int j = 0; j < DataTypes::RobotState::JOINT_COUNT; ++j) {
                    s.jointSetPoints[j] = static_cast<float>(v[static_cast<std::size_t>(j)]);
                }
                s.A = static_cast<float>(v[12]);
                s.B = static_cast<float>(v[13]);
                s.C = static_cast<float>(v[14]);
                // Built from the floats just stored, so the matrix and the angles A, B, C describe
                // the same rotation.
                s.tcp.SetRotationABCDeg(s.A, s.B, s.C);
                s.tcp.SetTranslation(static_cast<float>(v[9]), static_cast<float>(v[10]), static_cast<float>(v[11]));
                existed = m_Memory.SetVariablePos(name, s, create, w.content);
                break;
            }
            }
        } catch (std::exception const& e) {
            Log::instance().addInternal(Logging::ERROR, "RobotMaster: Could not set program variable \"%s\": %s",
                                        StringUtils::ForLog(name), std::string(e.what()));
        }
        if (!existed && !create) {
            // Nothing was created; the client's reply says so.
            m_Inbox.MarkRefused(i);
        }
    }
    if (refused > 0) {
        Log::instance().addInternal(Logging::ERROR,
                                    "RobotMaster: %d program variables not created: too many program variables",
                                    static_cast<int>(refused));
    }
    // Must come after the last MarkRefused: a client that sees its ticket applied may ask for the
    // verdict at once.
    m_Inbox.MarkApplied();
}

} // namespace Corvane
