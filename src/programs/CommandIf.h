#pragma once

#include <string>

#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "If". "Else" and "EndIf" are structure only; the loader
// turns them into the successor links:
//   m_Successor[0]  first command after the matching "EndIf"
//   m_Successor[1]  first command of the then-branch (own index when empty)
//   m_Successor[2]  first command of the else-branch (own index when empty
//                   or missing)
// The last command of each branch links back to the If, so the If is visited
// twice per pass: on entry it chooses a branch, on the return it leaves the
// block and re-arms itself for the next pass.
class CommandIf : public Command {
public:
    CommandIf();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_Condition; // as written; parsed only when the If runs
};

} // namespace Corvane::Programs
