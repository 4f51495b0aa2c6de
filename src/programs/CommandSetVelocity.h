#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "SetVel": sets the velocity of one external axis (E1..E3,
// joint velocity entries 6..8), held within that axis' maximum, and continues
// in the same cycle. The acceleration is only stored and shown.
class CommandSetVelocity : public Command {
public:
    CommandSetVelocity();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    // Does nothing but continue.
    int InterpolateLogic(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    int m_Axis = 0; // 0..2 for E1..E3
};

} // namespace Corvane::Programs
