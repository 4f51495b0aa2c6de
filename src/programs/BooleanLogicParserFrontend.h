#pragma once

#include <string>

#include "foundation/RobotState.h"
#include "programs/Parser.h"

namespace Corvane::Programs {
class ProgramMemory;
}

namespace Corvane::BooleanLogicParser {

// Evaluates the condition texts of robot programs. Callers build a fresh one
// for every evaluation: SetExpression, then GetCurrentResult.
class BooleanLogicParserFrontend {
public:
    BooleanLogicParserFrontend() = default;

    // Returns the number of tokens; throws std::invalid_argument on a syntax error.
    int SetExpression(std::string const& text);
    // The value of the expression for these variables and this robot state.
    bool GetCurrentResult(Programs::ProgramMemory* memory, DataTypes::RobotState* state);

private:
    std::string m_Expression;
    Parser m_Parser;
};

} // namespace Corvane::BooleanLogicParser
