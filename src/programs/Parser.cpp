/*
 * Turns a condition text into tokens once and evaluates it repeatedly against a program memory and
 * a robot state. SetExpression lower-cases, tokenizes and checks the text, then prepares one
 * reference per token. Evaluate works in passes: variables are resolved into m_Resolved,
 * comparisons collapse into truth values in m_Reduced, and a recursive descent over m_Reduced
 * yields the result. The passes share buffers, a cursor and a depth counter in the object, so two
 * threads must not evaluate the same Parser at once. Refused conditions are reported by
 * exceptions.
 */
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

// One bit per token type, so a set of types is a single mask and a membership test a single AND.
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
// Only AND and OR are refused at the start. A leading ")" is caught by the parenthesis count in
// CheckSyntax, a leading comparison by CheckReducedTokens.
constexpr unsigned FORBIDDEN_FIRST = OPERATORS;

// Tokens that may remain once the comparisons are reduced.
constexpr unsigned BOOLEAN_TOKENS =
    Bit(TRUE) | Bit(FALSE) | Bit(NEGATION) | OPERATORS | Bit(OpenParenthesis) | Bit(ClosedParenthesis);

// Lower case suffices because the text is lower-cased before it is tokenized. The end-of-stream
// value matches no class here, which ends a word at the end of the text.
bool IsLetterChar(int c) { return c >= 'a' && c <= 'z'; }
bool IsDigitChar(int c) { return c >= '0' && c <= '9'; }
// The minus sign belongs to words: "-5" is one number and "a-b" one name, not a subtraction.
bool StartsWord(int c) { return IsLetterChar(c) || IsDigitChar(c) || c == '#' || c == '_' || c == '-'; }
bool ContinuesWord(int c) { return StartsWord(c) || c == '.'; }

// A double as float; values beyond the float range become infinities.
float ToFloat(double value)
{
    // Casting a double outside the float range is undefined behaviour, so such values are replaced
    // before the cast.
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
        // Stops the growth once INT_MAX is reached, while the loop goes on checking for digits.
        // For "din99999999999" the value stays at 9999999999, which a long long holds, and the
        // result is INT_MAX.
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
    // Numbers count from 1, so "din1" reads values[0] and "din0" is refused. An invalid number is
    // logged and thrown, so it ends the whole evaluation.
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
        // Exact equality without a tolerance. Literals were rounded to float by ToFloat, so both
        // sides have the same precision here.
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
        // EvaluateComparisons passes only types from COMPARISONS, so this marks a programming
        // error and not a bad text.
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

// Tests length and nesting only, on a temporary parser; a text that passes can still be refused by
// CheckSyntax.
void Parser::CheckLimits(std::string const& text)
{
    CheckLength(text);
    Parser parser;
    parser.m_Expression = StringUtils::ToLower(text);
    parser.Tokenize();
    parser.CheckNesting();
}

Parser::Parser(Parser const& other)
    : m_Expression(other.m_Expression), m_Tokens(other.m_Tokens), m_References(other.m_References),
      m_Memory(other.m_Memory)
{
    // The working buffers are not copied, as each evaluation refills them. They only get room for
    // every token, so that evaluating the copy need not allocate for them.
    m_Resolved.reserve(m_Tokens.size());
    m_Reduced.reserve(m_Tokens.size());
}

Parser& Parser::operator=(Parser const& other)
{
    if (this != &other) {
        m_Expression = other.m_Expression;
        m_Tokens = other.m_Tokens;
        m_References = other.m_References;
        m_Memory = other.m_Memory;
        m_Resolved.clear();
        m_Reduced.clear();
        m_Resolved.reserve(m_Tokens.size());
        m_Reduced.reserve(m_Tokens.size());
    }
    return *this;
}

int Parser::SetExpression(std::string const& text)
{
    // The old tokens go before the first check, so a refused text does not leave the previous
    // condition in force.
    m_Tokens.clear();
    m_References.clear();
    m_Resolved.clear();
    m_Reduced.clear();
    // Comes before tokenizing, so the work spent on an overlong text stays small.
    CheckLength(text);
    m_Expression = StringUtils::ToLower(text);
    Tokenize();
    CheckNesting();
    CheckSyntax();
    Prepare();
    // An empty text gives 0 without an error here; it is refused when it is evaluated.
    return static_cast<int>(m_Tokens.size());
}

void Parser::Prepare()
{
    m_References.clear();
    m_References.reserve(m_Tokens.size());
    for (Token const& token : m_Tokens) {
        // Tokens that are no variables get an empty reference, which keeps both vectors on the
        // same index for EvaluateVariables.
        m_References.push_back(token.type == VARIABLE ? ReferenceOf(token.name) : Reference{});
    }
    // Room for all tokens is enough: resolving maps one token to one operand, and reducing only
    // shortens the list.
    m_Resolved.reserve(m_Tokens.size());
    m_Reduced.reserve(m_Tokens.size());
}

Parser::Reference Parser::ReferenceOf(std::string const& word)
{
    Reference reference;
    // Inputs and signals are tried first, so a program variable called "din3" cannot be reached
    // from a condition, while "dinner" is an ordinary name. The range of the number is not checked
    // until evaluation.
    if (ParseNumberedName(word, "din", reference.number)) {
        reference.kind = Reference::INPUT;
        return reference;
    }
    if (ParseNumberedName(word, "gsig", reference.number)) {
        reference.kind = Reference::SIGNAL;
        return reference;
    }
    std::size_t const dot = word.find('.');
    if (dot != std::string::npos) {
        reference.kind = Reference::POSITION_ELEMENT;
        // The first dot splits the word: "pos.x" becomes name "pos" and element "x", and "a.b.c"
        // gets element "b.c".
        reference.name = word.substr(0, dot);
        reference.element = word.substr(dot + 1);
    } else {
        reference.name = word;
    }
    return reference;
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
            // Closing a parenthesis gives back its own level and the negation runs inside it. In
            // "(!(a))" the depth rises to 3, falls to 2 at the first ")" and to 0 at the second. A
            // ")" without a partner is skipped here and left to CheckSyntax.
            depth -= 1 + negationRuns.back();
            negationRuns.pop_back();
        } else if (type == NEGATION && (i == 0 || m_Tokens[i - 1].type != NEGATION)) {
            // Only the first "!" of a run counts, because Parse takes the whole run in one loop.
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
    // Each ParseKeyword call consumes at least one character, so the loop ends. Blanks and other
    // characters that start no token come back as UNDEFINED and merely separate words.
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
        // The "=" must follow directly. "< =" becomes two comparison tokens, which CheckSyntax
        // refuses, and so does "==".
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
    // Reads the longest possible word before comparing it with the keywords, so "android" stays
    // one name and is not split after "and".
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
    // A single letter makes the word a name: "-2.5" is a number, "2x" a variable.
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
        // The table is indexed by the token type's value, so its rows must keep the order of the
        // enumeration. In "a and or b" the OR finds AND before it and is refused. "3 > (a)" is
        // refused as well, because a parenthesis may not follow a comparison.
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
            // Testing at each ")" and not just at the end also refuses ")(", where the numbers of
            // both kinds match.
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
    // The order is fixed: comparisons need numbers on both sides, which variables become only
    // here, and Parse understands nothing but the reduced tokens.
    EvaluateVariables(memory, state);
    EvaluateComparisons();
    CheckReducedTokens();
    return Parse();
}

void Parser::EvaluateVariables(Programs::ProgramMemory* memory, DataTypes::RobotState const& state)
{
    if (m_References.size() != m_Tokens.size()) {
        // Tokens made without SetExpression.
        Prepare();
    }
    // Kept for ReadVariable. The pointer is used only for program variables, so a condition made
    // of inputs, signals and literals does without a memory.
    m_Memory = memory;
    m_Resolved.clear();
    // Every variable is resolved, even one that cannot change the result: "true or din0" still
    // throws. The tokens keep their names, so the next evaluation reads fresh values.
    for (std::size_t i = 0; i < m_Tokens.size(); ++i) {
        Token const& token = m_Tokens[i];
        m_Resolved.push_back(token.type == VARIABLE ? ResolveVariable(m_References[i], state)
                                                    : Operand{token.type, token.value});
    }
}

Parser::Operand Parser::ResolveVariable(Reference const& reference, DataTypes::RobotState const& state)
{
    switch (reference.kind) {
    case Reference::INPUT:
        // An input becomes a truth value and not a number. "din1" stands alone as a condition,
        // while "din1 = 1" stays unreduced and is refused by CheckReducedTokens.
        return {ReadNumberedBit(state.digitalInputs, reference.number, DIGITAL_INPUT_COUNT, "DIn").type, 0.0f};
    case Reference::SIGNAL:
        return {ReadNumberedBit(state.globalSignals, reference.number, GLOBAL_SIGNAL_COUNT, "GSig").type, 0.0f};
    case Reference::POSITION_ELEMENT:
        return {NUMBER,
                Programs::Command::PositionVariableElement(ReadVariable(reference.name), reference.name,
                                                           reference.element)};
    case Reference::NUMBER_VARIABLE:
        break;
    }
    return {NUMBER, Programs::Command::NumberVariableValue(ReadVariable(reference.name), reference.name)};
}

namespace {

Programs::Command::VariableLookupTexts const PARSER_LOOKUP{"BooleanParser: Memory not initialized!",
                                                           "BooleanParser: Memory not initialized", "BooleanParser"};

} // namespace

// The result refers to m_Read, which the next call fills again; take the value out before reading
// another variable.
Programs::MemoryPosition const& Parser::ReadVariable(std::string const& name)
{
    Programs::Command::ReadVariable(m_Memory, name, PARSER_LOOKUP, m_Read.Get());
    return m_Read.Get();
}

// True is the only result, and out is written without a test, so it must not be null.
bool Parser::GetVariableFromProgramMemory(std::string const& name, Programs::MemoryPosition* out)
{
    *out = Programs::Command::FindVariable(m_Memory, name, PARSER_LOOKUP);
    return true;
}

float Parser::GetVariableNumberValue(std::string const& name)
{
    return Programs::Command::NumberVariableValue(ReadVariable(name), name);
}

float Parser::GetVariablePositionElement(std::string const& name, std::string const& element)
{
    return Programs::Command::PositionVariableElement(ReadVariable(name), name, element);
}

void Parser::EvaluateComparisons()
{
    m_Reduced.clear();
    // Puts the cursor back to the start for the Parse that follows.
    m_Next = 0;
    auto left = m_Resolved.cbegin();
    // A window of three tokens slides from the left; fewer are copied as they are.
    for (std::size_t remaining = m_Resolved.size(); remaining > 2;) {
        auto const comparison = std::next(left);
        auto const right = std::next(comparison);
        // With a = 5, "a > 3 and true" starts as NUMBER Bigger NUMBER, which becomes TRUE. AND and
        // TRUE are then too few for a window and are copied, leaving TRUE AND TRUE.
        if (left->type == NUMBER && (Bit(comparison->type) & COMPARISONS) != 0 && right->type == NUMBER) {
            m_Reduced.emplace_back(Compare(comparison->type, left->value, right->value) ? TRUE : FALSE);
            // Skips the right operand too, so comparisons do not chain: "1 < 2 < 3" leaves TRUE,
            // Smaller and NUMBER, which CheckReducedTokens refuses.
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
    for (Operand const& token : m_Reduced) {
        // Catches numbers and comparisons that found no partner, for example a condition that is
        // just a number variable.
        if ((Bit(token.type) & BOOLEAN_TOKENS) == 0) {
            Log::addError("ERROR: BooleanParser - Invalid Condition, Comparison not solved!");
            throw std::invalid_argument("BooleanParser: Invalid Condition, Comparison not solved!");
        }
    }
}

// Reads one operand and then a chain of AND and OR strictly from left to right, both with the same
// precedence: "true or true and false" is (true or true) and false, which gives false. It stops at
// the first token that does not continue the chain, so the caller can look for its closing
// parenthesis.
bool Parser::Parse()
{
    // SetExpression refuses deeper texts; this keeps the stack safe whatever
    // the reduction left.
    struct Level {
        // Refers to m_Depth itself. The destructor lowers it on a return and on an exception, so a
        // refused condition does not leave the count raised for the next evaluation.
        int& depth;
        explicit Level(int& d) : depth(++d) {}
        ~Level() { --depth; }
    } const level(m_Depth);
    // One more than in CheckNesting, because the outermost call counts as a level here although no
    // parenthesis opened it.
    if (m_Depth > MAX_NESTING + 1) {
        throw std::invalid_argument("BooleanParser: Condition nested deeper than " + std::to_string(MAX_NESTING)
                                    + " levels!");
    }
    if (AtEnd()) {
        throw std::invalid_argument("BooleanLogicParser: empty expression!");
    }
    bool value = false;
    if (NextType() == NEGATION) {
        int negations = 0;
        while (!AtEnd() && NextType() == NEGATION) {
            ++m_Next;
            ++negations;
        }
        value = ParseBoolean();
        // Only an odd number of negations inverts: "!!!true" gives false. The negation covers just
        // the operand read above, so "!a and b" means (!a) and b.
        if (negations % 2 == 1) {
            value = !value;
        }
    } else {
        value = ParseBoolean();
    }
    while (!AtEnd() && (NextType() == AND || NextType() == OR)) {
        TokenTypes const op = NextType();
        ++m_Next;
        // CheckSyntax looks only at the token before each one, so a text that ends in AND or OR
        // gets this far.
        if (AtEnd()) {
            throw std::invalid_argument("BooleanParser: Missing expression after operand!");
        }
        // Both sides are always evaluated: no short-circuit.
        bool const operand = ParseBoolean();
        // The operand was read beforehand so that the cursor has moved past it whatever value
        // holds. Calling ParseBoolean inside this expression could skip it and leave its tokens
        // unread.
        value = op == AND ? (value && operand) : (value || operand);
    }
    return value;
}

bool Parser::ParseBoolean()
{
    if (AtEnd()) {
        throw std::invalid_argument("BooleanLogicParser: empty expression!");
    }
    switch (NextType()) {
    case TRUE:
        ++m_Next;
        return true;
    case FALSE:
        ++m_Next;
        return false;
    case OpenParenthesis: {
        ++m_Next;
        bool const value = Parse();
        if (AtEnd() || NextType() != ClosedParenthesis) {
            throw std::invalid_argument("BooleanParser: Expecting closing parenthesis!");
        }
        ++m_Next;
        return value;
    }
    case ClosedParenthesis:
        // Reached for "()" and for an operator directly before a ")", as in "(true and)"; the
        // syntax table lets both pass.
        throw std::invalid_argument("BooleanParser: Unexpected closing parenthesis!");
    case NEGATION:
        // Parse takes the rest of the chain as well, not only the negated operand. "false and
        // !false or true" is therefore false and (!false or true), which gives false.
        return Parse();
    default:
        throw std::invalid_argument("BooleanParser: Syntax Error!");
    }
}

} // namespace Corvane::BooleanLogicParser
