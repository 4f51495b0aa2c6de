/*
 * Writes a constant, the robot's present position or a given position into a variable of the
 * program memory. ReadXML decides which of these applies and records it in m_VariableType,
 * m_Current and m_HasJoints. Interpolate follows these flags, assembles positions in m_Stored and
 * passes them on, together with a content type telling the memory whether the joints are usable.
 * The work is done in one call, which returns the successor.
 */
#include "programs/CommandStoreData.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoredState.h"

namespace Corvane::Programs {

CommandStoreData::CommandStoreData()
    : Command(LOGIC)
{
    m_Name = "CommandStoreData";
}

void CommandStoreData::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* type = element->Attribute("Type");
        char const* name = element->Attribute("Name");
        if (type == nullptr || name == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandStoreData, incomplete arguments");
            return;
        }
        std::string const typeText = type;
        // The type is compared as written, so "Number" is not accepted; only the variable name may
        // be in any case.
        if (typeText == "number") {
            m_Value = QueryFloat(element, "Value", 0.0f);
        } else if (typeText == "position") {
            char const* value = element->Attribute("Value");
            float p[6] = {};
            // sscanf returns how many numbers it converted. Only a full set of six counts as a
            // given position; a missing "Value", or one such as "100 0 200" with three numbers,
            // selects the current position.
            int const count = value == nullptr
                ? 0
                : std::sscanf(value, "%f %f %f %f %f %f", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
            m_Current = count != 6;
            if (!m_Current) {
                m_X = p[0];
                m_Y = p[1];
                m_Z = p[2];
                m_A = p[3];
                m_B = p[4];
                m_C = p[5];
                // Parsed into a local array first, so an incomplete list leaves no partial values
                // in m_Joints. Eight numbers count the same as none: m_HasJoints is false and all
                // nine joints are zero.
                float j[9] = {};
                char const* joints = element->Attribute("ValueJoints");
                int const jointCount = joints == nullptr
                    ? 0
                    : std::sscanf(joints, "%f %f %f %f %f %f %f %f %f", &j[0], &j[1], &j[2], &j[3], &j[4], &j[5],
                                  &j[6], &j[7], &j[8]);
                m_HasJoints = jointCount == 9;
                std::fill(std::begin(m_Joints), std::end(m_Joints), 0.0f);
                if (m_HasJoints) {
                    std::copy(std::begin(j), std::end(j), std::begin(m_Joints));
                }
            }
        } else {
            Log::addError("ERROR: could not read StoreData cmd, wrong type!");
            m_Valid = false;
            return;
        }
        // Lowering the name makes "Pos1" and "pos1" refer to the same variable.
        m_VariableName = StringUtils::ToLower(name);
        m_VariableType = StringUtils::ToLower(typeText);
        if (m_VariableType == "number") {
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: Store number Variable: %s Value: %lf", nr,
                                        m_VariableName, static_cast<double>(m_Value));
        } else if (m_Current) {
            Log::instance().addInternal(Logging::INFO, "   Nr. %d: Store position Variable: %s Value: current position",
                                        nr, m_VariableName);
        } else {
            Log::instance().addInternal(
                Logging::INFO,
                "   Nr. %d: Store position Variable: %s Value: X=%.1lf Y=%.1lf Z=%.1lf A=%.1lf B=%.1lf C=%.1lf "
                "A1=%.1lf A2=%.1lf A3=%.1lf A4=%.1lf A5=%.1lf A6=%.1lf E1=%.1lf E2=%.1lf E3=%.1lf",
                nr, m_VariableName, static_cast<double>(m_X), static_cast<double>(m_Y), static_cast<double>(m_Z),
                static_cast<double>(m_A), static_cast<double>(m_B), static_cast<double>(m_C),
                static_cast<double>(m_Joints[0]), static_cast<double>(m_Joints[1]), static_cast<double>(m_Joints[2]),
                static_cast<double>(m_Joints[3]), static_cast<double>(m_Joints[4]), static_cast<double>(m_Joints[5]),
                static_cast<double>(m_Joints[6]), static_cast<double>(m_Joints[7]), static_cast<double>(m_Joints[8]));
        }
        // Set last, so an exception thrown while reading or logging cannot leave the command
        // marked valid.
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read StoreData command: %s", e.what());
    }
}

int CommandStoreData::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    // Comes first because both kinds of variable are written through m_Memory.
    RequireMemory();
    bool const keep = m_InLogicProgram;
    // A number needs nothing from the robot state, so it is finished before the position is
    // assembled; m_Current has no meaning for it.
    if (m_VariableType == "number") {
        m_Memory->SetNumberVariable(m_VariableName, static_cast<double>(m_Value), true, keep);
        return m_Successor[0];
    }
    // The state's fields without its texts, which a variable does not keep.
    DataTypes::RobotState& s = m_Stored;
    // Copying the whole state first gives the fields that a given position does not replace their
    // present values. For the current position this copy is already the complete content, stored
    // with STORE_ALL.
    StoredState::From(*state).CopyTo(s);
    StoreContentType content = STORE_ALL;
    if (!m_Current) {
        s.tcp.SetTranslation(m_X, m_Y, m_Z);
        s.A = m_A;
        s.B = m_B;
        s.C = m_C;
        // The pose's rotation follows the given angles, not the robot's
        // present orientation.
        s.UpdateMatrixFromABC();
        // Replaces the robot's present joints in any case, since they do not belong to the given
        // pose. Without "ValueJoints" these are nine zeros, which must not be stored as real
        // joints; hence the narrower content type below.
        std::copy(std::begin(m_Joints), std::end(m_Joints), std::begin(s.jointSetPoints));
        if (!m_HasJoints) {
            // Only the pose is given: the memory computes the joints of it,
            // so a joint move to this variable reaches the same pose.
            content = STORE_CARTESIAN;
        }
    }
    // A pose the kinematic cannot reach fails the command instead of storing
    // joints that belong to no pose.
    m_Memory->SetPositionVariable(m_VariableName, s, content, true, keep);
    return m_Successor[0];
}

std::string CommandStoreData::ToString() const { return "Command Store " + m_VariableName + FlowLinksToString(); }

} // namespace Corvane::Programs
