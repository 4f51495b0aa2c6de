#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Gripper": sets the three gripper values (the first is the
// tool's target in percent, 0..100 when read) and continues in the same cycle.
class CommandGripper : public Command {
public:
    CommandGripper();
    // On-the-fly gripper commands: the values as given.
    CommandGripper(float first, float second, float third);

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    float m_GripperValues[3] = {};
};

} // namespace Corvane::Programs
