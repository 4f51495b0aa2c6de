#pragma once

#include <cstddef>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "programs/Token.h"

namespace Corvane::Programs {
class ProgramMemory;
struct MemoryPosition;
} // namespace Corvane::Programs

namespace Corvane::BooleanLogicParser {

// Tokenizer, syntax check, variable resolution, comparison reduction and
// evaluator of a condition text. "and" and "or" have equal precedence and
// combine from left to right; "!" negates the operand after it together with
// the rest of the and/or chain that follows it. Every failure throws.
class Parser {
public:
    // Deepest nesting of parentheses and negated and/or chains, and the
    // longest condition text, that a condition may have.
    static constexpr int MAX_NESTING = 256;
    static constexpr std::size_t MAX_LENGTH = 4096;

    // Throws std::invalid_argument when the text is longer than MAX_LENGTH or
    // nests deeper than MAX_NESTING; the loader checks every condition with it.
    static void CheckLimits(std::string const& text);

    // Lower-cases and tokenizes the text and checks its syntax; returns the
    // number of tokens.
    int SetExpression(std::string const& text);
    // Resolves variables, inputs and signals against memory and state,
    // reduces the comparisons and evaluates the result.
    bool Evaluate(Programs::ProgramMemory* memory, DataTypes::RobotState const& state);

    int Tokenize();
    // One word or symbol of the stream; UNDEFINED for a skipped character.
    Token ParseKeyword(std::stringstream& in);
    void EvaluateVariables(Programs::ProgramMemory* memory, DataTypes::RobotState const& state);
    bool GetVariableFromProgramMemory(std::string const& name, Programs::MemoryPosition* out);
    float GetVariableNumberValue(std::string const& name);
    float GetVariablePositionElement(std::string const& name, std::string const& element);
    void EvaluateComparisons();
    bool Parse();
    bool ParseBoolean();

private:
    void CheckSyntax() const;
    // The recursion depth Parse reaches for the tokens; throws beyond
    // MAX_NESTING.
    void CheckNesting() const;
    static void CheckLength(std::string const& text);
    Token ResolveVariable(Token const& token, DataTypes::RobotState const& state);
    void CheckReducedTokens() const;

    std::string m_Expression;
    std::vector<Token> m_Tokens;
    std::list<Token> m_Resolved;
    std::list<Token> m_Reduced;
    Programs::ProgramMemory* m_Memory = nullptr;
    // Depth of the running Parse calls.
    int m_Depth = 0;
};

} // namespace Corvane::BooleanLogicParser
