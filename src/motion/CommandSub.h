#pragma once

#include <string>

#include "motion/OperatorMessages.h"
#include "programs/Command.h"

namespace Corvane::Programs {

// Program element "Sub": calls another program file. The loader resolves and
// loads the file and stores its index in the interpreter's program list in
// m_ProgramIndex; when the sub-program ends the caller goes on with
// m_Successor[0].
class CommandSub : public Command {
public:
    CommandSub();

    void ReadXML(tinyxml2::XMLElement* element, bool quiet) override;
    // Announces the call to the operator and returns the call code of
    // m_ProgramIndex (-11 or less).
    int Interpolate(int cycleMs, float overridePercent, DataTypes::RobotState* state) override;
    std::string ToString() const override;

    std::string m_File;      // as written, backslashes replaced by slashes
    int m_ProgramIndex = 0;  // set by the loader
    // Where the announcement goes; the loader hands in its interpreter's.
    Motion::OperatorMessages m_Messages;
};

} // namespace Corvane::Programs
