#pragma once

#include <string>

#include "programs/Command.h"
#include "programs/VariableReadout.h"

namespace Corvane::Programs {

// Program element "MatrixDefinition": computes a palletising grid from three
// position variables and stores it under a name in the program memory; a
// definition made by the logic program is kept when variables are cleared.
class CommandMatrixDefinition : public Command {
public:
    CommandMatrixDefinition();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_MatrixName = "MyMatrix";
    std::string m_VarPointA = "myPosVar1";
    std::string m_VarPointB = "myPosVar2";
    std::string m_VarPointC = "myPosVar3";
    int m_CntX = 0;
    int m_CntY = 0;

private:
    // The corners a step reads, kept from step to step.
    VariableReadout m_Corners[3];
};

} // namespace Corvane::Programs
