#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/RobotState.h"
#include "programs/Token.h"
#include "programs/VariableReadout.h"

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
    Parser() = default;
    // A copy has room of its own for an evaluation (see Evaluate).
    Parser(Parser const& other);
    Parser& operator=(Parser const& other);
    ~Parser() = default;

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
    // reduces the comparisons and evaluates the result. After SetExpression
    // it allocates nothing but on a failure: the room it works in and the
    // names it reads are made by SetExpression.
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
    // A token as the evaluation works with it: its type and, for a
    // number, its value.
    struct Operand {
        TokenTypes type = UNDEFINED;
        float value = 0.0f;
    };
    // What a VARIABLE token names, worked out once per text: an input or a
    // signal (the word's number; an error when asked, as the number may be
    // out of range), a number variable or an element of a position variable.
    struct Reference {
        enum Kind { INPUT, SIGNAL, NUMBER_VARIABLE, POSITION_ELEMENT } kind = NUMBER_VARIABLE;
        int number = 0;
        std::string name;
        std::string element;
    };
    static Reference ReferenceOf(std::string const& word);
    // The references of the tokens and the room of an evaluation.
    void Prepare();
    Operand ResolveVariable(Reference const& reference, DataTypes::RobotState const& state);
    // The variable into m_Read; failures as GetVariableFromProgramMemory.
    Programs::MemoryPosition const& ReadVariable(std::string const& name);
    void CheckReducedTokens() const;
    bool AtEnd() const { return m_Next >= m_Reduced.size(); }
    TokenTypes NextType() const { return m_Reduced[m_Next].type; }

    std::string m_Expression;
    std::vector<Token> m_Tokens;
    // One per token (unused for all but VARIABLE tokens).
    std::vector<Reference> m_References;
    std::vector<Operand> m_Resolved;
    std::vector<Operand> m_Reduced;
    // The first token of m_Reduced that Parse has not taken yet.
    std::size_t m_Next = 0;
    Programs::VariableReadout m_Read;
    Programs::ProgramMemory* m_Memory = nullptr;
    // Depth of the running Parse calls.
    int m_Depth = 0;
};

} // namespace Corvane::BooleanLogicParser
