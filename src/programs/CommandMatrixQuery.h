#pragma once

#include <string>

#include "programs/Command.h"
#include "programs/MatrixDefinition.h"
#include "programs/VariableReadout.h"

namespace Corvane::Programs {

// Program element "MatrixQuery": writes the pose of the cell with a running
// index (row by row) of a stored grid into a position variable, whose joints
// the memory computes from that pose, and the cell's column and row into two
// number variables.
class CommandMatrixQuery : public Command {
public:
    CommandMatrixQuery();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_MatrixName = "MyMatrix";
    std::string m_VarIndex = "Index";
    std::string m_VarTargetPos = "myTargetPos";
    std::string m_VarCntX = "myCounterX";
    std::string m_VarCntY = "myCounterY";

private:
    // What a step reads, kept from step to step.
    MatrixDefinition m_Grid;
    VariableReadout m_Index;
    DataTypes::RobotState m_Cell;
};

} // namespace Corvane::Programs
