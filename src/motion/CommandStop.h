#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Stop": asks for a stop of the owner interpreter (m_Ipo)
// with reason PROGRAM. In the logic program the owner is the main interpreter, so a Stop
// there stops the main program and ends the current pass of the logic
// program. Not combinable.
class CommandStop : public Command {
public:
    CommandStop();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;
};

} // namespace Corvane::Programs
