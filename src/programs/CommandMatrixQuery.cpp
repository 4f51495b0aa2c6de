/*
 * Looks up one cell of a stored grid by its running index and writes the cell's pose, column and
 * row to program variables. Grid and index are read and checked first, and a failed check throws
 * before any variable is written. No progress is kept between steps: the member records are
 * refilled each time, so the same index can be queried repeatedly and in any order.
 */
#include "programs/CommandMatrixQuery.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "foundation/Log.h"
#include "programs/MatrixDefinition.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"
#include "programs/StoredState.h"

namespace Corvane::Programs {

namespace {

// Truncation toward zero, saturated to the int range (saturated values lie
// outside any grid and are refused as such).
int TruncateIndex(float value)
{
    // Converting a float outside the int range is undefined, so the limits are compared in double,
    // which holds them exactly. 2.9 gives 2, -0.5 gives 0 and 3e9 gives INT_MAX. The caller must
    // exclude NaN.
    double const t = std::trunc(static_cast<double>(value));
    if (t >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (t <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(t);
}

} // namespace

CommandMatrixQuery::CommandMatrixQuery()
    : Command(LOGIC)
{
    m_Name = "CommandMatrixQuery";
}

void CommandMatrixQuery::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int const nr = ReadInt(element, "Nr");
        // Members are filled one after another, so a missing attribute leaves the earlier ones
        // already replaced and the command marked invalid.
        m_MatrixName = ReadString(element, "Name");
        m_VarIndex = ReadString(element, "VarIndex");
        m_VarTargetPos = ReadString(element, "VarTargetPos");
        m_VarCntX = ReadString(element, "VarCntX");
        m_VarCntY = ReadString(element, "VarCntY");
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: MatrixQuery: %s, Index: %s, Target: %s, cntX: %s, cntY: %s",
                                    nr, m_MatrixName, m_VarIndex, m_VarTargetPos, m_VarCntX, m_VarCntY);
        m_Valid = true;
    } catch (XMLException const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Error: Could not read MatrixQuery: %s", e.what());
    }
}

int CommandMatrixQuery::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* state)
{
    RequireMemory();
    if (!m_Memory->ReadMatrixDefinition(m_MatrixName, m_Grid)) {
        throw std::runtime_error("Command MatrixQuery: Matrix " + m_MatrixName + " is not defined");
    }
    MatrixDefinition const& grid = m_Grid;
    // Protects the remainder and division below, where a column count of zero would be undefined.
    if (grid.cntX < 1 || grid.cntY < 1) {
        throw std::runtime_error("Command MatrixQuery: Matrix " + m_MatrixName + " has no cells");
    }
    if (!m_Memory->ReadVariable(m_VarIndex, m_Index.Get())) {
        throw std::runtime_error("Command MatrixQuery: Index variable " + m_VarIndex + " is not defined");
    }
    float const indexValue = NumberVariableValue(m_Index.Get(), m_VarIndex);
    // Has to come before TruncateIndex, whose range comparisons are both false for NaN.
    if (std::isnan(indexValue)) {
        throw std::runtime_error("Command MatrixQuery : Index for matrix " + m_MatrixName
                                 + " is out of range: not a number");
    }
    int const index = TruncateIndex(indexValue);
    // Zero-based and row by row: with 4 columns, index 6 gives column 2 and row 1.
    int const i = index % grid.cntX;
    int const j = index / grid.cntX;
    // The row test sets the upper bound: in a grid of 4 columns and 3 rows, index 11 falls in row
    // 2 and is accepted, while 12 falls in row 3 and is refused.
    if (index < 0 || i >= grid.cntX || j >= grid.cntY) {
        // Widened so that the product of two large counts cannot overflow int. Within this branch
        // an index below the cell count can only be a negative one, which selects the message.
        long long const cells = static_cast<long long>(grid.cntX) * grid.cntY;
        char text[96];
        if (index < cells) {
            std::snprintf(text, sizeof text, "%d < 0", index);
        } else {
            std::snprintf(text, sizeof text, "%d >= %dx%d", index, grid.cntX, grid.cntY);
        }
        throw std::runtime_error("Command MatrixQuery : Index for matrix " + m_MatrixName + " is out of range: "
                                 + text);
    }

    // The state's fields without its texts, which a variable does not keep.
    DataTypes::RobotState& cell = m_Cell;
    // Fields the grid does not determine come from the current robot state. These include the
    // joints, which are not interpolated here.
    StoredState::From(*state).CopyTo(cell);
    DataTypes::RobotState const& origin = grid.origin;
    for (int k = 0; k < 3; ++k) {
        cell.tcp(k, 3) = GridTranslation(origin.tcp(k, 3), grid.vectorB[k], grid.vectorC[k], i, j, grid.factorX,
                                         grid.factorY);
    }
    float const abcA[3] = {origin.A, origin.B, origin.C};
    float* const abc[3] = {&cell.A, &cell.B, &cell.C};
    for (int k = 0; k < 3; ++k) {
        *abc[k] = static_cast<float>(GridValue(abcA[k], grid.abcB[k], grid.abcC[k], i, j, grid.factorX, grid.factorY));
    }
    // The joints are computed from this pose, so its rotation must be the
    // cell's own orientation.
    cell.UpdateMatrixFromABC();
    // The cell still carries the current joint values, which do not belong to its pose, hence
    // STORE_CARTESIAN where the Matrix loop uses STORE_ALL.
    m_Memory->SetPositionVariable(m_VarTargetPos, cell, STORE_CARTESIAN, true);
    m_Memory->SetVariableSingle(m_VarCntX, i, true);
    m_Memory->SetVariableSingle(m_VarCntY, j, true);
    return m_Successor[0];
}

std::string CommandMatrixQuery::ToString() const
{
    return "Command MatrixQuery " + m_MatrixName + ", Index: " + m_VarIndex + ", Target: " + m_VarTargetPos
        + ", cntX: " + m_VarCntX + ", cntY: " + m_VarCntY + FlowLinksToString();
}

} // namespace Corvane::Programs
