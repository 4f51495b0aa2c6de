#pragma once

#include <string>

namespace Corvane::BooleanLogicParser {

enum TokenTypes : int {
    UNDEFINED = 0,
    TRUE = 1,
    FALSE = 2,
    NEGATION = 3,
    AND = 4,
    OR = 5,
    OpenParenthesis = 6,
    ClosedParenthesis = 7,
    NUMBER = 8,
    VARIABLE = 9,
    Equal = 10,
    Bigger = 11,
    Smaller = 12,
    BiggerEqual = 13,
    SmallerEqual = 14,
};

// One token of a condition text.
struct Token {
    Token() = default;
    explicit Token(TokenTypes tokenType) : type(tokenType) {}

    // "Token NUMBER   Value: 7.0", "Token VARIABLE   Name: x", "Token AND   ".
    std::string toString() const;

    TokenTypes type = UNDEFINED;
    std::string name = "na"; // the word as written, for a VARIABLE only
    float value = 0.0f;      // for a NUMBER only
};

} // namespace Corvane::BooleanLogicParser
