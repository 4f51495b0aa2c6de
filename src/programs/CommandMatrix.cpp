/*
 * Walks over the cells of a grid, one cell for each call of Interpolate, and publishes the cell's
 * position and indices as program variables. When m_FirstCall is set, StartLoop reads the corners
 * and derives the steps; later calls of the same run use only the members filled there, so corner
 * variables changed by the body take effect in the next run. Columns advance fastest. The indices
 * live in the command between calls, and once the rows are used up the flag is set again.
 */
#include "programs/CommandMatrix.h"

#include <exception>
#include <stdexcept>

#include "foundation/Log.h"
#include "programs/MatrixDefinition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoredState.h"

namespace Corvane::Programs {

CommandMatrix::CommandMatrix()
    : Command(LOGIC)
{
    m_Name = "CommandMatrix";
}

void CommandMatrix::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        element->QueryIntAttribute("CntX", &m_CntX);
        element->QueryIntAttribute("CntY", &m_CntY);
        char const* names[6] = {element->Attribute("VarPointA"),    element->Attribute("VarPointB"),
                                element->Attribute("VarPointC"),    element->Attribute("VarTargetPos"),
                                element->Attribute("VarCntX"),      element->Attribute("VarCntY")};
        // The check precedes the assignments below because a std::string must not be built from a
        // null pointer.
        for (char const* name : names) {
            if (name == nullptr) {
                Log::addError("Could not read CommandMatrix, incomplete arguments");
                m_Valid = false;
                return;
            }
        }
        if (m_CntX < 1 || m_CntY < 1) {
            // A grid needs at least one column and one row.
            Log::instance().addInternal(Logging::ERROR,
                                        "Could not read Matrix command: CntX and CntY must be at least 1, not [%i,%i]",
                                        m_CntX, m_CntY);
            m_Valid = false;
            return;
        }
        m_VarPointA = names[0];
        m_VarPointB = names[1];
        m_VarPointC = names[2];
        m_VarTargetPos = names[3];
        m_VarCntX = names[4];
        m_VarCntY = names[5];
        Log::instance().addInternal(Logging::INFO,
                                    "   Nr. %d: Matrix: [%i,%i] A: %s, B: %s, C: %s, Target: %s, cntX: %s, cntY: %s",
                                    nr, m_CntX, m_CntY, m_VarPointA, m_VarPointB, m_VarPointC, m_VarTargetPos,
                                    m_VarCntX, m_VarCntY);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Matrix command: %s", e.what());
    }
}

MemoryPosition const& CommandMatrix::GetMemory(std::string const& name)
{
    RequireMemory();
    if (!m_Memory->ReadVariable(name, m_Read.Get())) {
        std::string const text = "CommandMatrix: Variable '" + name + "' is not defined.";
        Log::addInfo(text);
        throw std::invalid_argument(text);
    }
    return m_Read.Get();
}

// Needs a program memory. Within a run it has already been required by the GetMemory calls of
// StartLoop.
void CommandMatrix::StoreMemory(std::string const& name, DataTypes::RobotState const& state)
{
    m_Memory->SetPositionVariable(name, state, STORE_ALL, false);
}

void CommandMatrix::StoreMemory(std::string const& name, double value)
{
    m_Memory->SetVariableSingle(name, value, true);
}

void CommandMatrix::StartLoop()
{
    // All three corners are read before anything changes, so a missing one
    // leaves the loop un-started.
    DataTypes::RobotState const a = GetMemory(m_VarPointA).state;
    // The corners are copied, not referenced: GetMemory fills the same record each time, so a
    // reference to corner A would show corner B after this line.
    DataTypes::RobotState const b = GetMemory(m_VarPointB).state;
    DataTypes::RobotState const c = GetMemory(m_VarPointC).state;
    m_CornerA = a;
    m_CornerB = b;
    m_CornerC = c;
    MatrixDefinition const grid = MakeMatrixDefinition(a, b, c, m_CntX, m_CntY);
    for (int k = 0; k < 3; ++k) {
        m_VectorB[k] = grid.vectorB[k];
        m_VectorC[k] = grid.vectorC[k];
        m_AbcB[k] = grid.abcB[k];
        m_AbcC[k] = grid.abcC[k];
    }
    // The grid definition supplies steps for translation and angles only, so the joint steps are
    // formed here as plain differences from corner A: a joint at 10 in A and 40 in B gives 30. The
    // grid factors are applied later, in GridValue.
    for (int k = 0; k < DataTypes::RobotState::JOINT_COUNT; ++k) {
        m_JointsB[k] = b.jointSetPoints[k] - a.jointSetPoints[k];
        m_JointsC[k] = c.jointSetPoints[k] - a.jointSetPoints[k];
    }
    m_FactorX = grid.factorX;
    m_FactorY = grid.factorY;
    m_IndexX = 0;
    m_IndexY = 0;
    m_FirstCall = false;
}

int CommandMatrix::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    if (m_FirstCall) {
        StartLoop();
    }
    // Tested before a cell is computed, so the leaving call stores nothing and the variables keep
    // their last values. With 3 columns and 2 rows the body runs six times and the seventh call
    // leaves.
    if (m_IndexY >= m_CntY) {
        m_FirstCall = true;
        return m_Successor[0];
    }
    int const i = m_IndexX;
    int const j = m_IndexY;
    // The state's fields without its texts, which a variable does not keep.
    DataTypes::RobotState& cell = m_Cell;
    // The current robot state supplies the fields the grid does not determine; translation, angles
    // and joints are overwritten below.
    StoredState::From(*state).CopyTo(cell);
    for (int k = 0; k < 3; ++k) {
        cell.tcp(k, 3) = GridTranslation(m_CornerA.tcp(k, 3), m_VectorB[k], m_VectorC[k], i, j, m_FactorX, m_FactorY);
    }
    float const abcA[3] = {m_CornerA.A, m_CornerA.B, m_CornerA.C};
    float* const abc[3] = {&cell.A, &cell.B, &cell.C};
    for (int k = 0; k < 3; ++k) {
        *abc[k] = static_cast<float>(GridValue(abcA[k], m_AbcB[k], m_AbcC[k], i, j, m_FactorX, m_FactorY));
    }
    // Joints are interpolated between the corners' joints in the same way as the angles, not
    // derived from the cell's pose. That is why the position is stored with STORE_ALL.
    for (int k = 0; k < DataTypes::RobotState::JOINT_COUNT; ++k) {
        cell.jointSetPoints[k] = static_cast<float>(
            GridValue(m_CornerA.jointSetPoints[k], m_JointsB[k], m_JointsC[k], i, j, m_FactorX, m_FactorY));
    }
    // The cell's rotation follows its interpolated angles.
    cell.UpdateMatrixFromABC();
    // Stored before the indices advance, so the body sees the zero-based column and row of the
    // cell it is working on.
    StoreMemory(m_VarTargetPos, cell);
    StoreMemory(m_VarCntX, static_cast<double>(i));
    StoreMemory(m_VarCntY, static_cast<double>(j));

    // With 3 columns the pairs run (0,0), (1,0), (2,0), then the column wraps and (0,1) follows.
    // After the last cell m_IndexY equals m_CntY, which the next call takes as the end.
    m_IndexX += 1;
    if (m_IndexX >= m_CntX) {
        m_IndexX = 0;
        m_IndexY += 1;
    }
    return m_Successor[1];
}

std::string CommandMatrix::ToString() const
{
    return "Command Matrix [" + std::to_string(m_CntX) + "," + std::to_string(m_CntY) + "] A: " + m_VarPointA
        + ", B: " + m_VarPointB + ", C: " + m_VarPointC + ", Target: " + m_VarTargetPos + ", cntX: " + m_VarCntX
        + ", cntY: " + m_VarCntY + FlowLinksToString();
}

} // namespace Corvane::Programs
