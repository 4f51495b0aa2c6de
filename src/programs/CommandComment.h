#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Comment": carries a text and does nothing.
class CommandComment : public Command {
public:
    CommandComment();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // Continues with the ordinary successor.
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_Description;
};

} // namespace Corvane::Programs
