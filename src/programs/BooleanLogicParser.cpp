/*
 * Classifies tokens by their type alone, without looking at their text or neighbours.
 */
#include "programs/BooleanLogicParser.h"

namespace Corvane::BooleanLogicParser {

bool IsOperatorToken(Token const& token) { return token.type == AND || token.type == OR; }

// A range test: it relies on the comparison enumerators being declared consecutively, from Equal
// to SmallerEqual.
bool IsComparaterToken(Token const& token) { return token.type >= Equal && token.type <= SmallerEqual; }

bool IsBooleanValueToken(Token const& token)
{
    return token.type == TRUE || token.type == FALSE || token.type == OpenParenthesis ||
           token.type == ClosedParenthesis;
}

} // namespace Corvane::BooleanLogicParser
