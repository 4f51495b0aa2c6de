#pragma once

#include "programs/Token.h"

// Token predicates of the condition parser.
namespace Corvane::BooleanLogicParser {

// AND or OR.
bool IsOperatorToken(Token const& token);
// Equal, Bigger, Smaller, BiggerEqual or SmallerEqual.
bool IsComparaterToken(Token const& token);
// TRUE, FALSE and the two parentheses.
bool IsBooleanValueToken(Token const& token);

} // namespace Corvane::BooleanLogicParser
