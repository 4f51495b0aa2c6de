/*
 * Turns three corner positions into a named grid in the program memory, in a single step, and then
 * continues with the ordinary successor. The corners are read anew whenever the step runs, so the
 * grid is built from the positions held at that moment. A corner that does not exist ends the step
 * with an exception before anything is stored.
 */
#include "programs/CommandMatrixDefinition.h"

#include <stdexcept>

#include "foundation/Log.h"
#include "programs/MatrixDefinition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

CommandMatrixDefinition::CommandMatrixDefinition()
    : Command(LOGIC)
{
    m_Name = "CommandMatrixDefinition";
}

void CommandMatrixDefinition::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        // Values are collected in locals first, so an attribute that cannot be read or a refused
        // count leaves the members unchanged.
        int const nr = ReadInt(element, "Nr");
        int const cntX = ReadInt(element, "CntX");
        int const cntY = ReadInt(element, "CntY");
        std::string const name = ReadString(element, "Name");
        std::string const a = ReadString(element, "VarPointA");
        std::string const b = ReadString(element, "VarPointB");
        std::string const c = ReadString(element, "VarPointC");
        // Both counts may be 1, which describes a grid of a single cell.
        if (cntX < 1 || cntY < 1) {
            // A grid needs at least one column and one row.
            Log::instance().addInternal(Logging::ERROR,
                                        "Error: Could not read MatrixDefinition: CntX and CntY must be at least 1, "
                                        "not [%i,%i]",
                                        cntX, cntY);
            m_Valid = false;
            return;
        }
        m_CntX = cntX;
        m_CntY = cntY;
        m_MatrixName = name;
        m_VarPointA = a;
        m_VarPointB = b;
        m_VarPointC = c;
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: MatrixDefinition: %s [%i,%i] A: %s, B: %s, C: %s", nr,
                                    m_MatrixName, m_CntX, m_CntY, m_VarPointA, m_VarPointB, m_VarPointC);
        m_Valid = true;
    } catch (XMLException const& e) {
        // Only XMLException is turned into an invalid command here; other exceptions pass on to
        // the caller.
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Error: Could not read MatrixDefinition: %s", e.what());
    }
}

int CommandMatrixDefinition::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    RequireMemory();
    std::string const* const names[3] = {&m_VarPointA, &m_VarPointB, &m_VarPointC};
    for (int k = 0; k < 3; ++k) {
        // Each corner has its own record because MakeMatrixDefinition needs all three states at
        // once; a shared one would hold only the last corner read.
        if (!m_Memory->ReadVariable(*names[k], m_Corners[k].Get())) {
            throw ProgramMemory::VariableNotDefined(*names[k]);
        }
    }
    // Runs only after all corners were found, so a missing one leaves a grid already stored under
    // this name in place.
    m_Memory->SetMatrixDefinition(m_MatrixName,
                                  MakeMatrixDefinition(m_Corners[0].Get().state, m_Corners[1].Get().state,
                                                       m_Corners[2].Get().state, m_CntX, m_CntY),
                                  m_InLogicProgram);
    return m_Successor[0];
}

std::string CommandMatrixDefinition::ToString() const
{
    return "Command MatrixDefinition " + m_MatrixName + " [" + std::to_string(m_CntX) + "," + std::to_string(m_CntY)
        + "] A: " + m_VarPointA + ", B: " + m_VarPointB + ", C: " + m_VarPointC + FlowLinksToString();
}

} // namespace Corvane::Programs
