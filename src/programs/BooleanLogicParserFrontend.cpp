/*
 * Passes a condition text to the parser and then evaluates it, so SetExpression has to come before
 * GetCurrentResult.
 */
#include "programs/BooleanLogicParserFrontend.h"

#include <stdexcept>

namespace Corvane::BooleanLogicParser {

int BooleanLogicParserFrontend::SetExpression(std::string const& text)
{
    m_Expression = text;
    return m_Parser.SetExpression(text);
}

bool BooleanLogicParserFrontend::GetCurrentResult(Programs::ProgramMemory* memory, DataTypes::RobotState* state)
{
    // Must precede the call below, which dereferences the pointer.
    if (state == nullptr) {
        throw std::invalid_argument("BooleanParser: no robot state given");
    }
    return m_Parser.Evaluate(memory, *state);
}

} // namespace Corvane::BooleanLogicParser
