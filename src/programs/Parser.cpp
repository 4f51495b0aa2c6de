#include "programs/Parser.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/BooleanLogicParser.h"
#include "programs/Command.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::BooleanLogicParser {

namespace {

constexpr int DIGITAL_INPUT_COUNT = DataTypes::RobotState::DIGITAL_IO_COUNT;
constexpr int GLOBAL_SIGNAL_COUNT = DataTypes::RobotState::GLOBAL_SIGNAL_COUNT;

constexpr unsigned Bit(TokenTypes type) { return 1u << static_cast<unsigned>(type); }

constexpr unsigned COMPARISONS = Bit(Equal) | Bit(Bigger) | Bit(Smaller) | Bit(BiggerEqual) | Bit(SmallerEqual);
constexpr unsigned OPERANDS = Bit(TRUE) | Bit(FALSE) | Bit(NUMBER) | Bit(VARIABLE);
constexpr unsigned OPERATORS = Bit(AND) | Bit(OR);

// Syntax table: the token types that must not stand directly before a token
// of the given type, and the types that must not start the text.
constexpr unsigned FORBIDDEN_BEFORE[] = {
    0,                                                                      // UNDEFINED
    0,                                                                      // TRUE
    0,                                                                      // FALSE
    0,                                                                      // NEGATION
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION),         // AND
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION),         // OR
    COMPARISONS | Bit(ClosedParenthesis) | OPERANDS,                        // OpenParenthesis
    0,                                                                      // ClosedParenthesis
    0,                                                                      // NUMBER
    0,                                                                      // VARIABLE
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION) | Bit(ClosedParenthesis), // Equal
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION) | Bit(ClosedParenthesis), // Bigger
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION) | Bit(ClosedParenthesis), // Smaller
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION) | Bit(ClosedParenthesis), // BiggerEqual
    OPERATORS | COMPARISONS | Bit(OpenParenthesis) | Bit(NEGATION) | Bit(ClosedParenthesis), // SmallerEqual
};
constexpr unsigned FORBIDDEN_FIRST = OPERATORS;

// Tokens that may remain once the comparisons are reduced.
constexpr unsigned BOOLEAN_TOKENS =
    Bit(TRUE) | Bit(FALSE) | Bit(NEGATION) | OPERATORS | Bit(OpenParenthesis) | Bit(ClosedParenthesis);

bool IsLetterChar(int c) { return c >= 'a' && c <= 'z'; }
bool IsDigitChar(int c) { return c >= '0' && c <= '9'; }
bool StartsWord(int c) { return IsLetterChar(c) || IsDigitChar(c) || c == '#' || c == '_' || c == '-'; }
bool ContinuesWord(int c) { return StartsWord(c) || c == '.'; }

// A double as float; values beyond the float range become infinities.
float ToFloat(double value)
{
    if (value > FLT_MAX) {
        return INFINITY;
    }
    if (value < -FLT_MAX) {
        return -INFINITY;
    }
    return static_cast<float>(value);
}

// True when name is prefix followed by at least one digit and nothing else;
// number is then the digits' value, saturated at INT_MAX.
bool ParseNumberedName(std::string_view name, std::string_view prefix, int& number)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    long long value = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!IsDigitChar(name[i])) {
            return false;
        }
        if (value < INT_MAX) {
            value = value * 10 + (name[i] - '0');
        }
    }
    number = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    return true;
}

// Input or signal number `number` (1..count) of `values`, as TRUE or FALSE.
Token ReadNumberedBit(bool const* values, int number, int count, char const* kind)
{
    char text[128];
    if (number > count) {
        std::snprintf(text, sizeof text, "invalid %s number in condition (%d > %d)", kind, number, count);
    } else if (number < 1) {
        std::snprintf(text, sizeof text, "invalid %s number in condition (%d < 1)", kind, number);
    } else {
        return Token(values[number - 1] ? TRUE : FALSE);
    }
    Log::addError(text);
    throw std::runtime_error(text);
}

bool Compare(TokenTypes comparison, float left, float right)
{
    switch (comparison) {
    case Equal:
        return left == right;
    case Bigger:
        return left > right;
    case Smaller:
        return left < right;
    case BiggerEqual:
        return left >= right;
    case SmallerEqual:
        return left <= right;
    default:
        throw std::logic_error("BooleanParser: not a comparison");
    }
}

} // namespace

void Parser::CheckLength(std::string const& text)
{
    if (text.size() > MAX_LENGTH) {
        throw std::invalid_argument("BooleanParser: Condition longer than " + std::to_string(MAX_LENGTH)
                                    + " characters!");
    }
}

void Parser::CheckLimits(std::string const& text)
{
    CheckLength(text);
    Parser parser;
    parser.m_Expression = StringUtils::ToLower(text);
    parser.Tokenize();
    parser.CheckNesting();
}

int Parser::SetExpression(std::string const& text)
{
    m_Tokens.clear();
    m_Resolved.clear();
    m_Reduced.clear();
    CheckLength(text);
    m_Expression = StringUtils::ToLower(text);
    Tokenize();
    CheckNesting();
    CheckSyntax();
    return static_cast<int>(m_Tokens.size());
}

void Parser::CheckNesting() const
{
    // Parse recurses once per parenthesis and once per run of "!" that it
    // meets; such a level lasts until the parenthesis around it closes.
    std::vector<int> negationRuns{0};
    int depth = 0;
    for (std::size_t i = 0; i < m_Tokens.size(); ++i) {
        TokenTypes const type = m_Tokens[i].type;
        if (type == OpenParenthesis) {
            negationRuns.push_back(0);
            ++depth;
        } else if (type == ClosedParenthesis && negationRuns.size() > 1) {
            depth -= 1 + negationRuns.back();
            negationRuns.pop_back();
        } else if (type == NEGATION && (i == 0 || m_Tokens[i - 1].type != NEGATION)) {
            ++negationRuns.back();
            ++depth;
        }
        if (depth > MAX_NESTING) {
            throw std::invalid_argument("BooleanParser: Condition nested deeper than " + std::to_string(MAX_NESTING)
                                        + " levels!");
        }
    }
}

int Parser::Tokenize()
{
    std::stringstream in(m_Expression);
    int made = 0;
    while (in.peek() != std::char_traits<char>::eof()) {
        Token token = ParseKeyword(in);
        if (token.type != UNDEFINED) {
            m_Tokens.push_back(std::move(token));
            ++made;
        }
    }
    return made;
}

Token Parser::ParseKeyword(std::stringstream& in)
{
    int const c = in.get();
    switch (c) {
    case '!':
        return Token(NEGATION);
    case '(':
        return Token(OpenParenthesis);
    case ')':
        return Token(ClosedParenthesis);
    case '=':
        return Token(Equal);
    case '<':
    case '>': {
        bool const orEqual = in.peek() == '=';
        if (orEqual) {
            in.get();
        }
        if (c == '<') {
            return Token(orEqual ? SmallerEqual : Smaller);
        }
        return Token(orEqual ? BiggerEqual : Bigger);
    }
    default:
        break;
    }
    if (!StartsWord(c)) {
        return Token();
    }
    std::string word(1, static_cast<char>(c));
    bool hasLetter = IsLetterChar(c);
    while (ContinuesWord(in.peek())) {
        int const next = in.get();
        hasLetter = hasLetter || IsLetterChar(next);
        word.push_back(static_cast<char>(next));
    }
    if (word == "true") {
        return Token(TRUE);
    }
    if (word == "false") {
        return Token(FALSE);
    }
    if (word == "and") {
        return Token(AND);
    }
    if (word == "or") {
        return Token(OR);
    }
    if (!hasLetter) {
        Token number(NUMBER);
        number.value = ToFloat(std::strtod(word.c_str(), nullptr));
        return number;
    }
    Token variable(VARIABLE);
    variable.name = word;
    return variable;
}

void Parser::CheckSyntax() const
{
    for (std::size_t i = 0; i < m_Tokens.size(); ++i) {
        TokenTypes const type = m_Tokens[i].type;
        bool const misplaced = i == 0 ? (FORBIDDEN_FIRST & Bit(type)) != 0
                                      : (FORBIDDEN_BEFORE[type] & Bit(m_Tokens[i - 1].type)) != 0;
        if (misplaced) {
            throw std::invalid_argument("BooleanParser: Syntax Error!");
        }
    }
    int open = 0;
    for (Token const& token : m_Tokens) {
        if (token.type == OpenParenthesis) {
            ++open;
        } else if (token.type == ClosedParenthesis) {
            if (open == 0) {
                throw std::invalid_argument("BooleanParser: Missing (!");
            }
            --open;
        }
    }
    if (open > 0) {
        throw std::invalid_argument("BooleanParser: Missing )!");
    }
}

bool Parser::Evaluate(Programs::ProgramMemory* memory, DataTypes::RobotState const& state)
{
    EvaluateVariables(memory, state);
    EvaluateComparisons();
    CheckReducedTokens();
    return Parse();
}

void Parser::EvaluateVariables(Programs::ProgramMemory* memory, DataTypes::RobotState const& state)
{
    m_Memory = memory;
    m_Resolved.clear();
    for (Token const& token : m_Tokens) {
        m_Resolved.push_back(token.type == VARIABLE ? ResolveVariable(token, state) : token);
    }
}

Token Parser::ResolveVariable(Token const& token, DataTypes::RobotState const& state)
{
    std::string const& name = token.name;
    int number = 0;
    if (ParseNumberedName(name, "din", number)) {
        return ReadNumberedBit(state.digitalInputs, number, DIGITAL_INPUT_COUNT, "DIn");
    }
    if (ParseNumberedName(name, "gsig", number)) {
        return ReadNumberedBit(state.globalSignals, number, GLOBAL_SIGNAL_COUNT, "GSig");
    }
    Token resolved(NUMBER);
    std::size_t const dot = name.find('.');
    if (dot != std::string::npos) {
        resolved.value = GetVariablePositionElement(name.substr(0, dot), name.substr(dot + 1));
    } else {
        resolved.value = GetVariableNumberValue(name);
    }
    return resolved;
}

bool Parser::GetVariableFromProgramMemory(std::string const& name, Programs::MemoryPosition* out)
{
    static Programs::Command::VariableLookupTexts const texts{"BooleanParser: Memory not initialized!",
                                                               "BooleanParser: Memory not initialized",
                                                               "BooleanParser"};
    *out = Programs::Command::FindVariable(m_Memory, name, texts);
    return true;
}

float Parser::GetVariableNumberValue(std::string const& name)
{
    Programs::MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    return Programs::Command::NumberVariableValue(variable, name);
}

float Parser::GetVariablePositionElement(std::string const& name, std::string const& element)
{
    Programs::MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    return Programs::Command::PositionVariableElement(variable, name, element);
}

void Parser::EvaluateComparisons()
{
    m_Reduced.clear();
    auto left = m_Resolved.cbegin();
    // A window of three tokens slides from the left; fewer are copied as they are.
    for (std::size_t remaining = m_Resolved.size(); remaining > 2;) {
        auto const comparison = std::next(left);
        auto const right = std::next(comparison);
        if (left->type == NUMBER && IsComparaterToken(*comparison) && right->type == NUMBER) {
            m_Reduced.emplace_back(Compare(comparison->type, left->value, right->value) ? TRUE : FALSE);
            left = std::next(right);
            remaining -= 3;
        } else {
            m_Reduced.push_back(*left);
            ++left;
            --remaining;
        }
    }
    m_Reduced.insert(m_Reduced.end(), left, m_Resolved.cend());
}

void Parser::CheckReducedTokens() const
{
    for (Token const& token : m_Reduced) {
        if ((Bit(token.type) & BOOLEAN_TOKENS) == 0) {
            Log::addError("ERROR: BooleanParser - Invalid Condition, Comparison not solved!");
            throw std::invalid_argument("BooleanParser: Invalid Condition, Comparison not solved!");
        }
    }
}

bool Parser::Parse()
{
    // SetExpression refuses deeper texts; this keeps the stack safe whatever
    // the reduction left.
    struct Level {
        int& depth;
        explicit Level(int& d) : depth(++d) {}
        ~Level() { --depth; }
    } const level(m_Depth);
    if (m_Depth > MAX_NESTING + 1) {
        throw std::invalid_argument("BooleanParser: Condition nested deeper than " + std::to_string(MAX_NESTING)
                                    + " levels!");
    }
    if (m_Reduced.empty()) {
        throw std::invalid_argument("BooleanLogicParser: empty expression!");
    }
    bool value = false;
    if (m_Reduced.front().type == NEGATION) {
        int negations = 0;
        while (!m_Reduced.empty() && m_Reduced.front().type == NEGATION) {
            m_Reduced.pop_front();
            ++negations;
        }
        value = ParseBoolean();
        if (negations % 2 == 1) {
            value = !value;
        }
    } else {
        value = ParseBoolean();
    }
    while (!m_Reduced.empty() && IsOperatorToken(m_Reduced.front())) {
        TokenTypes const op = m_Reduced.front().type;
        m_Reduced.pop_front();
        if (m_Reduced.empty()) {
            throw std::invalid_argument("BooleanParser: Missing expression after operand!");
        }
        // Both sides are always evaluated: no short-circuit.
        bool const operand = ParseBoolean();
        value = op == AND ? (value && operand) : (value || operand);
    }
    return value;
}

bool Parser::ParseBoolean()
{
    if (m_Reduced.empty()) {
        throw std::invalid_argument("BooleanLogicParser: empty expression!");
    }
    switch (m_Reduced.front().type) {
    case TRUE:
        m_Reduced.pop_front();
        return true;
    case FALSE:
        m_Reduced.pop_front();
        return false;
    case OpenParenthesis: {
        m_Reduced.pop_front();
        bool const value = Parse();
        if (m_Reduced.empty() || m_Reduced.front().type != ClosedParenthesis) {
            throw std::invalid_argument("BooleanParser: Expecting closing parenthesis!");
        }
        m_Reduced.pop_front();
        return value;
    }
    case ClosedParenthesis:
        throw std::invalid_argument("BooleanParser: Unexpected closing parenthesis!");
    case NEGATION:
        return Parse();
    default:
        throw std::invalid_argument("BooleanParser: Syntax Error!");
    }
}

} // namespace Corvane::BooleanLogicParser
