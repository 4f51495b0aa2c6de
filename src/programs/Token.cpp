/*
 * Turns a token into a line of readable text, with the number or name added for the kinds that
 * carry one.
 */
#include "programs/Token.h"

#include <cstdio>

namespace Corvane::BooleanLogicParser {

namespace {

char const* TypeText(TokenTypes type)
{
    static char const* const texts[] = {
        "UNDEFINED ", "TRUE ",    "FALSE ",    "NEGATION ", "AND ",   "OR ",          "OpenParenthesis ",
        "ClosedParenthesis ",     "NUMBER ",   "VARIABLE ", "Equal ", "Bigger ",      "Smaller ",
        "BiggerEqual ",           "SmallerEqual ",
    };
    int const index = static_cast<int>(type);
    // The texts stand in enum order; a value outside the enum gives an empty text instead of
    // reading past the table.
    return index >= 0 && index <= SmallerEqual ? texts[index] : "";
}

} // namespace

std::string Token::toString() const
{
    // A long variable name is cut so that the text fits, at most 255 characters.
    char text[256];
    if (type == NUMBER) {
        std::snprintf(text, sizeof text, "Token %s  Value: %.1f", TypeText(type), static_cast<double>(value));
    } else if (type == VARIABLE) {
        std::snprintf(text, sizeof text, "Token %s  Name: %s", TypeText(type), name.c_str());
    } else {
        std::snprintf(text, sizeof text, "Token %s  ", TypeText(type));
    }
    return text;
}

} // namespace Corvane::BooleanLogicParser
