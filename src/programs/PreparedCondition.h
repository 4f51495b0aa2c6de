#pragma once

#include <string>

#include "foundation/RobotState.h"
#include "programs/BooleanLogicParserFrontend.h"

namespace Corvane::Programs {

class ProgramMemory;

// A condition text parsed once, where its program is read, and then
// evaluated on every control cycle without parsing it again or allocating.
// A text that does not parse keeps the failure, which each evaluation
// throws as parsing it there would have (std::invalid_argument, same text).
class PreparedCondition {
public:
    void Prepare(std::string const& text);
    // Prepared for exactly this text.
    bool Holds(std::string const& text) const { return m_Prepared && m_Text == text; }
    bool Evaluate(ProgramMemory* memory, DataTypes::RobotState* state);

private:
    bool m_Prepared = false;
    std::string m_Text;
    // Why the text does not parse; empty when it does.
    std::string m_Failure;
    BooleanLogicParser::BooleanLogicParserFrontend m_Condition;
};

} // namespace Corvane::Programs
