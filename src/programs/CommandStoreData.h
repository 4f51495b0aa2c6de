#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Store": sets a number variable to a constant, or a
// position variable to the current robot position or to a given position.
class CommandStoreData : public Command {
public:
    CommandStoreData();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // Writes the variable and continues with the ordinary successor.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_VariableName; // lower case
    std::string m_VariableType; // "number" or "position"
    bool m_Current = false;     // a position command storing the current position
    float m_X = 0.0f;
    float m_Y = 0.0f;
    float m_Z = 0.0f;
    float m_A = 0.0f;
    float m_B = 0.0f;
    float m_C = 0.0f;
    float m_Joints[9] = {};
    float m_Value = 0.0f;
    // The given position came with its nine joint values ("ValueJoints");
    // without them the joints are computed from the pose.
    bool m_HasJoints = false;

private:
    // The position a step stores, kept from step to step.
    DataTypes::RobotState m_Stored;
};

} // namespace Corvane::Programs
