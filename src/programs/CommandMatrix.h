#pragma once

#include <string>

#include "foundation/RobotState.h"
#include "programs/Command.h"
#include "programs/MemoryPosition.h"
#include "programs/VariableReadout.h"

namespace Corvane::Programs {

// Program element "Matrix" ... "MatrixEnd": a loop over the cells of a
// palletising grid spanned by three position variables. Each pass stores the
// cell's pose in the target variable and its column and row in two number
// variables, then runs the body (second successor); the pass after the last
// cell leaves the loop (first successor) and re-arms it.
class CommandMatrix : public Command {
public:
    CommandMatrix();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    // The named variable, read into the command's own record (valid until
    // the next read); std::invalid_argument when it does not exist.
    MemoryPosition const& GetMemory(std::string const& name);
    // Position variable, pose and joints stored as passed; created when missing.
    void StoreMemory(std::string const& name, DataTypes::RobotState const& state);
    // Number variable; created when missing.
    void StoreMemory(std::string const& name, double value);

    DataTypes::RobotState m_CornerA;
    DataTypes::RobotState m_CornerB;
    DataTypes::RobotState m_CornerC;
    float m_VectorB[3] = {};
    float m_VectorC[3] = {};
    float m_AbcB[3] = {};
    float m_AbcC[3] = {};
    std::string m_VarPointA = "myPosVar1";
    std::string m_VarPointB = "myPosVar2";
    std::string m_VarPointC = "myPosVar3";
    std::string m_VarTargetPos = "myTargetPos";
    std::string m_VarCntX = "myCounterX";
    std::string m_VarCntY = "myCounterY";
    double m_JointsB[9] = {};
    double m_JointsC[9] = {};
    double m_FactorX = 0.0;
    double m_FactorY = 0.0;
    int m_IndexX = 0;
    int m_IndexY = 0;
    // A count that is not given stays 0 and makes the element invalid.
    int m_CntX = 0;
    int m_CntY = 0;

private:
    void StartLoop();

    VariableReadout m_Read;
    DataTypes::RobotState m_Cell;
};

} // namespace Corvane::Programs
