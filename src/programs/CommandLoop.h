#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Loop" ("EndLoop" is structure only). Counting mode runs
// the body m_Times passes; conditional mode tests its condition before every
// pass and leaves the loop as soon as it is true.
//   m_Successor[0]  first command after the matching "EndLoop"
//   m_Successor[1]  first command of the body (own index when empty)
// The last command of the body links back to the Loop.
class CommandLoop : public Command {
public:
    static constexpr int MODE_COUNT = 0;
    static constexpr int MODE_CONDITION = 1;

    CommandLoop();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_Condition; // leave-condition, conditional mode only
    int m_Times = 0;         // passes, counting mode only
    int m_Count = 0;         // passes made in the current run of the loop
    int m_Mode = MODE_COUNT;
};

} // namespace Corvane::Programs
