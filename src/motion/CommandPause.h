#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Pause": asks for a pause of the owner interpreter (m_Ipo)
// with reason PROGRAM, which drops its computed path, so the next motion is planned from
// where the program is resumed. Resuming continues with m_Successor[0]. In
// the logic program the owner is the main interpreter. Not combinable.
class CommandPause : public Command {
public:
    CommandPause();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;
};

} // namespace Corvane::Programs
