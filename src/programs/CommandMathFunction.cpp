/*
 * Carries out one arithmetic step of a robot program on variables held in the program memory.
 * Reading the element keeps the function and both operands in lower case. A step then sorts the
 * first operand into position element, number or whole position, resolves the second operand to
 * suit, computes, and writes the result back under the first operand. Numbers and elements go
 * through Operation, whole positions through the CalculateVector overloads, which work on a flat
 * array of floats. Trouble while reading the element is logged and marks the command invalid;
 * trouble during a step is thrown.
 */
#include "programs/CommandMathFunction.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "programs/MemoryPosition.h"
#include "programs/ProgramMemory.h"

namespace Corvane::Programs {

namespace {

// Three translations, three angles and nine joints: 3 + 3 + 9 = 15, so joint k sits at index 6 +
// k.
constexpr int VECTOR_SIZE = 15;

// The fifteen vector values of a position: translation, angles, joints.
void ReadVector(DataTypes::RobotState const& s, float (&v)[VECTOR_SIZE])
{
    v[0] = s.tcp(0, 3);
    v[1] = s.tcp(1, 3);
    v[2] = s.tcp(2, 3);
    v[3] = s.A;
    v[4] = s.B;
    v[5] = s.C;
    for (int k = 0; k < 9; ++k) {
        v[6 + k] = s.jointSetPoints[k];
    }
}

// Inverse of ReadVector and bound to the same index order. Of the pose matrix only the translation
// column is written; its rotation entries stay as they were in s.
void WriteVector(DataTypes::RobotState& s, float const (&v)[VECTOR_SIZE])
{
    s.tcp(0, 3) = v[0];
    s.tcp(1, 3) = v[1];
    s.tcp(2, 3) = v[2];
    s.A = v[3];
    s.B = v[4];
    s.C = v[5];
    for (int k = 0; k < 9; ++k) {
        s.jointSetPoints[k] = v[6 + k];
    }
}

[[noreturn]] void ThrowInvalidOperation() { throw std::invalid_argument("Invalid operation in MathOperator"); }

[[noreturn]] void ThrowUnknownVectorOperation() { throw std::invalid_argument("Unknown operation in MathOperator"); }

// Accepts the functions of both CalculateVector overloads together. A known function with the
// wrong kind of second operand therefore passes this check and ends in "Invalid operation", while
// an unknown name ends in "Unknown operation".
bool IsVectorFunction(std::string const& f)
{
    return f == "add" || f == "subtract" || f == "set" || f == "multiply" || f == "divide" || f == "modulus";
}

} // namespace

// The prefix is scanned by hand and only that part goes to strtof, which on its own would also
// accept leading blanks, words such as "inf" and "nan", and hexadecimal numbers.
std::optional<float> ReadDecimalNumber(std::string const& text)
{
    // Sign, digits, a point, digits, an exponent: the longest such prefix.
    std::size_t i = 0;
    // Moves i past a run of digits and returns its length, zero when there is none.
    auto digits = [&text, &i] {
        std::size_t const start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        }
        return i - start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, while "-", "." and an empty
    // text give no number.
    if (mantissa == 0) {
        return std::nullopt;
    }
    // An exponent counts only when digits follow it; otherwise the end stays before the letter.
    // "2e3x" is cut to "2e3" and gives 2000, "2em" is cut to "2" and gives 2.
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() > 0) {
            end = i;
        }
    }
    return std::strtof(text.substr(0, end).c_str(), nullptr);
}

std::vector<std::string> SplitString(std::string const& text, std::string const& delimiters)
{
    std::vector<std::string> pieces;
    // Starting at a non-delimiter and jumping over whole runs of delimiters keeps empty pieces
    // out: "a..b" split at "." gives "a" and "b", and a text of delimiters alone gives an empty
    // vector.
    std::size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        std::size_t const end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

CommandMathFunction::CommandMathFunction()
    : Command(LOGIC)
{
    m_Name = "CommandMathFunction";
}

void CommandMathFunction::ReadXML(tinyxml2::XMLElement* element, bool /*quiet*/)
{
    try {
        int const nr = QueryInt(element, "Nr", 0);
        char const* function = element->Attribute("Function");
        char const* first = element->Attribute("FirstOperand");
        char const* second = element->Attribute("SecondOperand");
        // All three attributes are checked before a member is assigned, so an incomplete element
        // leaves the function and operands as they were.
        if (function == nullptr || first == nullptr || second == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandMathFunction, incomplete arguments");
            return;
        }
        // Operation and CalculateVector compare against lower-case names, so "Add" in the program
        // matches "add". Variable names are looked up in lower case as well.
        m_Function = StringUtils::ToLower(function);
        m_FirstOperand = StringUtils::ToLower(first);
        m_SecondOperand = StringUtils::ToLower(second);
        Log::instance().addInternal(Logging::INFO, "   Nr. %d: Math %s FirstOp: %s SecondOp: %s", nr, m_Function,
                                    m_FirstOperand, m_SecondOperand);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance().addInternal(Logging::ERROR, "Could not read Math command: %s", e.what());
    }
}

float CommandMathFunction::Operation(float a, float b) const
{
    if (m_Function == "add") {
        return a + b;
    }
    if (m_Function == "subtract") {
        return a - b;
    }
    if (m_Function == "set") {
        return b;
    }
    if (m_Function == "multiply") {
        return a * b;
    }
    if (m_Function == "divide") {
        return a / b;
    }
    if (m_Function == "modulus") {
        // The result takes the sign of a: -7 modulus 3 is -1, not 2.
        return std::fmod(a, b);
    }
    throw std::invalid_argument("Unknown operation in MathOperator!");
}

// Both values are narrowed to float before the operation, so the double returned carries single
// precision only.
double CommandMathFunction::CalculateScalar(double a, double b) const
{
    return Operation(static_cast<float>(a), static_cast<float>(b));
}

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a,
                                                           DataTypes::RobotState const& b) const
{
    if (!IsVectorFunction(m_Function)) {
        ThrowUnknownVectorOperation();
    }
    float p[VECTOR_SIZE];
    float q[VECTOR_SIZE];
    ReadVector(a, p);
    ReadVector(b, q);
    for (int k = 0; k < VECTOR_SIZE; ++k) {
        if (m_Function == "add") {
            p[k] = p[k] + q[k];
        } else if (m_Function == "subtract") {
            p[k] = p[k] - q[k];
        } else if (m_Function == "set") {
            p[k] = q[k];
        } else {
            // Reached by "multiply", "divide" and "modulus", which need a number as second
            // operand. Only the local array has been touched by then.
            ThrowInvalidOperation();
        }
    }
    // Starting from a copy of a keeps the fields that are not part of the vector.
    DataTypes::RobotState result = a;
    WriteVector(result, p);
    return result;
}

DataTypes::RobotState CommandMathFunction::CalculateVector(DataTypes::RobotState const& a, double s) const
{
    if (!IsVectorFunction(m_Function)) {
        ThrowUnknownVectorOperation();
    }
    float p[VECTOR_SIZE];
    ReadVector(a, p);
    // Translations are computed in float with sf; angles and joints are computed in double with s
    // and narrowed once at the end. Merging the two paths could change the last digits of results.
    float const sf = static_cast<float>(s);
    for (int k = 0; k < VECTOR_SIZE; ++k) {
        bool const translation = k < 3;
        double const value = p[k];
        if (m_Function == "multiply") {
            p[k] = translation ? p[k] * sf : static_cast<float>(value * s);
        } else if (m_Function == "divide") {
            p[k] = translation ? p[k] / sf : static_cast<float>(value / s);
        } else if (m_Function == "modulus") {
            p[k] = translation ? std::fmod(p[k], sf) : static_cast<float>(std::fmod(value, s));
        } else {
            // Reached by "add", "subtract" and "set", which need a second position: a single
            // number cannot be added to a whole position.
            ThrowInvalidOperation();
        }
    }
    DataTypes::RobotState result = a;
    WriteVector(result, p);
    return result;
}

CommandMathFunction::ElementReference CommandMathFunction::SplitElementReference(std::string const& operand)
{
    // As SplitString(operand, "."): the first two pieces.
    std::string_view const text(operand);
    std::string_view pieces[2];
    std::size_t found = 0;
    std::size_t start = text.find_first_not_of('.');
    // The scan stops after two pieces, so "p.x.y" refers to element "x" of "p" and the rest is
    // ignored.
    while (start != std::string_view::npos && found < 2) {
        std::size_t const end = text.find('.', start);
        pieces[found++] = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? end : text.find_first_not_of('.', end);
    }
    if (found < 2) {
        throw std::invalid_argument("Invalid position element '" + operand + "' in MathOperator");
    }
    return {pieces[0], pieces[1]};
}

std::optional<float> CommandMathFunction::ScalarOperand()
{
    // The literal test has to come first: "1.5" contains a point and would otherwise be split as
    // variable "1" with element "5". It also means that a name starting with a digit is read as a
    // number, so "2nd" gives 2.
    if (std::optional<float> const number = ReadDecimalNumber(m_SecondOperand)) {
        return number;
    }
    if (m_Memory->GetVariableType(m_SecondOperand) == MemoryPosition::KIND_NUMBER) {
        return NumberVariableValue(ReadProgramVariable(m_SecondOperand, m_Second), m_SecondOperand);
    }
    if (m_SecondOperand.find('.') != std::string::npos) {
        ElementReference const second = SplitElementReference(m_SecondOperand);
        return PositionElementOf(ReadProgramVariable(second.variable, m_Second), second.variable, second.element);
    }
    // Not an error in itself: with a position as first operand, Interpolate goes on to read the
    // second one as a whole position.
    return std::nullopt;
}

int CommandMathFunction::Interpolate(int /*cycleMs*/, float /*overridePercent*/, DataTypes::RobotState* /*state*/)
{
    RequireMemory();
    // Number and element targets cannot take a whole position, so an empty result becomes an error
    // here. It is called after the first operand has been read, so a problem with the first
    // operand is reported before one with the second.
    auto const requireScalar = [this]() {
        std::optional<float> const b = ScalarOperand();
        if (!b) {
            throw std::invalid_argument("Invalid second operand, must be scalar");
        }
        return *b;
    };

    // The point is tested before the variable type, so an operand containing one is handled as an
    // element. With "p.x" at 10, function "add" and second operand "5", a is 10, r is 15, and only
    // that field of the record changes.
    if (m_FirstOperand.find('.') != std::string::npos) {
        ElementReference const first = SplitElementReference(m_FirstOperand);
        MemoryPosition& variable = ReadProgramVariable(first.variable, m_First);
        float const a = PositionElementOf(variable, first.variable, first.element);
        float const r = Operation(a, requireScalar());
        // The element was read, so it names a field (one or two letters).
        float* const field = FindPositionElement(variable.state, std::string(first.element));
        if (field == nullptr) {
            throw std::invalid_argument("GetFromMemory: wrong element access");
        }
        *field = r;
        // The whole record goes back, the other fields with the values just read.
        m_Memory->SetProgramVariable(variable, STORE_ALL);
    } else if (m_Memory->GetVariableType(m_FirstOperand) == MemoryPosition::KIND_NUMBER) {
        float const a = NumberVariableValue(ReadProgramVariable(m_FirstOperand, m_First), m_FirstOperand);
        float const r = Operation(a, requireScalar());
        m_Memory->SetNumberVariable(m_FirstOperand, static_cast<double>(r), true);
    } else {
        // Whether a scalar is found selects the overload: a number scales the position, an empty
        // result means position with position.
        std::optional<float> const s = ScalarOperand();
        // The target is read even for "set", which ignores its old value, so a position has to
        // exist before it can be set.
        if (!m_Memory->ReadVariable(m_FirstOperand, m_First.Get())) {
            throw ProgramMemory::VariableNotDefined(m_FirstOperand);
        }
        MemoryPosition const& p = m_First.Get();
        if (p.kind == MemoryPosition::KIND_NONE) {
            throw std::invalid_argument("Variable not defined");
        }
        DataTypes::RobotState result;
        if (s) {
            result = CalculateVector(p.state, static_cast<double>(*s));
        } else {
            // The second operand has its own record, so p still refers to the values of the first
            // one while q is read.
            if (!m_Memory->ReadVariable(m_SecondOperand, m_Second.Get())) {
                throw ProgramMemory::VariableNotDefined(m_SecondOperand);
            }
            MemoryPosition const& q = m_Second.Get();
            if (q.kind == MemoryPosition::KIND_NONE) {
                throw std::invalid_argument("Variable not defined");
            }
            result = CalculateVector(p.state, q.state);
        }
        m_Memory->SetPositionVariable(m_FirstOperand, result, STORE_ALL, true);
    }
    return m_Successor[0];
}

std::string CommandMathFunction::ToString() const
{
    return "Command Math " + m_Function + " FirstOp: " + m_FirstOperand + " SecondOp: " + m_SecondOperand
        + FlowLinksToString();
}

} // namespace Corvane::Programs
