#pragma once

#include <memory>
#include <string>

#include "foundation/RobotState.h"

namespace Corvane::BooleanLogicParser {
class BooleanLogicParserFrontend;
}

namespace Corvane::Programs {

class ProgramMemory;

// A condition text parsed once, where its program is read, and then
// evaluated on every control cycle without parsing it again or allocating.
// A text that does not parse keeps the failure, which each evaluation
// throws as parsing it there would have (std::invalid_argument, same text).
// The parser is kept apart (its token names would clash with macros of
// headers that include this one's users).
class PreparedCondition {
public:
    PreparedCondition();
    // A copy is prepared as the original, with room of its own.
    PreparedCondition(PreparedCondition const& other);
    PreparedCondition& operator=(PreparedCondition const& other);
    ~PreparedCondition();

    void Prepare(std::string const& text);
    // Prepared for exactly this text.
    bool Holds(std::string const& text) const { return m_Condition && m_Text == text; }
    bool Evaluate(ProgramMemory* memory, DataTypes::RobotState* state);

private:
    std::string m_Text;
    // Why the text does not parse; empty when it does.
    std::string m_Failure;
    // Null until prepared.
    std::unique_ptr<BooleanLogicParser::BooleanLogicParserFrontend> m_Condition;
};

} // namespace Corvane::Programs
